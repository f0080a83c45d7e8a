/*
 * Carries reads, writes and deletes of secrets to the plug-in and decides what a refusal of the
 * storage means. Each of the three first asks its channel for the scope, then invokes the plug-in
 * with scope, key and, for a write, the value. A refusal arrives as a ChannelError with the
 * access-required code and, depending on the RefusalFlag, also turns on the process-wide flag in
 * CredentialAccess. RunMemorySecretStore passes leftToCaller and falls back to a store in process
 * memory shared by all its instances. A fresh login swaps the shared channel, so the scope is
 * asked for again.
 */
#include "cloud/credential_channel.h"

#include "model/one_shot.h"
#include "platform/channels.h"

#include <QVariantMap>

namespace qv {

// Shared between the channel and its waiting callers. `value` and `error` are settled before
// `done` completes, so read them only afterwards; both empty means the plug-in named no scope.
struct CredentialChannel::ScopeAnswer {
    std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    std::optional<QString> value;
    std::exception_ptr error;
};

namespace {

QCoro::Task<QVariant> invokeCredentialMethod(QString method, QVariantMap arguments,
                                             RefusalFlag flag = RefusalFlag::raised)
{
    try {
        auto invoking = ChannelRegistry::instance().invoke(QString::fromLatin1(kAppleChannel), method, arguments);
        co_return co_await std::move(invoking);
    } catch (const ChannelError &e) {
        // Only the access-required code touches the flag; the exception travels on either way, so
        // callers still see the failure.
        if (flag == RefusalFlag::raised && e.code() == QLatin1String(kSecureStorageAccessRequired))
            CredentialAccess::instance().setRequired(true);
        throw;
    }
}

QCoro::Task<QVariant> credentialCall(std::shared_ptr<CredentialChannel> channel, QString method, QString key,
                                     std::optional<QString> value, RefusalFlag flag)
{
    if (!channel)
        channel = CredentialAccess::instance().sharedChannel();
    auto asking = channel->scope();
    const std::optional<QString> scope = co_await std::move(asking);
    QVariantMap arguments;
    // The scope is sent even when none was named, as a null value, while "value" is left out
    // unless there is one.
    arguments.insert(QStringLiteral("scope"), scope ? QVariant(*scope) : QVariant());
    arguments.insert(QStringLiteral("key"), key);
    if (value)
        arguments.insert(QStringLiteral("value"), *value);
    auto invoking = invokeCredentialMethod(method, arguments, flag);
    co_return co_await std::move(invoking);
}

} // namespace

QCoro::Task<std::optional<QString>> CredentialChannel::scope()
{
    if (!m_scope) {
        auto answer = std::make_shared<ScopeAnswer>();
        // Stored before the first suspension: a second caller arriving meanwhile finds m_scope set
        // and waits instead of asking again.
        m_scope = answer;
        try {
            auto invoking = invokeCredentialMethod(QStringLiteral("credentialScope"), {});
            const QVariant v = co_await std::move(invoking);
            if (!v.isNull())
                answer->value = v.toString();
        } catch (...) {
            // Kept rather than thrown here, so that `done` still completes and the waiters are
            // woken to receive the same error.
            answer->error = std::current_exception();
        }
        answer->done->complete();
    }
    std::shared_ptr<ScopeAnswer> answer = m_scope;
    if (!answer->done->isComplete()) {
        auto waiting = OneShot::wait(answer->done);
        co_await std::move(waiting);
    }
    if (answer->error)
        std::rethrow_exception(answer->error);
    co_return std::optional<QString>(answer->value);
}

CredentialAccess &CredentialAccess::instance()
{
    static CredentialAccess access;
    return access;
}

void CredentialAccess::setRequired(bool required)
{
    if (m_required == required)
        return;
    m_required = required;
    emit requiredChanged(required);
}

std::shared_ptr<CredentialChannel> CredentialAccess::sharedChannel()
{
    if (!m_shared)
        m_shared = std::make_shared<CredentialChannel>();
    return m_shared;
}

void CredentialAccess::replaceSharedChannel()
{
    m_shared = std::make_shared<CredentialChannel>();
}

QCoro::Task<std::optional<QString>> credentialRead(std::shared_ptr<CredentialChannel> channel, QString key,
                                                   RefusalFlag flag)
{
    auto calling = credentialCall(std::move(channel), QStringLiteral("credentialRead"), key, std::nullopt, flag);
    const QVariant v = co_await std::move(calling);
    if (v.isNull())
        co_return std::nullopt;
    co_return v.toString();
}

QCoro::Task<> credentialWrite(std::shared_ptr<CredentialChannel> channel, QString key, QString value, RefusalFlag flag)
{
    auto calling = credentialCall(std::move(channel), QStringLiteral("credentialWrite"), key, value, flag);
    co_await std::move(calling);
}

QCoro::Task<> credentialDelete(std::shared_ptr<CredentialChannel> channel, QString key, RefusalFlag flag)
{
    auto calling = credentialCall(std::move(channel), QStringLiteral("credentialDelete"), key, std::nullopt, flag);
    co_await std::move(calling);
}

QCoro::Task<> credentialFreshLogin()
{
    auto invoking = ChannelRegistry::instance().invoke(QString::fromLatin1(kAppleChannel),
                                                       QStringLiteral("credentialFreshLogin"), QVariant());
    co_await std::move(invoking);
    // Reached only if the plug-in call succeeded. The channel is replaced before the signals go
    // out, so a listener asking for the shared channel gets the new one, with no remembered scope.
    CredentialAccess::instance().replaceSharedChannel();
    CredentialAccess::instance().setRequired(false);
    emit CredentialAccess::instance().accessRenewed();
}

namespace {

MemorySecretStore &runMemory()
{
    static MemorySecretStore memory;
    return memory;
}

bool isRefusal(const ChannelError &e) { return e.code() == QLatin1String(kSecureStorageAccessRequired); }

} // namespace

void RunMemorySecretStore::forgetRunMemory() { runMemory() = MemorySecretStore(); }

QCoro::Task<std::optional<QString>> RunMemorySecretStore::read(QString key)
{
    // Kept here after a refusal: newer than what the keyring may hold.
    if (runMemory().values().contains(key))
        co_return runMemory().values().value(key);
    try {
        auto reading = credentialRead(m_channel, key, RefusalFlag::leftToCaller);
        co_return co_await std::move(reading);
    } catch (const ChannelError &e) {
        if (!isRefusal(e) || m_refusedRead == RefusedRead::fails)
            throw;
    }
    co_return std::nullopt;
}

QCoro::Task<> RunMemorySecretStore::write(QString key, QString value)
{
    try {
        auto writing = credentialWrite(m_channel, key, value, RefusalFlag::leftToCaller);
        co_await std::move(writing);
        // The keyring now has the newest value; a copy left in memory by an earlier refusal would
        // win in read() and hide it.
        auto forgetting = runMemory().remove(key);
        co_await std::move(forgetting);
        co_return;
    } catch (const ChannelError &e) {
        if (!isRefusal(e))
            throw;
    }
    // Outside the handler because C++ forbids co_await inside a catch block. Only a refusal gets
    // here; other failures were rethrown.
    auto keeping = runMemory().write(key, value);
    co_await std::move(keeping);
}

QCoro::Task<> RunMemorySecretStore::remove(QString key)
{
    // Memory goes first: read() prefers it, so a copy left behind would keep answering for a
    // removed key.
    auto forgetting = runMemory().remove(key);
    co_await std::move(forgetting);
    try {
        auto removing = credentialDelete(m_channel, key, RefusalFlag::leftToCaller);
        co_await std::move(removing);
    } catch (const ChannelError &e) {
        if (!isRefusal(e))
            throw;
    }
}

} // namespace qv
