/*
 * Talks to the helper process over a local socket with length-prefixed messages. Settings come
 * from the environment with built-in fallbacks; open() connects and hands the socket to a
 * HelperConnection, or gives a null pointer. Each request() queues a waiter and writes its
 * message, and readMessages() later matches the reply to that waiter by type or emits a signal for
 * core notices. An expired wait, a malformed length or a lost socket ends in fail(), which closes
 * the connection once and wakes the waiters that are left.
 */
#include "platform/helper_client.h"

#include "model/one_shot.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>

#include <algorithm>

#include <unistd.h>

#ifndef QUORVEL_BUNDLE_VERSION
#define QUORVEL_BUNDLE_VERSION "0"
#endif

namespace qv {

namespace wire = helperwire;

QString bundleOfProgram(const QString &programDir)
{
    // Started from inside a layout (installed, or build/Quorvel.app): that
    // layout. Started from the build's programs: the layout built beside them.
    const QString dir = QDir::cleanPath(programDir);
    // "/opt/quorvel/Quorvel.app/Contents/MacOS" goes up two levels to "/opt/quorvel/Quorvel.app".
    if (dir.endsWith(QStringLiteral(".app/Contents/MacOS")))
        return QDir::cleanPath(dir + QStringLiteral("/../.."));
    // "/src/build/bin" gives "/src/build/Quorvel.app"; whether that folder exists is not checked
    // here.
    return QDir::cleanPath(dir + QStringLiteral("/../Quorvel.app"));
}

HelperSettings HelperSettings::fromEnvironment()
{
    // A variable set to an empty text counts as unset, so it cannot blank out a path.
    auto env = [](const char *name, const QString &fallback) {
        const QString value = qEnvironmentVariable(name);
        return value.isEmpty() ? fallback : value;
    };
    HelperSettings s;
    s.socketPath = env("QUORVEL_HELPER_SOCKET", QString::fromLatin1(wire::kDefaultSocketPath));
    s.bundlePath = env("QUORVEL_HELPER_BUNDLE", bundleOfProgram(QCoreApplication::applicationDirPath()));
    s.installDir = env("QUORVEL_HELPER_INSTALL_DIR", QStringLiteral("/opt/quorvel"));
    s.unitDir = env("QUORVEL_HELPER_UNIT_DIR", QStringLiteral("/etc/systemd/system"));
    // Exactly "0" turns this off; an unset variable or another text leaves it on.
    s.useSystemd = qEnvironmentVariable("QUORVEL_HELPER_SYSTEMD") != u"0";
    s.expectedBuild = env("QUORVEL_HELPER_BUILD", QStringLiteral(QUORVEL_BUNDLE_VERSION));
    s.rootClient = ::geteuid() == 0;
    return s;
}

// Takes ownership of a socket that must already be connected, because isOpen() and request() go by
// its state.
HelperConnection::HelperConnection(QLocalSocket *socket) : m_socket(socket)
{
    m_socket->setParent(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &HelperConnection::readMessages);
    connect(m_socket, &QLocalSocket::disconnected, this, &HelperConnection::fail);
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this] { fail(); });
}

HelperConnection::~HelperConnection()
{
    m_closed = true;
    // Disconnecting first keeps abort() from reaching fail(), so closed() is not emitted during
    // destruction. The waiters are then completed with no body, and their requests end with
    // nothing.
    m_socket->disconnect(this);
    m_socket->abort();
    for (auto &w : m_waiters)
        w.done->complete();
}

QCoro::Task<std::unique_ptr<HelperConnection>> HelperConnection::open(HelperSettings settings,
                                                                      std::chrono::milliseconds limit)
{
    auto *socket = new QLocalSocket;
    if (settings.connector) {
        const int fd = settings.connector(settings.socketPath);
        if (fd < 0 || !socket->setSocketDescriptor(fd)) {
            delete socket;
            co_return std::unique_ptr<HelperConnection>();
        }
    } else {
        // Waits for the connection or its failure: a helper that is not
        // installed must answer "unavailable" at once, not after the limit.
        auto settled = std::make_shared<OneShot>();
        QObject::connect(socket, &QLocalSocket::connected, socket, [settled] { settled->complete(); });
        QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [settled] { settled->complete(); });
        socket->connectToServer(settings.socketPath, QIODevice::ReadWrite);
        // The attempt may already have succeeded or failed inside connectToServer, and then there
        // is nothing to wait for.
        if (socket->state() == QLocalSocket::ConnectingState) {
            auto waiting = OneShot::wait(settled, limit);
            co_await std::move(waiting);
        }
        // The socket's state decides, since the wait ends alike on success, on an error and at the
        // limit.
        if (socket->state() != QLocalSocket::ConnectedState) {
            delete socket;
            co_return std::unique_ptr<HelperConnection>();
        }
    }
    co_return std::unique_ptr<HelperConnection>(new HelperConnection(socket));
}

bool HelperConnection::isOpen() const { return !m_closed && m_socket->state() == QLocalSocket::ConnectedState; }

QCoro::Task<std::optional<QByteArray>> HelperConnection::request(wire::Request type, QByteArray body,
                                                                 std::chrono::milliseconds limit)
{
    if (!isOpen())
        co_return std::nullopt;
    QByteArray message(5, Qt::Uninitialized);
    // The length counts the type byte and the body but not its own four bytes: a 10-byte body
    // gives length 11 and a 15-byte message.
    wire::putLength(reinterpret_cast<unsigned char *>(message.data()), quint32(body.size() + 1));
    message[4] = char(type);
    message.append(body);
    // The copy put in m_waiters shares `done` and `body` with this one, so the reply can still be
    // read here after its list entry is erased.
    Waiter waiter{type, std::make_shared<OneShot>(), std::make_shared<std::optional<QByteArray>>()};
    m_waiters.push_back(waiter);
    m_socket->write(message);
    auto waiting = OneShot::wait(waiter.done, limit);
    if (!co_await std::move(waiting)) {
        // A reply that never came leaves the order of the rest unknown.
        QPointer<HelperConnection> self(this);
        if (self)
            fail();
        co_return std::nullopt;
    }
    co_return std::optional<QByteArray>(*waiter.body);
}

void HelperConnection::readMessages()
{
    // Slots run by the signals below may delete this connection, so `self` is checked before the
    // members are used again.
    QPointer<HelperConnection> self(this);
    m_in.append(m_socket->readAll());
    qsizetype at = 0;
    while (self && m_in.size() - at >= 4) {
        const quint32 len = wire::readLength(reinterpret_cast<const unsigned char *>(m_in.constData() + at));
        // A valid message has at least its type byte. After a bad length the start of the next
        // message cannot be found, so the connection ends.
        if (len == 0 || len > wire::kMaximumMessage) {
            fail();
            return;
        }
        // The message is not complete yet; its bytes stay in m_in until the next readyRead.
        if (m_in.size() - at < qsizetype(len) + 4)
            break;
        const auto type = wire::Notice(quint8(m_in.at(at + 4)));
        QByteArray body = m_in.mid(at + 5, len - 1);
        at += 4 + len;
        switch (type) {
        case wire::Notice::coreData:
            emit coreData(body);
            break;
        case wire::Notice::coreStopped:
            emit coreStopped();
            break;
        default: {
            // A reply carries its request's type with the top bit set, for example 0x83 for 0x03.
            // The search starts at the oldest waiter, so equal requests are answered in the order
            // they were sent; a reply nobody waits for is dropped.
            const auto waiting = std::find_if(m_waiters.begin(), m_waiters.end(), [type](const Waiter &w) {
                return quint8(type) == quint8(quint8(w.type) | 0x80);
            });
            if (waiting != m_waiters.end()) {
                // Copied because erase destroys the entry, and removed before complete() so a
                // later reply of the same type goes to the next waiter. The body is stored first,
                // as the woken request reads it.
                Waiter w = *waiting;
                m_waiters.erase(waiting);
                *w.body = std::move(body);
                w.done->complete();
            }
            break;
        }
        }
    }
    // Handled messages are cut off in one step, leaving an unfinished one at the front.
    if (self)
        m_in.remove(0, at);
}

void HelperConnection::fail()
{
    if (m_closed)
        return;
    // Set before abort(), whose disconnected signal calls fail() again and must find the work
    // already claimed.
    m_closed = true;
    m_socket->abort();
    // The list is emptied before anyone is woken, so the loop does not walk a list that a woken
    // caller could change.
    auto waiters = std::exchange(m_waiters, {});
    for (auto &w : waiters)
        w.done->complete(); // with no body: the caller sees the end
    emit closed();
}

} // namespace qv
