#pragma once
// The application layer around a real stand-in core: a global state with its
// container, a current profile whose file the core reads, and the core and
// setup actions. Tips and dialogs are recorded.

#include "app/startup/global_state.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "app/actions/setup_action.h"
#include "core/helper_registration.h"

#include "core_test_support.h"
#include "http_test_server.h"
#include "recording_dialogs.h"

#include <QFile>
#include <QTcpServer>

#include "loopback_port.h"
#include <QTcpSocket>

namespace qv::test {

inline constexpr auto kDirectProfile = "mode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n";

struct AppFixture {
    // `relay`: the core runs behind the relay double (an enabled helper),
    // which records every method sent to it.
    explicit AppFixture(const QString &faults = {}, bool relay = true, SetupActionHooks hooks = {})
        : core(faults, relay)
    {
        Config config;
        config.patchClashConfig.mixedPort = freeLoopbackPort();
        config.currentProfileId = 1;
        global.initApp(14, config);
        // The program's app-state watcher keeps the settings watched for the
        // whole run; without it a setting nothing else watches (the current
        // profile id) would fall back to its loaded value between reads.
        keepSettings = c().listen(state::configProvider, [](const Config &) {});
        global.setDialogs(dialogs);
        writeProfile(1, kDirectProfile);
        writeProfile(2, kDirectProfile);
        Profile one;
        one.id = 1;
        one.label = "one";
        Profile two;
        two.id = 2;
        two.label = "two";
        c().set(state::profilesProvider, std::vector<Profile>{one, two});
        if (!hooks.authorizeCore) {
            helper = std::make_shared<TunHelperClient>(core.registry);
            hooks.authorizeCore = [h = helper] { return h->authorizeCore(); };
        }
        coreAction = std::make_unique<CoreAction>(c(), *core.facade);
        setup = std::make_unique<SetupAction>(c(), global, *coreAction, collaborators(), std::move(hooks));
    }
    ~AppFixture()
    {
        setup.reset();
        coreAction.reset();
    }

    state::Container &c() { return global.container(); }

    // Recorders for what the set-up needs from other areas: a download that
    // writes the profile file and answers `fetched` (none: it fails), stored
    // profiles and group names.
    SetupCollaborators collaborators()
    {
        SetupCollaborators required;
        required.fetchProfile = [this](Profile profile) -> QCoro::Task<Profile> {
            fetchedIds << profile.id;
            if (!fetched)
                throw AppError(QStringLiteral("download_failed"), QStringLiteral("no download here"));
            // As the real download does, the file is written before the answer.
            writeProfile(profile.id, kDirectProfile);
            Profile answer = *fetched;
            co_return answer;
        };
        required.putProfile = [this](const Profile &profile) { putProfiles.push_back(profile); };
        required.updateGroups = [this]() -> QCoro::Task<> {
            ++groupRefreshes;
            co_return;
        };
        required.updateCurrentGroupName = [this](const QString &name) { currentGroupNames << name; };
        required.managedProfiles = &managed;
        return required;
    }

    void writeProfile(qint64 id, const QByteArray &text)
    {
        const QString path = core.home.filePath(QStringLiteral("home/profiles/%1.yaml").arg(id));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Connects and initialises the core, and marks start-up as finished.
    bool connect()
    {
        if (!runTask(coreAction->connectCore(), 20s).isSuccess())
            return false;
        runTask(coreAction->initCore(), 10s);
        c().set(state::initProvider, true);
        return true;
    }

    [[nodiscard]] int sent(const QString &method) const
    {
        return core.relayPlugin ? int(core.relayPlugin->sentMethods.count(method)) : -1;
    }
    [[nodiscard]] QStringList sentOf(const QStringList &methods) const
    {
        QStringList out;
        for (const QString &m : core.relayPlugin->sentMethods)
            if (methods.contains(m))
                out << m;
        return out;
    }
    [[nodiscard]] quint16 mixedPort() { return quint16(c().read(state::patchClashConfigProvider).mixedPort); }

    CoreFixture core;
    GlobalState global;
    state::Subscription keepSettings;
    SignedOutManagedProfileService managed;
    std::optional<Profile> fetched;
    QList<qint64> fetchedIds;
    std::vector<Profile> putProfiles;
    int groupRefreshes = 0;
    QStringList currentGroupNames;
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<TunHelperClient> helper;
    std::unique_ptr<CoreAction> coreAction;
    std::unique_ptr<SetupAction> setup;
};

// Fetches `url` through the HTTP proxy on `port`; answers the bytes received
// (headers included) once the origin closed the connection, -1 when it did
// not close within `limit`.
inline qint64 downloadThroughProxy(quint16 port, const QUrl &url, std::chrono::milliseconds limit = 10s)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(int(limit.count())))
        return -1;
    socket.write("GET " + url.toEncoded() + " HTTP/1.1\r\nHost: " + url.authority().toUtf8() + "\r\n\r\n");
    qint64 received = 0;
    // The origin server runs on this thread too: its events keep moving while we wait.
    const bool closed = QTest::qWaitFor(
        [&] {
            received += socket.readAll().size();
            return socket.state() == QAbstractSocket::UnconnectedState && !socket.bytesAvailable();
        },
        int(limit.count()));
    return closed ? received : -1;
}

} // namespace qv::test
