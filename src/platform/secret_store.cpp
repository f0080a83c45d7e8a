#include "platform/secret_store.h"

#include "model/util_error.h"

#include <QLoggingCategory>

#ifdef QUORVEL_HAVE_KEYCHAIN
#include "model/l10n/msg.h"
#include "model/signal_wait.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <qt6keychain/keychain.h>
#endif

Q_LOGGING_CATEGORY(lcSecrets, "quorvel.secrets")

namespace qv {

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecretStore::write(QString key, QString value)
{
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecretStore::remove(QString key)
{
    m_values.remove(key);
    co_return;
}

namespace {
quint64 &currentUserAction()
{
    static quint64 action = 0;
    return action;
}
} // namespace

void beginSecretUserAction() { ++currentUserAction(); }

bool KeychainSecretStore::refusedInThisAction() const { return m_refusedIn == currentUserAction(); }

void KeychainSecretStore::noteRefusal() { m_refusedIn = currentUserAction(); }

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service)), m_memory(std::make_unique<MemorySecretStore>())
{
#ifndef QUORVEL_HAVE_KEYCHAIN
    m_fallback = true;
#endif
}

KeychainSecretStore::~KeychainSecretStore() = default;

#ifdef QUORVEL_HAVE_KEYCHAIN
namespace {

// Errors after which the keychain cannot be relied on for this run; access
// being denied or an entry missing are answers, not a missing backend.
bool backendMissing(QKeychain::Error e)
{
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented || e == QKeychain::OtherError;
}

// Whether the desktop's Secret Service holds `key` of `service` only in a
// locked collection. libsecret answers a read whose unlock prompt the user
// dismissed exactly as a read of nothing; the service's search, which asks
// the user nothing, tells the two apart. The attributes are those QtKeychain
// stores an entry under. No Secret Service (or no answer): false.
QCoro::Task<bool> lockedEntryExists(QString service, QString key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    (void)registered;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    call << QVariant::fromValue(Attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 5000));
    if (!watcher->isFinished()) {
        auto answering = waitForSignal(watcher.get(), &QDBusPendingCallWatcher::finished);
        co_await std::move(answering);
    }
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *watcher;
    if (reply.isError())
        co_return false;
    co_return reply.argumentAt<0>().isEmpty() && !reply.argumentAt<1>().isEmpty();
}

template <class J>
QCoro::Task<std::unique_ptr<J>> runJob(std::unique_ptr<J> job)
{
    job->setAutoDelete(false);
    job->start();
    auto finishing = waitForSignal(job.get(), &QKeychain::Job::finished);
    co_await std::move(finishing);
    co_return job;
}

} // namespace
#endif

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
#ifdef QUORVEL_HAVE_KEYCHAIN
    if (!m_fallback) {
        const auto refused = [] {
            return AppError(QStringLiteral("secret_read_failed"),
                            msg::secretNotRead(QStringLiteral("the entry is in a locked collection")));
        };
        // After a refused prompt an entry that is still locked is not
        // asked for again (the search asks the user nothing); one that is
        // not locked is read without a prompt.
        if (refusedInThisAction()) {
            auto looking = lockedEntryExists(m_service, key);
            if (co_await std::move(looking))
                throw refused();
        }
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
        job->setKey(key);
        job = co_await runJob(std::move(job));
        if (job->error() == QKeychain::NoError)
            co_return job->textData();
        if (job->error() == QKeychain::EntryNotFound) {
            auto looking = lockedEntryExists(m_service, key);
            if (!co_await std::move(looking))
                co_return std::nullopt;
            noteRefusal();
            throw refused();
        }
        if (!backendMissing(job->error())) {
            noteRefusal();
            throw AppError(QStringLiteral("secret_read_failed"),
                           msg::secretNotRead(job->errorString()));
        }
        qCWarning(lcSecrets) << "no keychain backend; secrets are kept in memory for this run";
        m_fallback = true;
    }
#endif
    co_return co_await m_memory->read(key);
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value)
{
#ifdef QUORVEL_HAVE_KEYCHAIN
    if (!m_fallback) {
        // A write goes to the (locked) default collection: after a refused
        // prompt it is refused at once rather than asking again.
        if (refusedInThisAction())
            throw AppError(QStringLiteral("secret_write_failed"),
                           msg::secretNotStored(QStringLiteral("the keychain was not unlocked")));
        auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
        job->setKey(key);
        job->setTextData(value);
        job = co_await runJob(std::move(job));
        if (job->error() == QKeychain::NoError)
            co_return;
        if (!backendMissing(job->error())) {
            noteRefusal();
            throw AppError(QStringLiteral("secret_write_failed"),
                           msg::secretNotStored(job->errorString()));
        }
        qCWarning(lcSecrets) << "no keychain backend; secrets are kept in memory for this run";
        m_fallback = true;
    }
#endif
    co_await m_memory->write(key, value);
}

QCoro::Task<> KeychainSecretStore::remove(QString key)
{
#ifdef QUORVEL_HAVE_KEYCHAIN
    if (!m_fallback) {
        // A locked entry stays as it is, as the keychain leaves it; after a
        // refused prompt it is not asked for again.
        if (refusedInThisAction()) {
            auto looking = lockedEntryExists(m_service, key);
            if (co_await std::move(looking))
                co_return;
        }
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
        job->setKey(key);
        job = co_await runJob(std::move(job));
        const auto e = job->error();
        if (e == QKeychain::NoError || e == QKeychain::EntryNotFound)
            co_return;
        if (!backendMissing(e))
            throw AppError(QStringLiteral("secret_remove_failed"),
                           msg::secretNotRemoved(job->errorString()));
        m_fallback = true;
    }
#endif
    co_await m_memory->remove(key);
}

std::shared_ptr<SecretStore> defaultSecretStore()
{
    static const std::shared_ptr<SecretStore> store = std::make_shared<KeychainSecretStore>();
    return store;
}

} // namespace qv
