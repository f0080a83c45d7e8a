#include "platform/quorvel_plugin.h"

#include "model/l10n/msg.h"
#include "model/one_shot.h"
#include "platform/credential_methods.h"
#include "platform/http3_client.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace qv {

namespace wire = helperwire;

QByteArray coreEventFrame(CoreFrameType type, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 1);
    frame.append(char(type));
    frame.append(payload);
    return frame;
}

namespace {

using namespace std::chrono_literals;
constexpr auto kProbeLimit = 5s;
constexpr auto kStartLimit = 10s;
constexpr auto kSendLimit = 5s;
constexpr int kNoInstaller = -2;

// The installer's exit code travels in the details that support reads.
ChannelError installerFailure(const QString &code, const QString &output, int exitCode)
{
    return ChannelError(code, output,
                        QVariantMap{{QStringLiteral("domain"), QStringLiteral("HelperInstaller")},
                                    {QStringLiteral("code"), exitCode}});
}

// The plug-in's state: the one connection that owns a helper core (the
// helper keeps its core slot for that connection until it closes).
class QuorvelPlugin : public QObject {
public:
    QuorvelPlugin(ChannelRegistry &registry, HelperSettings settings)
        : QObject(&registry), m_settings(std::move(settings))
    {
        setObjectName(QStringLiteral("QuorvelPlugin"));
        m_events = registry.eventChannel(QString::fromLatin1(kCoreEventsChannel));
    }

    QCoro::Task<QVariant> handle(QString method, QVariant arguments);

private:
    QCoro::Task<QString> status();
    QCoro::Task<QVariant> statusAnswer();
    QCoro::Task<HelperConnection *> connection();
    QCoro::Task<QVariant> startCore();
    QCoro::Task<QVariant> sendCore(QByteArray payload);
    QCoro::Task<QVariant> stopCore();
    QCoro::Task<QVariant> registerHelper();
    QCoro::Task<QVariant> unregisterHelper();
    QCoro::Task<int> runInstaller(QStringList arguments, QString *output);
    void dropConnection();
    void send(CoreFrameType type, const QByteArray &payload = {})
    {
        if (m_events)
            m_events->send(coreEventFrame(type, payload));
    }

    HelperSettings m_settings;
    QPointer<EventChannel> m_events;
    std::unique_ptr<HelperConnection> m_connection;
    bool m_coreRunning = false;
};

QCoro::Task<QString> QuorvelPlugin::status()
{
    // The helper closes a root peer's connection unanswered, and a helper
    // installed for it would do the same: it is not asked.
    if (m_settings.rootClient)
        co_return QString::fromLatin1(kTunStatusRootNotServed);
    // A probe on the connection that owns the core, or on a short one.
    std::unique_ptr<HelperConnection> transient;
    HelperConnection *c = m_connection && m_connection->isOpen() ? m_connection.get() : nullptr;
    if (!c) {
        auto opening = HelperConnection::open(m_settings, kProbeLimit);
        transient = co_await std::move(opening);
        c = transient.get();
    }
    if (!c)
        co_return QStringLiteral("unavailable");
    auto probing = c->request(wire::Request::probe, {}, kProbeLimit);
    const auto answer = co_await std::move(probing);
    if (!answer)
        co_return QStringLiteral("unavailable");
    const QList<QByteArray> parts = answer->split('\0');
    if (parts.size() < 2 || parts[0] != wire::kProtocolVersion)
        co_return QStringLiteral("unavailable");
    // A helper of another build would refuse to start our core: it needs repair.
    if (QString::fromUtf8(parts[1]) != m_settings.expectedBuild)
        co_return QStringLiteral("version_mismatch");
    if (parts.size() >= 4 && parts[3] == wire::kHeldElsewhere)
        co_return QString::fromLatin1(kTunStatusInUse);
    co_return QStringLiteral("enabled");
}

QCoro::Task<HelperConnection *> QuorvelPlugin::connection()
{
    if (m_connection && m_connection->isOpen())
        co_return m_connection.get();
    dropConnection();
    auto opening = HelperConnection::open(m_settings, kProbeLimit);
    auto opened = co_await std::move(opening);
    if (!opened)
        co_return nullptr;
    m_connection = std::move(opened);
    HelperConnection *c = m_connection.get();
    connect(c, &HelperConnection::coreData, this, [this](const QByteArray &payload) { send(CoreFrameType::data, payload); });
    connect(c, &HelperConnection::coreStopped, this, [this] {
        m_coreRunning = false;
        send(CoreFrameType::disconnected);
    });
    connect(c, &HelperConnection::closed, this, [this] {
        // The helper stops the core of a connection that goes away.
        if (std::exchange(m_coreRunning, false))
            send(CoreFrameType::disconnected);
    });
    co_return c;
}

void QuorvelPlugin::dropConnection()
{
    if (!m_connection)
        return;
    m_connection->disconnect(this);
    m_connection.release()->deleteLater();
    if (std::exchange(m_coreRunning, false))
        send(CoreFrameType::disconnected);
}

QCoro::Task<QVariant> QuorvelPlugin::startCore()
{
    QPointer<QuorvelPlugin> self(this);
    auto connecting = connection();
    HelperConnection *c = co_await std::move(connecting);
    if (!self)
        co_return QVariant();
    if (!c)
        throw ChannelError(QStringLiteral("helper_unavailable"),
                           QStringLiteral("The privileged helper is not installed on this system"));
    auto starting = c->request(wire::Request::startCore, m_settings.expectedBuild.toUtf8(), kStartLimit);
    const auto answer = co_await std::move(starting);
    if (!self)
        co_return QVariant();
    if (!answer)
        throw ChannelError(QStringLiteral("helper_unavailable"), QStringLiteral("The privileged helper did not answer"));
    if (!answer->isEmpty())
        throw ChannelError(QString::fromUtf8(*answer), QStringLiteral("The privileged helper refused to start the core"));
    m_coreRunning = true;
    // The probe names the directory the core is confined to; the caller puts
    // the core's home and configuration there.
    auto probing = c->request(wire::Request::probe, {}, kProbeLimit);
    const auto probed = co_await std::move(probing);
    if (!self)
        co_return QVariant();
    const QList<QByteArray> parts = probed ? probed->split('\0') : QList<QByteArray>();
    send(CoreFrameType::connected);
    co_return parts.size() >= 3 ? QVariant(QString::fromUtf8(parts[2])) : QVariant(QString());
}

QCoro::Task<QVariant> QuorvelPlugin::sendCore(QByteArray payload)
{
    if (!m_connection || !m_connection->isOpen())
        throw ChannelError(QStringLiteral("core_unavailable"), QStringLiteral("No core runs under the helper"));
    // The helper refuses what the core could not take; it is not sent.
    if (payload.isEmpty() || quint64(payload.size()) > wire::kMaximumFrame)
        throw ChannelError(QStringLiteral("core_unavailable"),
                           QStringLiteral("A core message of %1 bytes is beyond the frame limit").arg(payload.size()));
    auto sending = m_connection->request(wire::Request::sendCore, std::move(payload), kSendLimit);
    const auto answer = co_await std::move(sending);
    if (!answer)
        throw ChannelError(QStringLiteral("core_unavailable"), QStringLiteral("The privileged helper did not answer"));
    if (!answer->isEmpty())
        throw ChannelError(QString::fromUtf8(*answer), QStringLiteral("The message did not reach the core"));
    co_return QVariant();
}

QCoro::Task<QVariant> QuorvelPlugin::stopCore()
{
    if (!m_connection || !m_connection->isOpen())
        co_return QVariant(); // no core of ours runs: nothing to stop
    auto stopping = m_connection->request(wire::Request::stopCore, {}, kStartLimit);
    co_await std::move(stopping);
    co_return QVariant();
}

// Runs the installer from the bundle, as root: directly when we are root,
// otherwise through pkexec, which asks for the administrator's password.
QCoro::Task<int> QuorvelPlugin::runInstaller(QStringList arguments, QString *output)
{
    const QString installer = QDir(m_settings.bundlePath).filePath(QStringLiteral("Contents/Resources/tun-helper-install"));
    if (!QFileInfo(installer).isFile()) {
        *output = msg::tunHelperNotBundled(installer);
        co_return kNoInstaller;
    }
    QProcess process;
    if (::geteuid() == 0) {
        process.setProgram(installer);
        process.setArguments(arguments);
    } else {
        process.setProgram(QStandardPaths::findExecutable(QStringLiteral("pkexec")));
        if (process.program().isEmpty()) {
            *output = QStringLiteral("pkexec is not installed");
            co_return -3;
        }
        process.setArguments(QStringList{installer} + arguments);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    auto finishing = qCoro(process).waitForFinished(m_settings.installLimit);
    const bool finished = co_await std::move(finishing);
    *output = QString::fromUtf8(process.readAll()).trimmed();
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        co_return -4;
    }
    co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QCoro::Task<QVariant> QuorvelPlugin::registerHelper()
{
    QPointer<QuorvelPlugin> self(this);
    auto checking = status();
    const QString before = co_await std::move(checking);
    // A helper of our build that serves another user's core needs no
    // repair, and reinstalling it would stop that user's core.
    if (before == u"enabled" || before == QLatin1String(kTunStatusInUse))
        co_return before;
    if (!self)
        co_return QVariant();
    dropConnection(); // a stale helper is replaced below
    QString output;
    auto installing = runInstaller({QStringLiteral("install"), m_settings.bundlePath, m_settings.installDir,
                                    m_settings.socketPath, m_settings.unitDir,
                                    m_settings.useSystemd ? QStringLiteral("auto") : QStringLiteral("none")},
                                   &output);
    const int code = co_await std::move(installing);
    if (!self)
        co_return QVariant();
    if (code == kNoInstaller) // a build without the helper: nothing to install, and the page says so
        throw ChannelError(QStringLiteral("helper_not_bundled"), output);
    if (code != 0)
        throw installerFailure(QStringLiteral("helper_registration_failed"), output, code);
    // The status after it: for a root client that is still "root_not_served",
    // now with the helper installed and started for the users it serves.
    auto after = status();
    co_return co_await std::move(after);
}

// What registration leaves behind: the root-owned copy, its systemd units,
// the process id of a helper it started itself, and the socket.
bool helperInstalled(const HelperSettings &s)
{
    const QString name = QString::fromLatin1(wire::kServiceName);
    const QDir install(s.installDir);
    return QFileInfo::exists(install.filePath(QStringLiteral("Quorvel.app")))
        || QFileInfo::exists(install.filePath(name + QStringLiteral(".pid")))
        || QFileInfo::exists(QDir(s.unitDir).filePath(name + QStringLiteral(".socket")))
        || QFileInfo::exists(s.socketPath);
}

QCoro::Task<QVariant> QuorvelPlugin::unregisterHelper()
{
    QPointer<QuorvelPlugin> self(this);
    dropConnection(); // the helper stops the core of a closed connection
    // Nothing to remove: done, without asking for the administrator's
    // password, and said so, for the page not to claim a removal.
    if (!helperInstalled(m_settings))
        co_return QString::fromLatin1(kTunNothingRemoved);
    QString output;
    auto removing = runInstaller({QStringLiteral("remove"), m_settings.installDir, m_settings.socketPath,
                                  m_settings.unitDir,
                                  m_settings.useSystemd ? QStringLiteral("auto") : QStringLiteral("none")},
                                 &output);
    const int code = co_await std::move(removing);
    if (!self)
        co_return QVariant();
    if (code != 0)
        throw installerFailure(QStringLiteral("helper_unregister_failed"), output, code);
    auto after = status();
    co_return co_await std::move(after);
}

QCoro::Task<QVariant> QuorvelPlugin::statusAnswer()
{
    auto querying = status();
    co_return QVariant(co_await std::move(querying));
}

QCoro::Task<QVariant> noAnswer() { co_return QVariant(); }

QCoro::Task<QVariant> notImplemented(QString method)
{
    throw ChannelError(QStringLiteral("not_implemented"), QStringLiteral("Method %1 is not implemented").arg(method));
    co_return QVariant();
}

QCoro::Task<QVariant> QuorvelPlugin::handle(QString method, QVariant arguments)
{
    if (isCredentialMethod(method))
        return handleCredentialMethod(std::move(method), std::move(arguments));
    if (method == u"http3Send" || method == u"http3Cancel")
        return answerHttp3Method(std::move(method), std::move(arguments));
    if (method == u"tunStatus")
        return statusAnswer();
    if (method == u"tunStartCore")
        return startCore();
    if (method == u"tunSendCore")
        return sendCore(arguments.toByteArray());
    if (method == u"tunStopCore")
        return stopCore();
    if (method == u"tunRegister")
        return registerHelper();
    if (method == u"tunUnregister")
        return unregisterHelper();
    if (method == u"tunOpenSettings")
        return noAnswer(); // no approval pane here: registration asks for the password itself
    return notImplemented(method);
}

// A plain coroutine with its arguments by value: the frame owns them, not
// the handler's closure.
QCoro::Task<QVariant> dispatch(QPointer<QuorvelPlugin> plugin, QString method, QVariant arguments)
{
    if (!plugin)
        throw ChannelError(QString::fromLatin1(kMissingPlugin), method);
    auto handling = plugin->handle(std::move(method), std::move(arguments));
    co_return co_await std::move(handling);
}

} // namespace

void registerQuorvelPlugin(ChannelRegistry &registry, HelperSettings settings)
{
    // Registering again replaces the plug-in and closes its helper connection.
    delete registry.findChild<QObject *>(QStringLiteral("QuorvelPlugin"), Qt::FindDirectChildrenOnly);
    auto *plugin = new QuorvelPlugin(registry, std::move(settings));
    QPointer<QuorvelPlugin> weak(plugin);
    MethodHandler handler = [weak](QString method, QVariant arguments) {
        return dispatch(weak, std::move(method), std::move(arguments));
    };
    registry.setMethodHandler(QString::fromLatin1(kAppleChannel), std::move(handler));
    EventChannel *events = registry.eventChannel(QString::fromLatin1(kCoreEventsChannel));
    events->setListenHooks([events] { events->send(coreEventFrame(CoreFrameType::ready)); });
}

} // namespace qv
