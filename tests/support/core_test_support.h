#pragma once
// Shared set-up of the core-control tests: a private channel registry with
// our plug-in (or a relay double standing in for the helper), an event hub,
// and a facade whose core is the real stand-in QuorvelCore.

#include "core/core_facade.h"
#include "platform/quorvel_plugin.h"

#include "coro_test.h"
#include "model_print.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace qv::test {

// A small profile the stand-in core accepts: one node, one group, one rule.
inline const QByteArray kValidYaml = "mixed-port: 7890\n"
                                     "proxies:\n"
                                     "  - {name: a, type: http, server: 127.0.0.1, port: 1}\n"
                                     "proxy-groups:\n"
                                     "  - {name: G, type: select, proxies: [a]}\n"
                                     "rules:\n"
                                     "  - MATCH,G\n";

inline QString standinCorePath()
{
    return QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(QStringLiteral("QuorvelCore"));
}

struct RecordingListener : CoreEventListener {
    std::vector<Log> logs;
    std::vector<QString> crashes;
    std::vector<TrackerInfo> requests;
    void onLog(const Log &l) override { logs.push_back(l); }
    void onCrash(const QString &m) override { crashes.push_back(m); }
    void onRequest(const TrackerInfo &r) override { requests.push_back(r); }
};

// Runs QuorvelCore itself, as the privileged helper would, and carries its
// frames as event frames: the helper path of the channel without a helper.
class RelayPlugin : public QObject {
public:
    explicit RelayPlugin(ChannelRegistry &registry) : m_registry(registry)
    {
        registry.setMethodHandler(QString::fromLatin1(kAppleChannel), [this](QString method, QVariant args) -> QCoro::Task<QVariant> {
            calls << method;
            if (method == u"tunStatus")
                co_return QStringLiteral("enabled");
            if (method == u"tunStartCore") {
                startCore();
                co_return QVariant();
            }
            if (method == u"tunSendCore") {
                sentMethods << QString::fromStdString(Json::parse(args.toByteArray().toStdString()).value("method", ""));
                if (m_core)
                    m_core->write(encodeFrame(args.toByteArray()));
                co_return QVariant();
            }
            if (method == u"tunStopCore") {
                if (m_core) {
                    m_core->kill();
                    m_core->waitForFinished(2000);
                }
                co_return QVariant();
            }
            throw ChannelError(QStringLiteral("not_implemented"), method);
        });
        m_events = registry.eventChannel(QString::fromLatin1(kCoreEventsChannel));
        m_events->setListenHooks([this] { m_events->send(coreEventFrame(CoreFrameType::ready)); });
    }
    ~RelayPlugin() override
    {
        if (m_core) {
            m_core->kill();
            m_core->waitForFinished(2000);
        }
    }

    QStringList calls;
    QStringList sentMethods; // the "method" of every message relayed to the core
    // When set, what the client receives in place of each message of the core.
    std::function<QByteArray(const QByteArray &)> rewriteReply;

private:
    void startCore()
    {
        m_core = new QProcess(this);
        m_core->setProgram(standinCorePath());
        m_core->setArguments({QStringLiteral("--stdio")});
        connect(m_core, &QProcess::readyReadStandardOutput, this, [this] {
            std::vector<QByteArray> frames;
            m_parser.feed(m_core->readAllStandardOutput(), frames);
            for (const auto &f : frames)
                m_events->send(coreEventFrame(CoreFrameType::data, rewriteReply ? rewriteReply(f) : f));
        });
        connect(m_core, &QProcess::started, this, [this] { m_events->send(coreEventFrame(CoreFrameType::connected)); });
        connect(m_core, &QProcess::finished, this, [this] { m_events->send(coreEventFrame(CoreFrameType::disconnected)); });
        m_parser.reset();
        m_core->start();
    }

    ChannelRegistry &m_registry;
    EventChannel *m_events = nullptr;
    QProcess *m_core = nullptr;
    FrameParser m_parser;
};

// The plug-in's settings as a user's program has them, whoever runs the
// test (the helper serves no root client, and tests may run as root).
inline HelperSettings userPluginSettings()
{
    HelperSettings settings = HelperSettings::fromEnvironment();
    settings.rootClient = false;
    return settings;
}

struct CoreFixture {
    explicit CoreFixture(const QString &faults = {}, bool relay = false)
    {
        if (faults.isEmpty())
            qunsetenv("QUORVEL_CORE_FAULTS");
        else
            qputenv("QUORVEL_CORE_FAULTS", faults.toUtf8());
        if (relay)
            relayPlugin = std::make_unique<RelayPlugin>(registry);
        else
            registerQuorvelPlugin(registry, userPluginSettings());
        CoreEnvironment env;
        env.corePath = standinCorePath();
        env.homeDir = [this] { return home.filePath(QStringLiteral("home")); };
        env.profilePath = [this](qint64 id) { return home.filePath(QStringLiteral("home/profiles/%1.yaml").arg(id)); };
        env.tempDir = [this] { return home.filePath(QStringLiteral("tmp")); };
        env.assetsDir = home.filePath(QStringLiteral("assets"));
        facade = std::make_unique<CoreFacade>(env, registry, hub);
        hub.addListener(&listener);
    }
    ~CoreFixture()
    {
        hub.removeListener(&listener);
        if (facade)
            facade->transport().killProcessNow();
        qunsetenv("QUORVEL_CORE_FAULTS");
    }

    QTemporaryDir home;
    ChannelRegistry registry;
    CoreEventHub hub;
    RecordingListener listener;
    std::unique_ptr<RelayPlugin> relayPlugin;
    std::unique_ptr<CoreFacade> facade;
};

// Children of this process running the stand-in core. Without `dying`, a
// child already sent SIGKILL or exiting does not count, however long the
// kernel takes to finish it.
inline int coreChildren(bool dying)
{
    int n = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        // pid (comm) state ppid pgrp session tty tpgid flags ...
        const QStringList rest = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        if (!line.contains(QStringLiteral("(QuorvelCore)")) || rest.size() < 7 || rest[1] != self || rest[0] == u"Z")
            continue;
        if (!dying) {
            constexpr quint64 exiting = 0x4; // PF_EXITING
            if (rest[6].toULongLong() & exiting)
                continue;
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            bool killed = false;
            if (status.open(QIODevice::ReadOnly))
                for (const QByteArray &l : status.readAll().split('\n'))
                    if (l.startsWith("ShdPnd:") || l.startsWith("SigPnd:"))
                        killed = killed || (l.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGKILL - 1)));
            if (killed)
                continue;
        }
        ++n;
    }
    return n;
}

inline int liveCoreChildren() { return coreChildren(true); }

} // namespace qv::test
