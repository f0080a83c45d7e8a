#include "runner/screenshots/screenshot_driver.h"
#include "runner/screenshots/frame_probe.h"

#include "app/actions/profiles_action.h"
#include "app/actions/proxies_action.h"
#include "app/actions/rules_action.h"
#include "app/actions/setup_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "app/startup/global_state.h"
#include "app/startup/managed_profile_wiring.h"
#include "app/state/app_state_providers.h"
#include "app/state/cloud_providers.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "cloud/account_session.h"
#include "cloud/managed_profile_service.h"
#include "cloud/sync_api.h"
#include "model/enum_traits.h"
#include "net/profile_download.h"
#include "runner/app_host.h"
#include "storage/app_paths.h"

#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <cstdio>

namespace qv {

namespace {

QString outputDir()
{
    const QString dir = qEnvironmentVariable("QUORVEL_SCREENSHOTS_DIR");
    return dir.isEmpty() ? QDir::currentPath() + QStringLiteral("/screenshots") : dir;
}

// Lets the page load, its bindings settle and a frame be drawn.
QCoro::Task<> pause(std::chrono::milliseconds time)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(time);
    co_await timer;
}

// Moves the pointer to a corner of the screen outside `window`: Xvfb starts
// it in the screen's middle, where it lights whatever row lies under it.
void parkPointer(QWindow *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    for (const QPoint corner : {area.bottomRight(), area.bottomLeft(), area.topRight(), area.topLeft()})
        if (!frame.contains(corner)) {
            QCursor::setPos(screen, corner);
            return;
        }
}

// Traffic through the running core, all on the loopback: an origin that
// answers every request with a body that never ends (a little every 250 ms;
// the WebDAV check's PROPFIND with a listing),
// and clients that reach it through the core's mixed port under names of the
// sample's hosts (plain http and CONNECT tunnels that also send), so the
// connections page shows live connections that move bytes; a few plain
// requests are answered in full and end, for the requests page.
class SampleTraffic : public QObject {
public:
    // The names the clients use; the settings' hosts send them to 127.0.0.1.
    static constexpr const char *kHosts[] = {"api.example.test",   "cdn.example.test",  "video.example.test",
                                             "chat.example.test",  "updates.example.test", "mail.example.test"};

    SampleTraffic()
    {
        m_origin.listen(QHostAddress::LocalHost, 0);
        connect(&m_origin, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_origin.nextPendingConnection())
                serve(socket);
        });
        m_tick.setInterval(250);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            ++m_ticks;
            for (int i = 0; i < m_answering.size(); ++i)
                if (m_answering[i])
                    m_answering[i]->write(QByteArray(2048 * (1 + (i + m_ticks) % 5), 'x'));
            for (int i = 0; i < m_sending.size(); ++i)
                if (m_sending[i])
                    m_sending[i]->write(QByteArray(512 * (1 + (i + m_ticks) % 3), 'y'));
        });
        m_tick.start();
    }

    [[nodiscard]] quint16 originPort() const { return m_origin.serverPort(); }

    void open(quint16 proxyPort)
    {
        int n = 0;
        for (const char *host : kHosts) {
            const QString target = QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(m_origin.serverPort());
            const bool tunnel = n++ % 2 == 1;
            auto *client = new QTcpSocket(this);
            connect(client, &QTcpSocket::connected, this, [client, target, tunnel] {
                client->write(tunnel ? QStringLiteral("CONNECT %1 HTTP/1.1\r\nHost: %1\r\n\r\n").arg(target).toLatin1()
                                     : QStringLiteral("GET http://%1/stream HTTP/1.1\r\nHost: %1\r\n\r\n")
                                           .arg(target)
                                           .toLatin1());
            });
            connect(client, &QTcpSocket::readyRead, this, [this, client, target, tunnel] {
                const QByteArray data = client->readAll();
                if (tunnel && !client->property("tunnelled").toBool() && data.startsWith("HTTP/1.1 200")) {
                    client->setProperty("tunnelled", true);
                    client->write(QStringLiteral("GET /live HTTP/1.1\r\nHost: %1\r\n\r\n").arg(target).toLatin1());
                    m_sending << client;
                }
            });
            client->connectToHost(QHostAddress::LocalHost, proxyPort);
        }
        // A few plain requests that are answered in full and end: the
        // requests page lists a connection once it is over.
        for (const char *host : {"api.example.test", "updates.example.test", "mail.example.test"}) {
            const QString target = QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(m_origin.serverPort());
            auto *client = new QTcpSocket(this);
            connect(client, &QTcpSocket::connected, client, [client, target] {
                client->write(QStringLiteral("GET http://%1/asset HTTP/1.1\r\nHost: %1\r\nConnection: close\r\n\r\n")
                                  .arg(target)
                                  .toLatin1());
            });
            connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            client->connectToHost(QHostAddress::LocalHost, proxyPort);
        }
    }

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            const QByteArray data = socket->readAll();
            if (!socket->property("answered").toBool() && data.startsWith("PROPFIND ")) {
                // The backup page's check of its WebDAV account: the folder listed.
                const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                        "<d:href>/dav/</d:href></d:response></d:multistatus>";
                socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                return;
            }
            if (!socket->property("answered").toBool() && data.contains("/asset HTTP/1.1")) {
                socket->setProperty("answered", true);
                const QByteArray body(24 * 1024, 'a');
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
                return;
            }
            if (!socket->property("answered").toBool() && data.contains("\r\n\r\n")) {
                socket->setProperty("answered", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
                m_answering << socket;
            }
        });
    }

    QTcpServer m_origin;
    QTimer m_tick;
    int m_ticks = 0;
    QList<QPointer<QTcpSocket>> m_answering;
    QList<QPointer<QTcpSocket>> m_sending;
};

// A free loopback port for the core's mixed port: the default one may be
// taken by another program on the machine.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Starts the proxy on a free port with the sample hosts and sends the
// sample traffic through it; answers the traffic, which lives as long as
// the caller keeps it.
QCoro::Task<std::unique_ptr<SampleTraffic>> startSampleTraffic(AppRuntime *runtime)
{
    using namespace std::chrono_literals;
    auto &c = GlobalState::instance().container();
    if (!runtime->coreArea() || !runtime->coreArea()->setup)
        co_return std::unique_ptr<SampleTraffic>();
    const quint16 port = freeLoopbackPort();
    c.updateIfChanged(state::patchClashConfigProvider, [port](PatchClashConfig config) {
        config.mixedPort = port;
        config.hosts.insert(QStringLiteral("+.example.test"), QStringLiteral("127.0.0.1"));
        return config;
    });
    co_await pause(1500ms); // the settings are pushed to the core
    auto starting = runtime->coreArea()->setup->setRunning(true);
    if (const Result<void> started = co_await std::move(starting); !started.isSuccess()) {
        std::fprintf(stderr, "screenshots: the proxy did not start\n");
        co_return std::unique_ptr<SampleTraffic>();
    }
    co_await pause(1000ms);
    std::fprintf(stderr, "screenshots: the proxy runs on port %d\n", int(port));
    auto traffic = std::make_unique<SampleTraffic>();
    traffic->open(port);
    // A WebDAV account the origin answers, so the backup page shows one bound.
    DAVProps dav;
    dav.uri = QStringLiteral("http://127.0.0.1:%1/dav").arg(traffic->originPort());
    dav.user = QStringLiteral("demo");
    dav.password = QStringLiteral("demo");
    c.set(state::davSettingProvider, std::optional<DAVProps>(dav));
    co_await pause(1500ms); // the connections are tracked and counted
    co_return traffic;
}

// "Picks" the sample profile, so the proxies page has groups to show.
class SampleProfilePicker : public FilePickerBackend {
public:
    explicit SampleProfilePicker(QString path) : m_path(std::move(path)) {}
    QCoro::Task<std::optional<PickedFile>> pickFile() override
    {
        PickedFile file;
        file.name = QStringLiteral("sample.yaml");
        file.path = m_path;
        co_return file;
    }
    QCoro::Task<std::optional<QString>> pickImage() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickSavePath(QString, QString) override { co_return std::nullopt; }

private:
    QString m_path;
};

// A group icon as inline PNG data: a rounded square of one colour with a
// lighter dot.
QString sampleGroupIcon(QColor colour)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    painter.setBrush(colour.lighter(160));
    painter.drawEllipse(QPointF(32, 32), 12, 12);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Two small groups and one of 250 nodes, all direct, and a few more small
// ones so the proxies page's tabs do not fit; most groups have an icon.
QString sampleProfileYaml()
{
    QString yaml = QStringLiteral("mixed-port: 17893\nmode: rule\nproxies:\n");
    QStringList big;
    for (int n = 1; n <= 250; ++n) {
        yaml += QStringLiteral("  - {name: node-%1, type: direct}\n").arg(n, 3, 10, QLatin1Char('0'));
        big << QStringLiteral("node-%1").arg(n, 3, 10, QLatin1Char('0'));
    }
    yaml += QStringLiteral("proxy-groups:\n"
                           "  - {name: Proxy, type: select, icon: \"%2\", proxies: [Auto, node-001, node-002, node-003, DIRECT]}\n"
                           "  - {name: Auto, type: url-test, icon: \"%3\", proxies: [node-004, node-005, node-006]}\n"
                           "  - {name: Everything, type: select, icon: \"%4\", proxies: [%1]}\n"
                           "  - {name: Video, type: select, icon: \"%5\", proxies: [Proxy, node-007, node-008]}\n"
                           "  - {name: Messaging, type: select, proxies: [Proxy, DIRECT, node-009]}\n"
                           "  - {name: Developer tools, type: select, icon: \"%6\", proxies: [DIRECT, Proxy]}\n"
                           "  - {name: Fallback, type: fallback, proxies: [node-010, node-011]}\n"
                           // Nothing answers there: the providers view shows them unfetched.
                           "proxy-providers:\n"
                           "  airport: {type: http, url: 'http://127.0.0.1:9/airport', path: ./providers/airport.yaml}\n"
                           "  backup: {type: http, url: 'http://127.0.0.1:9/backup', path: ./providers/backup.yaml}\n"
                           "rule-providers:\n"
                           "  ads: {type: inline, behavior: domain, payload: ['+.ads.example']}\n"
                           "rules:\n"
                           "  - DOMAIN-SUFFIX,video.example.test,Video\n"
                           "  - DOMAIN-SUFFIX,chat.example.test,Messaging\n"
                           "  - MATCH,Proxy\n")
                .arg(big.join(QStringLiteral(", ")), sampleGroupIcon(QColor(0x3f51b5)),
                     sampleGroupIcon(QColor(0x009688)), sampleGroupIcon(QColor(0xff7043)),
                     sampleGroupIcon(QColor(0xe91e63)), sampleGroupIcon(QColor(0x607d8b)));
    return yaml;
}

// A large subscription for measuring memory: `nodes` direct nodes, all in
// the one group the proxies page shows first, and `rules` domain rules.
QString largeProfileYaml(int nodes, int rules)
{
    QString yaml = QStringLiteral("mixed-port: 17893\nmode: rule\nproxies:\n");
    QStringList names;
    for (int n = 1; n <= nodes; ++n) {
        names << QStringLiteral("node-%1").arg(n, 4, 10, QLatin1Char('0'));
        yaml += QStringLiteral("  - {name: %1, type: direct}\n").arg(names.back());
    }
    yaml += QStringLiteral("proxy-groups:\n"
                           "  - {name: Proxy, type: select, proxies: [%1, DIRECT]}\n"
                           "rules:\n")
                .arg(names.join(QStringLiteral(", ")));
    for (int r = 1; r <= rules; ++r)
        yaml += QStringLiteral("  - DOMAIN-SUFFIX,site-%1.example,Proxy\n").arg(r);
    return yaml + QStringLiteral("  - MATCH,Proxy\n");
}

QCoro::Task<> addSampleProfile(AppRuntime *runtime, QString yaml)
{
    auto &c = GlobalState::instance().container();
    // On a busy machine the core's side of the program may come up well
    // after the window; a scene without its profile measures nothing.
    for (int waited = 0; waited < 300 && !(runtime->coreArea() && runtime->coreArea()->profiles); ++waited)
        co_await pause(std::chrono::milliseconds(100));
    if (!runtime->coreArea() || !runtime->coreArea()->profiles) {
        qWarning("the sample profile was not added: the core's side of the program did not come up in 30 s");
        co_return;
    }
    if (c.read(state::currentProfileIdProvider))
        co_return;
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/sample-profile.yaml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return;
    file.write(yaml.toUtf8());
    file.close();
    static SampleProfilePicker picker(path);
    auto &profiles = runtime->coreArea()->profiles->profilesAction();
    profiles.setFileDialogs(std::make_shared<FileDialogs>(picker));
    auto adding = profiles.addProfileFromFile();
    co_await std::move(adding);
}

// The views opened from the tools page and the pages without a navigation
// place, each drawn on its own in a window of the main window's size.
const char *const kViews[] = {
    "Settings/ThemeView",        "Settings/CoreSettingsView",      "Settings/AdvancedConfigView",
    "Settings/DnsView",          "Settings/ExcludeSsidsView",      "Settings/HotkeyView",
    "Settings/AboutView",        "Settings/DeveloperView",         "SettingsApp/NetworkSettingsPage",
    "SettingsApp/ApplicationSettingsPage", "Backup/BackupPage",    "Profiles/ScriptsView",
    "Logs/LogsPage",             "Resources/ResourcesPage",        "Groups/GroupsView",
    "Profiles/CodeEditorView",   "Rules/AddedRulesView",           "Rules/OverridePage",
    "Rules/RuleEditPage",        "Rules/CustomRulesView",          "Dashboard/AccountCard",
    "Settings/TunServiceView",
};

// What the code editor shows: a short configuration, as a user opens one.
const char *const kEditorSample =
    "mixed-port: 7890\n"
    "mode: rule\n"
    "log-level: info\n"
    "dns:\n"
    "  enable: true\n"
    "  nameserver:\n"
    "    - https://dns.example.test/dns-query\n"
    "proxies:\n"
    "  - name: node-1\n"
    "    type: http\n"
    "    server: 127.0.0.1\n"
    "    port: 8080\n"
    "  - {name: node-2, type: socks5, server: 127.0.0.1, port: 1080}\n"
    "proxy-groups:\n"
    "  - name: Proxy\n"
    "    type: select\n"
    "    proxies: [node-1, node-2, DIRECT]\n"
    "  - name: Auto\n"
    "    type: url-test\n"
    "    url: https://www.gstatic.com/generate_204\n"
    "    interval: 300\n"
    "    proxies: [node-1, node-2]\n"
    "rules:\n"
    "  - DOMAIN-SUFFIX,example.test,Proxy # the sample's hosts\n"
    "  - GEOIP,CN,DIRECT\n"
    "  - MATCH,Proxy\n";

// Views drawn with something in them: `setup` as below, with `sample`.
const std::pair<const char *, const char *> kFilledViews[] = {
    {"Profiles/CodeEditorView", "item.title = 'config.yaml'; item.text = sample"},
};

// Views drawn over the sample profile's custom override: `setup` runs on
// the loaded view once it is in its window, with `profile` and `group` (the
// profile's first custom group) at hand.
struct SampleView {
    const char *path;
    const char *name;
    const char *setup;
    int width;
};
const SampleView kSampleViews[] = {
    {"Groups/GroupsView", "groupsView-filled", "item.profileId = profile", 800},
    {"Groups/GroupsView", "groupEditor", "item.profileId = profile; item.openEditor(group)", 800},
    {"Groups/GroupsView", "groupEditor-compact", "item.profileId = profile; item.openEditor(group)", 560},
    {"Groups/GroupsView", "groupMembers",
     "item.profileId = profile; item.openEditor(group).push('EditListView.qml', { list: 'proxies' })", 800},
    {"Groups/GroupsView", "groupMembers-compact",
     "item.profileId = profile; item.openEditor(group).push('EditListView.qml', { list: 'proxies' })", 560},
    {"Groups/GroupsView", "groupAddMembers",
     "item.profileId = profile; item.openEditor(group).push('AddListView.qml', { list: 'proxies' })", 800},
    {"Rules/CustomRulesView", "customRulesView-filled", "item.profileId = profile", 800},
    {"Rules/OverridePage", "overridePage-profile", "item.profileId = profile", 800},
    {"Proxies/ProvidersView", "providersView", "", 800},
    {"Proxies/ProvidersView", "providersView-compact", "", 560},
};

struct ViewShot {
    QString path;
    QString name;
    QString setup;
    int width = 800;
    // A row tapped once the view is shown (its dialog is drawn), and whether
    // that dialog is then expanded.
    QString tap = {};
    bool expand = false;
};

QString fileSuffix()
{
    const QString locale = qEnvironmentVariable("QUORVEL_SCREENSHOTS_LOCALE");
    return locale.isEmpty() ? QString() : QLatin1Char('-') + locale;
}

SubscriptionInfo sampleQuota(qint64 usedGib, qint64 totalGib, qint64 expire)
{
    constexpr qint64 gib = qint64(1) << 30;
    SubscriptionInfo info;
    info.upload = usedGib * gib / 4;
    info.download = usedGib * gib - info.upload;
    info.total = totalGib * gib;
    info.expire = expire;
    return info;
}

qint64 sampleExpiry() { return QDateTime(QDate(2027, 6, 30), QTime(12, 0), Qt::UTC).toSecsSinceEpoch(); }

// The first remote provider with a quota, as its subscription header would
// describe it, the other without. Set just before the providers view is
// drawn: every group refresh reads the providers from the core again.
void describeSampleProviders(state::Container &c)
{
    std::vector<ExternalProvider> providers = c.read(state::providersProvider);
    for (ExternalProvider &provider : providers)
        if (provider.name == QLatin1String("airport"))
            provider.subscriptionInfo = sampleQuota(37, 200, sampleExpiry());
    c.set(state::providersProvider, providers);
}

// URL profiles as their subscription headers describe them: with a quota
// and an expiry, with a quota and none, and without a quota (no line).
void addSampleSubscriptions(state::Container &c)
{
    const qint64 expire = sampleExpiry();
    if (auto *db = c.service<state::DbProviders>()) {
        const std::tuple<qint64, const char *, std::optional<SubscriptionInfo>> rows[] = {
            {101, "Airport", sampleQuota(37, 200, expire)},
            {102, "Unlimited plan", sampleQuota(12, 500, 0)},
            {103, "Pay as you go", sampleQuota(5, 0, 0)},
        };
        for (const auto &[id, label, quota] : rows) {
            Profile profile;
            profile.id = id;
            profile.label = QString::fromLatin1(label);
            profile.url = QStringLiteral("https://subscriptions.example/%1").arg(id);
            profile.autoUpdate = false;
            profile.lastUpdateDate = QDateTime::currentDateTime().addSecs(-3 * 3600);
            profile.subscriptionInfo = quota;
            state::Profiles(*db).put(profile);
            // As a download would have left it: the edit page and the preview
            // read the file.
            const QString file = AppPaths::instance().profilePath(id);
            QDir().mkpath(QFileInfo(file).absolutePath());
            if (QFile out(file); out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write("mixed-port: 7890\nproxies:\n  - {name: node-1, type: http, server: 127.0.0.1, port: 9}\n"
                          "proxy-groups:\n  - {name: Proxy, type: select, proxies: [node-1, DIRECT]}\n"
                          "rules:\n  - MATCH,Proxy\n");
        }
    }
}

QObject *findNamed(QObject *root, const QString &name);

// Each view in the program's own window (its font, its popups' overlay) in
// the shell's place, at the view's width.
QCoro::Task<int> takeViewScreenshots(QPointer<QQuickWindow> window, QQmlEngine *engine, const QString &dir, ThemeMode mode,
                                     std::vector<ViewShot> views, qint64 profile, qint64 group)
{
    using namespace std::chrono_literals;
    int saved = 0;
    for (const ViewShot &view : views) {
        if (!window)
            co_return saved;
        const QString url = QStringLiteral("qrc:/Quorvel/Pages/%1.qml").arg(view.path);
        if (!QFile::exists(QLatin1Char(':') + url.mid(4)))
            continue;
        if (view.path == QLatin1String("Proxies/ProvidersView"))
            describeSampleProviders(GlobalState::instance().container());
        QQmlComponent frame(engine);
        frame.setData(QStringLiteral("import QtQuick\nimport QtQuick.Controls.Material\nimport Quorvel.Controls\n"
                                     "Pane { padding: 0; implicitWidth: 1; implicitHeight: 1\n"
                                     // The shell's theme, which the view would inherit in its place.
                                     "  Material.theme: Theme.dark ? Material.Dark : Material.Light\n"
                                     "  Material.primary: Theme.primary; Material.accent: Theme.primary\n"
                                     "  Material.background: Theme.surface; Material.foreground: Theme.onSurface\n"
                                     "  background: Rectangle { color: Theme.surface }\n"
                                     "  function setup(profile, group, sample) { const item = loader.item; %2 }\n"
                                     "  Loader { id: loader; anchors.fill: parent; source: \"%1\" } }")
                          .arg(url, view.setup)
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/screenshots/ViewFrame.qml")));
        std::unique_ptr<QObject> object(frame.create());
        auto *item = qobject_cast<QQuickItem *>(object.get());
        if (!item) {
            std::fprintf(stderr, "screenshots: %s: %s\n", qPrintable(view.path), qPrintable(frame.errorString()));
            continue;
        }
        window->resize(view.width, 760);
        // The shell steps aside while the view is shown: a sheet's barrier
        // blurs the first shown item beside the popups' overlay, which must
        // be the view.
        QList<QPointer<QQuickItem>> hidden;
        for (QQuickItem *child : window->contentItem()->childItems())
            if (child->isVisible() && !child->inherits("QQuickOverlay")) {
                child->setVisible(false);
                hidden << child;
            }
        item->setParentItem(window->contentItem());
        item->setSize(QSizeF(view.width, 760));
        if (!view.setup.isEmpty()) {
            co_await pause(100ms);
            // The ids as the views hand ids to QML, as text: a time-based id
            // is beyond what a JavaScript number holds exactly.
            QMetaObject::invokeMethod(item, "setup", Q_ARG(QVariant, QString::number(profile)),
                                      Q_ARG(QVariant, QString::number(group)),
                                      Q_ARG(QVariant, QString::fromUtf8(kEditorSample)));
        }
        if (!view.tap.isEmpty()) {
            co_await pause(300ms);
            if (QObject *row = findNamed(item, view.tap))
                QMetaObject::invokeMethod(row, "tapped");
            co_await pause(400ms);
            if (QObject *dialog = window ? findNamed(window->contentItem(), QStringLiteral("portsDialog")) : nullptr;
                dialog && view.expand)
                dialog->setProperty("expanded", true);
        }
        co_await pause(700ms); // past the sheets' opening
        if (!window)
            co_return saved;
        QString name = view.name;
        name[0] = name[0].toLower();
        const QString file = QStringLiteral("%1/view-%2-%3%4.png").arg(dir, name, enumName(mode), fileSuffix());
        if (window->grabWindow().save(file))
            ++saved;
        else
            std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(file));
        if (!view.tap.isEmpty())
            if (QObject *dialog = findNamed(window->contentItem(), QStringLiteral("portsDialog")))
                QMetaObject::invokeMethod(dialog, "close");
        item->setParentItem(nullptr);
        for (const QPointer<QQuickItem> &child : hidden)
            if (child)
                child->setVisible(true);
    }
    co_return saved;
}

// Depth first over the object and the visual tree: delegates and popups
// are not always object children of the item they sit in.
template <typename Match>
QObject *findFirst(QObject *root, const Match &match)
{
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    for (QObject *child : root->children())
        if (QObject *found = findFirst(child, match))
            return found;
    if (auto *item = qobject_cast<QQuickItem *>(root))
        for (QQuickItem *child : item->childItems())
            if (child->parent() != root)
                if (QObject *found = findFirst(child, match))
                    return found;
    return nullptr;
}
QObject *findNamed(QObject *root, const QString &name)
{
    return findFirst(root, [&](QObject *object) { return object->objectName() == name; });
}

// Shows a rail page and waits until it is built: the host makes a page
// over the frames after the switch, longer on a busy machine than any fixed
// pause, and a picture taken before shows the page empty.
QCoro::Task<> showPage(QQuickWindow *window, state::Container &c, PageLabel label)
{
    using namespace std::chrono_literals;
    c.set(state::currentPageLabelProvider, label);
    const QString name = QStringLiteral("page_") + enumName(label);
    for (int left = 300; window && left > 0; --left) {
        QObject *page = findNamed(window->contentItem(), name);
        if (page && page->property("built").toBool())
            break;
        co_await pause(50ms);
    }
    co_await pause(700ms); // past the compact layout's page slide
}

// Takes every notice off the screen and out of the queue, so that one raised
// while drawing a view does not stand over the next pictures.
void clearNotices(QObject *root)
{
    QObject *overlay = findFirst(root, [](QObject *object) { return object->inherits("qv::MessageOverlay"); });
    for (int left = 64; overlay && left > 0 && overlay->property("showing").toBool(); --left)
        QMetaObject::invokeMethod(overlay, "dismissMessage", Q_ARG(QString, overlay->property("currentId").toString()));
}

// Closes every open side or bottom sheet of the window.
QCoro::Task<> closeSheets(QObject *root)
{
    using namespace std::chrono_literals;
    for (const QString &name : {QStringLiteral("sideSheet"), QStringLiteral("bottomSheet")})
        while (QObject *sheet = findNamed(root, name)) {
            if (!sheet->property("visible").toBool())
                break;
            QMetaObject::invokeMethod(sheet, "close");
            co_await pause(400ms);
        }
}

// The proxies page's other faces: the tab layout's group list (opened by
// its button, shown while the tabs do not fit) as
// sheet-proxyGroup-<width>-<mode>.png, and the list layout with the first
// group unfolded as proxies-list-<width>-<mode>.png; the tab layout is
// chosen again after.
QCoro::Task<int> takeProxiesScreenshots(QQuickWindow *window, state::Container &c, AppRuntime *runtime,
                                        const QString &dir, int width, ThemeMode mode)
{
    using namespace std::chrono_literals;
    QObject *root = window->contentItem();
    int saved = 0;
    const auto grab = [&](const QString &name) {
        const QString file =
            QStringLiteral("%1/%2-%3-%4%5.png").arg(dir, name, QString::number(width), enumName(mode), fileSuffix());
        if (window->grabWindow().save(file))
            ++saved;
        else
            std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(file));
    };
    c.set(state::currentPageLabelProvider, PageLabel::proxies);
    co_await pause(700ms);
    if (QObject *button = findNamed(root, QStringLiteral("groupListButton"));
        button && button->property("visible").toBool()) {
        QMetaObject::invokeMethod(button, "clicked");
        co_await pause(700ms);
        grab(QStringLiteral("sheet-proxyGroup"));
        auto closing = closeSheets(root);
        co_await std::move(closing);
    }
    const ProxiesStyleProps style = c.read(state::proxiesStyleSettingProvider);
    ProxiesStyleProps list = style;
    list.type = ProxiesType::list;
    c.set(state::proxiesStyleSettingProvider, list);
    const ProxiesListState shown = c.read(state::proxiesListStateProvider);
    if (!shown.groups.empty() && !shown.currentUnfoldSet.contains(shown.groups.front().name) && runtime->coreArea())
        runtime->coreArea()->proxies->toggleUnfold(shown.groups.front().name);
    co_await pause(700ms);
    grab(QStringLiteral("proxies-list"));
    c.set(state::proxiesStyleSettingProvider, style);
    co_await pause(300ms);
    co_return saved;
}

// Sheets and pushed views as a user opens them from a page of the main
// window, so they are drawn in the container the layout chooses at `width`
// (side sheet, bottom sheet or pushed page) with their back arrows, as
// sheet-<view>-<width>-<mode>.png. Each is closed again before the next.
QCoro::Task<int> takeSheetScreenshots(QQuickWindow *window, state::Container &c, const QString &dir, int width,
                                      ThemeMode mode)
{
    using namespace std::chrono_literals;
    QObject *root = window->contentItem();
    int saved = 0;
    const auto shell = [&] {
        return findFirst(root, [](QObject *object) { return object->inherits("qv::ShellViewModel"); });
    };
    const auto grab = [&](const QString &name) {
        const QString file = QStringLiteral("%1/sheet-%2-%3-%4%5.png")
                                 .arg(dir, name, QString::number(width), enumName(mode), fileSuffix());
        if (window->grabWindow().save(file))
            ++saved;
        else
            std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(file));
    };
    // Closes whatever sheet is open, then chooses the shown page again,
    // which leaves what it pushed.
    const auto leave = [&](PageLabel page) -> QCoro::Task<> {
        auto closing = closeSheets(root);
        co_await std::move(closing);
        if (QObject *model = shell())
            QMetaObject::invokeMethod(model, "toPage", Q_ARG(QString, enumName(page)));
        co_await pause(500ms);
    };
    const auto runMenuEntry = [&](QObject *card, const char *entry) {
        QObject *menuEntry = findNamed(card, QString::fromLatin1(entry));
        QJSValue action = menuEntry ? menuEntry->property("action").value<QJSValue>() : QJSValue();
        if (action.isCallable())
            action.call();
        return action.isCallable();
    };

    c.set(state::currentPageLabelProvider, PageLabel::profiles);
    co_await pause(700ms);
    if (QObject *card = findNamed(root, QStringLiteral("profileCard"))) {
        if (runMenuEntry(card, "previewItem")) {
            co_await pause(1000ms); // the sheet rises and the configuration arrives
            grab(QStringLiteral("profilePreview"));
        }
        co_await leave(PageLabel::profiles);
        if (runMenuEntry(card, "editItem")) {
            co_await pause(700ms);
            grab(QStringLiteral("profileEditor"));
            // Its configuration in the code editor, left with the editor open.
            if (QObject *page = findNamed(root, QStringLiteral("editProfilePage"))) {
                QMetaObject::invokeMethod(page, "openEditor");
                co_await pause(1000ms);
                grab(QStringLiteral("profileCodeEditor"));
            }
        }
        co_await leave(PageLabel::profiles);
    }
    // The sample profile's card: its override has custom rules.
    const std::optional<qint64> sample = c.read(state::currentProfileIdProvider);
    if (QObject *card = findFirst(root, [&](QObject *object) {
            return object->objectName() == QLatin1String("profileCard") && sample
                && object->property("profileId").toString() == QString::number(*sample);
        })) {
        // The custom mode for its rule list, the profile's own mode again after.
        QMetaObject::invokeMethod(card, "openOverride");
        co_await pause(700ms);
        QObject *overrideModel = findFirst(findNamed(root, QStringLiteral("overridePage")), [](QObject *object) {
            return object->inherits("qv::OverrideViewModel");
        });
        const int mode = overrideModel ? overrideModel->property("mode").toInt() : -1;
        if (overrideModel)
            QMetaObject::invokeMethod(overrideModel, "setMode", Q_ARG(int, 2));
        co_await pause(700ms);
        grab(QStringLiteral("override"));
        if (QObject *row = findNamed(root, QStringLiteral("customRulesRow"))) {
            QMetaObject::invokeMethod(row, "tapped");
            co_await pause(700ms);
            grab(QStringLiteral("overrideCustomRules"));
        }
        if (overrideModel && mode >= 0)
            QMetaObject::invokeMethod(overrideModel, "setMode", Q_ARG(int, mode));
        co_await leave(PageLabel::profiles);
        // The sample's stray rule names a missing group, which the custom mode
        // rightly reports; the pictures after it are of other things.
        clearNotices(root);
    }

    c.set(state::currentPageLabelProvider, PageLabel::tools);
    co_await pause(700ms);
    const std::pair<const char *, const char *> toolViews[] = {
        {"themeView", "ThemeView"}, {"coreSettingsView", "CoreSettingsView"},
        {"advancedConfigView", "AdvancedConfigView"}};
    for (const auto &[name, file] : toolViews) {
        QObject *tools = findNamed(root, QStringLiteral("toolsPage"));
        if (!tools)
            break;
        QMetaObject::invokeMethod(
            tools, "openView",
            Q_ARG(QVariant, QStringLiteral("qrc:/Quorvel/Pages/Settings/%1.qml").arg(QLatin1String(file))),
            Q_ARG(QVariant, 0));
        co_await pause(700ms);
        grab(QString::fromLatin1(name));
        co_await leave(PageLabel::tools);
    }
    co_return saved;
}

std::vector<ViewShot> viewShots(bool withSample)
{
    std::vector<ViewShot> shots;
    for (const char *view : kViews) {
        const QString path = QString::fromLatin1(view);
        QString setup;
        for (const auto &[filled, how] : kFilledViews)
            if (path == QLatin1String(filled))
                setup = QString::fromLatin1(how);
        shots.push_back({path, path.section(QLatin1Char('/'), -1), setup, 800});
    }
    // The ports dialog over the basic configuration, closed and open.
    const QString core = QStringLiteral("Settings/CoreSettingsView");
    shots.push_back({core, QStringLiteral("portsDialog"), QString(), 800, QStringLiteral("portItem"), false});
    shots.push_back({core, QStringLiteral("portsDialog-expanded"), QString(), 800, QStringLiteral("portItem"), true});
    shots.push_back({core, QStringLiteral("portsDialog-expanded-compact"), QString(), 560, QStringLiteral("portItem"), true});
    if (withSample)
        for (const SampleView &view : kSampleViews)
            shots.push_back({QString::fromLatin1(view.path), QString::fromLatin1(view.name),
                             QString::fromLatin1(view.setup), view.width});
    return shots;
}

// The sample profile's custom override: its configuration's groups and
// rules, plus a group and a rule naming what the profile does not have, so
// the editors are drawn with content and with their warnings. Answers the
// first group's id (-1 when there is none).
QCoro::Task<qint64> fillSampleOverride(qint64 profileId)
{
    using namespace std::chrono_literals;
    auto &c = GlobalState::instance().container();
    auto *db = c.service<state::DbProviders>();
    if (!db)
        co_return -1;
    ClashConfig config;
    try {
        auto loading = db->container().future(state::clashConfigProvider(profileId));
        config = co_await std::move(loading);
    } catch (...) {
        std::fprintf(stderr, "screenshots: the sample profile's configuration did not load\n");
        co_return -1;
    }
    RulesAction action(*db);
    auto filling = action.quickFill(profileId, config);
    if (const Result<void> filled = co_await std::move(filling); !filled.isSuccess())
        std::fprintf(stderr, "screenshots: the sample override was not filled\n");
    Rule stray;
    stray.id = newTimeBasedId();
    stray.ruleAction = RuleAction::DOMAIN_KEYWORD;
    stray.content = QStringLiteral("ads");
    stray.ruleTarget = QStringLiteral("Gone");
    auto storing = action.store(RuleListKind::custom, profileId, stray);
    co_await std::move(storing);
    auto rule = stray;
    rule.id = newTimeBasedId();
    rule.ruleAction = RuleAction::DOMAIN_SUFFIX;
    rule.content = QStringLiteral("example.org");
    rule.ruleTarget = QStringLiteral("DIRECT");
    auto storingDirect = action.store(RuleListKind::custom, profileId, rule);
    co_await std::move(storingDirect);

    state::Subscription feed = db->attachProxyGroups(profileId);
    for (int tries = 0; tries < 40 && !c.read(state::proxyGroupsProvider(profileId)).hasValue(); ++tries)
        co_await pause(50ms);
    const std::vector<ProxyGroup> groups = c.read(state::proxyGroupsProvider(profileId)).valueOr();
    if (groups.empty())
        co_return -1;
    ProxyGroup broken = groups.front();
    broken.id = newTimeBasedId();
    broken.name = QStringLiteral("Streaming");
    broken.proxies = std::vector<QString>{QStringLiteral("node-001"), QStringLiteral("Gone"), QStringLiteral("REJECT")};
    broken.use = std::vector<QString>{QStringLiteral("missing-provider")};
    broken.icon = QStringLiteral("https://example.invalid/icon.png");
    state::ProxyGroups(*db, profileId).put(broken);
    co_await pause(300ms); // the row is written
    ProxyGroup first = groups.front();
    first.includeAllProxies = true;
    state::ProxyGroups(*db, profileId).put(first);
    co_await pause(300ms);
    co_return groups.front().id;
}

// A build without cloud settings signs nobody in: the account is shown
// signed in from the states the account and the managed profile publish,
// as a sync of the demo account leaves them.
void publishSignedInAccount(state::Container &c)
{
    QuorvelAuthState auth;
    auth.phase = QuorvelAuthPhase::signedIn;
    auth.profileSubject = QStringLiteral("user-1");
    auth.user = AuthUser{QStringLiteral("Demo User"), QStringLiteral("de***@quorvel.test"), QStringLiteral("active")};
    c.set(state::quorvelAuthActionProvider, auth);
    AccountUser user;
    user.id = QStringLiteral("user-1");
    user.displayName = QStringLiteral("Demo User");
    user.maskedAccount = QStringLiteral("de***@quorvel.test");
    Entitlement plan;
    plan.planName = QStringLiteral("Demo yearly");
    plan.trafficUsedBytes = qint64(75) * 512 * 1024 * 1024;
    plan.trafficTotalBytes = qint64(100) * 1024 * 1024 * 1024;
    plan.expiresAt = QDateTime(QDate(2027, 6, 30), QTime(12, 0), Qt::UTC);
    ManagedProfileActionState managed;
    managed.phase = ManagedProfilePhase::ready;
    managed.user = user.toJson();
    managed.entitlement = plan.toJson();
    managed.validatedAt = QDateTime::currentDateTimeUtc();
    publishManagedProfileState(c, managed);
}

// The dashboard scrolled to its end as <name>-<width>-<mode>.png, then back
// at its top: a compact window shows only its first cards at the top.
QCoro::Task<int> grabDashboardEnd(QPointer<QQuickWindow> window, QString name, ThemeMode mode)
{
    using namespace std::chrono_literals;
    QObject *scroller = window ? findNamed(window->contentItem(), QStringLiteral("dashboardScroller")) : nullptr;
    if (!scroller)
        co_return 0;
    const double end = scroller->property("contentHeight").toDouble() - scroller->property("height").toDouble()
                       + scroller->property("originY").toDouble();
    scroller->setProperty("contentY", std::max(scroller->property("originY").toDouble(), end));
    co_await pause(300ms);
    if (!window)
        co_return 0;
    const QString file = QStringLiteral("%1/%2-%3-%4%5.png")
                             .arg(outputDir(), name, QString::number(window->width()), enumName(mode), fileSuffix());
    const bool ok = window->grabWindow().save(file);
    if (!ok)
        std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(file));
    scroller->setProperty("contentY", scroller->property("originY"));
    co_return ok ? 1 : 0;
}

QCoro::Task<> takeScreenshots(QPointer<QQuickWindow> window, AppRuntime *runtime, QQmlEngine *engine)
{
    using namespace std::chrono_literals;
    auto &c = GlobalState::instance().container();
    const QString dir = outputDir();
    QDir().mkpath(dir);
    int saved = 0;
    if (const QString locale = qEnvironmentVariable("QUORVEL_SCREENSHOTS_LOCALE"); !locale.isEmpty())
        state::updateAppSettings(c, [locale](AppSettingProps app) {
            app.locale = locale;
            return app;
        });
    co_await pause(1500ms); // the core starts and the first state arrives
    auto adding = addSampleProfile(runtime, sampleProfileYaml());
    co_await std::move(adding);
    co_await pause(1500ms); // the profile is applied and its groups arrive
    qint64 sampleGroup = -1;
    const std::optional<qint64> sampleProfile = c.read(state::currentProfileIdProvider);
    if (sampleProfile) {
        auto filling = fillSampleOverride(*sampleProfile);
        sampleGroup = co_await std::move(filling);
    }
    addSampleSubscriptions(c);
    // The dashboard before the proxy runs: no traffic yet.
    std::fprintf(stderr, "screenshots: the sample profile is ready\n");
    c.updateIfChanged(state::themeSettingProvider, [](ThemeProps theme) {
        theme.themeMode = ThemeMode::light;
        return theme;
    });
    if (window) {
        window->resize(560, 760);
        parkPointer(window);
        co_await showPage(window, c, PageLabel::dashboard);
        auto idle = grabDashboardEnd(window, QStringLiteral("dashboard-idle-end"), ThemeMode::light);
        saved += co_await std::move(idle);
    }
    auto starting = startSampleTraffic(runtime);
    const std::unique_ptr<SampleTraffic> traffic = co_await std::move(starting);
    co_await pause(300ms);
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        c.updateIfChanged(state::themeSettingProvider, [mode](ThemeProps theme) {
            theme.themeMode = mode;
            return theme;
        });
        for (const int width : {560, 680, 800, 1200}) {
            if (!window)
                co_return;
            window->resize(width, 760);
            co_await pause(400ms);
            parkPointer(window);
            const NavigationState navigation = c.read(state::navigationStateProvider);
            for (const NavigationItem &item : navigation.navigationItems) {
                co_await showPage(window, c, item.label);
                if (!window)
                    co_return;
                const QString file = QStringLiteral("%1/%2-%3-%4%5.png")
                                         .arg(dir, enumName(item.label), QString::number(width), enumName(mode),
                                              fileSuffix());
                if (window->grabWindow().save(file))
                    ++saved;
                else
                    std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(file));
                if (item.label == PageLabel::dashboard && (width == 560 || width == 680)) {
                    auto end = grabDashboardEnd(window, QStringLiteral("dashboard-end"), mode);
                    saved += co_await std::move(end);
                }
            }
            auto sheets = takeSheetScreenshots(window, c, dir, width, mode);
            saved += co_await std::move(sheets);
            auto proxies = takeProxiesScreenshots(window, c, runtime, dir, width, mode);
            saved += co_await std::move(proxies);
            if (!window)
                co_return;
        }
        if (engine) {
            auto views = takeViewScreenshots(window, engine, dir, mode, viewShots(sampleGroup >= 0),
                                             sampleProfile.value_or(-1), sampleGroup);
            saved += co_await std::move(views);
        }
    }
    // The dashboard once more with the account signed in.
    publishSignedInAccount(c);
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        c.updateIfChanged(state::themeSettingProvider, [mode](ThemeProps theme) {
            theme.themeMode = mode;
            return theme;
        });
        for (const int width : {560, 1200}) {
            if (!window)
                co_return;
            window->resize(width, 760);
            co_await showPage(window, c, PageLabel::dashboard);
            const QString file = QStringLiteral("%1/dashboard-signedIn-%2-%3%4.png")
                                     .arg(dir, QString::number(width), enumName(mode), fileSuffix());
            if (window->grabWindow().save(file))
                ++saved;
            if (width == 560) {
                auto end = grabDashboardEnd(window, QStringLiteral("dashboard-signedIn-end"), mode);
                saved += co_await std::move(end);
            }
        }
    }
    std::fprintf(stderr, "screenshots: %d pictures in %s\n", saved, qPrintable(dir));
    runtime->requestExit();
}

// With QUORVEL_MEMORY_PROBE="<nodes>,<rules>" the tool takes no pictures:
// it adds a profile of that size, shows the proxies page, says so on
// standard error ("memory probe: proxies page shown") and stays there for
// bench/proxies_memory.sh to read its memory, ending after
// QUORVEL_MEMORY_PROBE_SECONDS (default 10) so a heap profiler sees a clean exit.
// With QUORVEL_MEMORY_PROBE_EVERY_PAGE set it then visits every page and
// says so ("memory probe: every page visited") before it waits.
QCoro::Task<> holdProxiesPage(AppRuntime *runtime, int nodes, int rules)
{
    using namespace std::chrono_literals;
    auto &c = GlobalState::instance().container();
    co_await pause(1500ms); // the core starts and the first state arrives
    auto adding = addSampleProfile(runtime, largeProfileYaml(nodes, rules));
    co_await std::move(adding);
    co_await pause(1500ms); // the profile is applied and its groups arrive
    c.set(state::currentPageLabelProvider, PageLabel::proxies);
    co_await pause(700ms);
    const ProxiesListState shown = c.read(state::proxiesListStateProvider);
    size_t listed = 0;
    for (const auto &group : shown.groups)
        listed += group.all.size();
    std::fprintf(stderr, "memory probe: proxies page shown (%zu groups, %zu entries)\n", shown.groups.size(), listed);
    if (qEnvironmentVariableIsSet("QUORVEL_MEMORY_PROBE_EVERY_PAGE")) {
        // Then every page once, as a user looking around, back to the proxies.
        for (PageLabel page : enumValues<PageLabel>()) {
            c.set(state::currentPageLabelProvider, page);
            co_await pause(1000ms);
        }
        c.set(state::currentPageLabelProvider, PageLabel::proxies);
        co_await pause(700ms);
        std::fprintf(stderr, "memory probe: every page visited\n");
    }
    const int seconds = qEnvironmentVariableIsSet("QUORVEL_MEMORY_PROBE_SECONDS")
                            ? qEnvironmentVariableIntValue("QUORVEL_MEMORY_PROBE_SECONDS")
                            : 10;
    co_await pause(std::chrono::seconds(seconds));
    runtime->requestExit();
}

} // namespace

// What the frame probe shares with the pictures.
namespace shots {
QCoro::Task<> pauseFor(std::chrono::milliseconds time) { return pause(time); }
QString largeProfile(int nodes, int rules) { return largeProfileYaml(nodes, rules); }
QCoro::Task<> addProfile(AppRuntime *runtime, QString yaml) { return addSampleProfile(runtime, std::move(yaml)); }
QObject *findByName(QObject *root, const QString &name) { return findNamed(root, name); }
QCoro::Task<> closeOpenSheets(QObject *root) { return closeSheets(root); }
} // namespace shots

void prepareScreenshotHome()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString path = home + QStringLiteral("/preferences.json");
    if (QFile::exists(path))
        return;
    QDir().mkpath(home);
    QJsonObject app;
    app.insert(QStringLiteral("disclaimerAccepted"), true);
    QJsonObject config;
    config.insert(QStringLiteral("appSettingProps"), app);
    QJsonObject prefs;
    prefs.insert(QStringLiteral("version"), 1);
    prefs.insert(QStringLiteral("config"), QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(prefs).toJson());
}

void startScreenshots(RunnerHost &host, AppRuntime &runtime)
{
    WindowManager *manager = host.windowManager();
    auto *window = manager ? qobject_cast<QQuickWindow *>(manager->window()) : nullptr;
    if (!window) {
        std::fprintf(stderr, "screenshots: no window\n");
        runtime.requestExit();
        return;
    }
    manager->showWindow();
    if (const QString frames = qEnvironmentVariable("QUORVEL_FRAME_PROBE"); !frames.isEmpty()) {
        startFrameProbe(window, host.engine(), runtime, frames);
        return;
    }
    if (const QStringList probe = qEnvironmentVariable("QUORVEL_MEMORY_PROBE").split(u','); probe.size() == 2) {
        holdProxiesPage(&runtime, probe[0].toInt(), probe[1].toInt());
        return;
    }
    takeScreenshots(window, &runtime, host.engine());
}

} // namespace qv
