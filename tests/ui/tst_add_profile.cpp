// Adding a profile from its address, from the shell as the user meets it:
// the add sheet (pushed beside the rail, or rising from the bottom) closes,
// the profiles page shows its loading bar while a slow loopback server
// answers, and the profile appears, or the failure shows in the "Add
// Profile" dialog. The stand-in core checks what was downloaded. An address
// refused at once brings the failure's dialog up as the sheet and the
// address dialog close: drawn for real, in a child of this test on a
// private X server with Mesa's OpenGL.
#include "core_test_support.h"
#include "fake_file_picker.h"
#include "frame_test_support.h"
#include "http_test_server.h"

#include "app/startup/profile_wiring.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/selectors.h"
#include "desktop/window_manager.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/util_net.h"
#include "net/http_client.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "ui/pages/profiles/edit_profile_view_model.h"
#include "ui/pages/profiles/profiles_view_model.h"
#include "ui/shell/dialog_presenter.h"

#include "../app/recording_dialogs.h"
#include "coro_test.h"
#include "scoped_language.h"
#include "x_server.h"

#include <QPointer>
#include <QRegularExpression>
#include <QImage>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QScopeGuard>
#include <QTest>
#include "test_main.h"

#include <optional>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Slow enough that the download is surely still running when the test looks.
constexpr auto kSlowAnswer = 3s;

const char *const addOnXServer = "QV_ADD_PROFILE_ON_X_SERVER";

HttpTestReply slowRoutes(const HttpTestRequest &r)
{
    // A wrong token: refused at once.
    if (r.target == "/forbidden")
        return HttpTestReply::status_(403);
    HttpTestReply reply = r.target == "/sub" ? HttpTestReply::ok(kValidYaml) : HttpTestReply::status_(404);
    reply.delay = kSlowAnswer;
    return reply;
}

HttpTestReply quickRoutes(const HttpTestRequest &r)
{
    if (r.target == "/huge")
        return HttpTestReply::ok(QByteArray(kMaxDownloadBytes + 1, '#'));
    return r.target == "/sub" ? HttpTestReply::ok(kValidYaml) : HttpTestReply::status_(404);
}

// A text of the catalogue in Russian.
QString inRussian(const std::function<QString()> &text)
{
    ScopedLanguage russian(QStringLiteral("ru"));
    return text();
}

} // namespace

class TstAddProfile : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreFixture> m_core;
    std::unique_ptr<HttpTestServer> m_server;
    const bool onServer = qEnvironmentVariableIsSet(addOnXServer);

    // The shell with the add sheet's services in a window `width` wide, on
    // the profiles page.
    struct Shell {
        Shell(TstAddProfile &test, double width)
            : width(width),
              window(ui.window.get()),
              paths(AppDirs::under(test.m_core->home.path())),
              db(dir.filePath(QStringLiteral("database.sqlite"))),
              providers(ui.global.container(), db)
        {
            ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(ui.engine.get(), ui.root, &window));
            if (!QTest::qWaitFor([&] { return ui.global.container().read(state::profilesStreamProvider).hasValue(); }))
                return;
            services.emplace(ui.global, providers, profileFiles(paths, *test.m_core->facade));
            ui.window->resize(int(width), 700);
            shell = ui::loadShell(ui.engine.get(), ui.root, ui.context.get());
        }
        // The layout settled on the width, the profiles page shown and its
        // add button pressed: the add sheet is open.
        bool openAddSheet()
        {
            if (!shell || !QTest::qWaitFor([&] { return ui.global.container().read(state::viewSizeProvider).width == width; }))
                return false;
            ui.global.toPage(PageLabel::profiles);
            if (!QTest::qWaitFor([&] { return ui.find(QStringLiteral("addProfileButton")) != nullptr; })
                || !QMetaObject::invokeMethod(ui.find(QStringLiteral("addProfileButton")), "clicked"))
                return false;
            return QTest::qWaitFor([&] {
                QObject *sheet = ui.find(QStringLiteral("addProfileSheet"));
                return sheet && sheet->property("visible").toBool();
            });
        }
        ~Shell()
        {
            // The presenter must not outlive the window manager and the engine.
            ui.global.setDialogs(std::make_shared<LoggingDialogPresenter>());
            delete shell;
            QCoreApplication::sendPostedEvents();
        }
        QTemporaryDir dir;
        double width;
        UiFixture ui;
        WindowManager window;
        AppPaths paths;
        AppDatabase db;
        state::DbProviders providers;
        std::optional<ProfileServices> services;
        QQuickItem *shell = nullptr;
    };

private slots:
    void initTestCase()
    {
        m_core = std::make_unique<CoreFixture>();
        QCOMPARE(runTask(m_core->facade->coreStart(), 30s), QString());
        m_server = std::make_unique<HttpTestServer>(&slowRoutes);
        QVERIFY(m_server->start());
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_core.reset();
    }

    void init()
    {
        // A shader effect whose texture input has gone: never acceptable.
        if (onServer)
            QTest::failOnWarning(QRegularExpression(QStringLiteral("not assigned a valid texture provider")));
    }

    void addFromUrl_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("added");
        QTest::newRow("wide window, served") << 1000.0 << "/sub" << true;
        QTest::newRow("compact window, refused") << 500.0 << "/gone" << false;
    }
    void addFromUrl()
    {
        QFETCH(double, width);
        QFETCH(QString, path);
        QFETCH(bool, added);
        Shell s(*this, width);
        UiFixture &ui = s.ui;
        state::Container &c = ui.global.container();
        QVERIFY(s.openAddSheet());
        // The user wandered off with the sheet still open.
        ui.global.toPage(PageLabel::dashboard);
        QVERIFY(ui.global.navigator() && ui.global.navigator()->canPop());

        QObject *vm = ui.find(QStringLiteral("profilesViewModel"));
        QVERIFY(vm);
        const int asked = m_server->requests.size();
        QVERIFY(QMetaObject::invokeMethod(vm, "addFromUrl", Q_ARG(QString, m_server->url(path).toString())));

        // While the server takes its time: the sheet is gone, the profiles
        // page is shown with its loading bar.
        QTRY_VERIFY(c.read(state::loadingProvider(LoadingTag::profiles)));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests.size(), asked + 1, 20000);
        QCOMPARE(m_server->answered + m_server->abandoned, asked);
        QVERIFY(c.read(state::loadingProvider(LoadingTag::profiles)));
        QCOMPARE(c.read(state::currentPageLabelProvider), PageLabel::profiles);
        QTRY_VERIFY(!ui.global.navigator()->canPop());
        QTRY_VERIFY(!ui.find(QStringLiteral("addProfileSheet"))
                    || !ui.find(QStringLiteral("addProfileSheet"))->property("visible").toBool());
        QTRY_VERIFY(ui.find(QStringLiteral("scaffoldLoading"))
                    && ui.find(QStringLiteral("scaffoldLoading"))->property("visible").toBool());
        QVERIFY(vm->property("loading").toBool());

        QTRY_VERIFY_WITH_TIMEOUT(!c.read(state::loadingProvider(LoadingTag::profiles)), 30000);
        QTRY_VERIFY(!vm->property("loading").toBool());
        if (added) {
            QTRY_COMPARE(c.read(state::profilesProvider).size(), size_t(1));
            QCOMPARE(c.read(state::profilesProvider)[0].url, m_server->url(path).toString());
            QVERIFY(!ui.find(QStringLiteral("messageDialog")));
        } else {
            QTRY_VERIFY(ui.find(QStringLiteral("messageDialog")));
            QCOMPARE(ui.find(QStringLiteral("messageDialog"))->property("title").toString(),
                     Messages::text(QStringLiteral("addProfile")));
            QVERIFY(c.read(state::profilesProvider).empty());
            QVERIFY(QMetaObject::invokeMethod(ui.find(QStringLiteral("messageDialog")), "close"));
        }
        QTRY_COMPARE(s.providers.writesSettled(), s.providers.writesStarted());
    }

    void failureAtOnceOnXServer()
    {
        if (onServer)
            QSKIP("the child itself");
        if (!test::XServer::available())
            QSKIP("Xvfb is needed to draw with OpenGL");
        QCOMPARE(test::XServer::runTests(addOnXServer, {"tst_add_profile", "failureAtOnce"}, 180000), 0);
    }

    void failureAtOnce_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("sheetName");
        // Wide, the add sheet is a page beside the rail: only the dialogs
        // are popups.
        QTest::newRow("wide window") << 1000.0 << "";
        QTest::newRow("compact window") << 500.0 << "bottomSheet";
    }
    // The user types an address whose server refuses it at once (a wrong
    // token) into the add sheet's address dialog: the dialog and the sheet
    // close and the failure's dialog opens in the same moment. It opens over
    // the page blurred, and stays so once the sheet has gone.
    void failureAtOnce()
    {
        if (!onServer)
            QSKIP("drawn on the X server");
        QFETCH(double, width);
        QFETCH(QString, sheetName);
        Shell s(*this, width);
        UiFixture &ui = s.ui;
        state::Container &c = ui.global.container();
        QVERIFY(s.openAddSheet());
        QPointer<QObject> sheet;
        if (!sheetName.isEmpty())
            QTRY_VERIFY((sheet = ui.find(sheetName)) && sheet->property("backdropSettled").toBool());

        QVERIFY(QMetaObject::invokeMethod(ui.find(QStringLiteral("addFromUrl")), "tapped"));
        QPointer<QObject> input;
        QTRY_VERIFY((input = ui.find(QStringLiteral("inputDialog"))) && input->property("opened").toBool());
        input->property("field").value<QObject *>()->setProperty("text", m_server->url("/forbidden").toString());
        QVERIFY(QMetaObject::invokeMethod(input, "submit"));

        QObject *failure = nullptr;
        QTRY_VERIFY((failure = ui.find(QStringLiteral("messageDialog"))) && failure->property("opened").toBool());
        QCOMPARE(failure->property("title").toString(), Messages::text(QStringLiteral("addProfile")));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet && !input, 10000);
        // Only the failure's barrier is left, its picture on the screen.
        const auto barriers = [&] { return shownBarriers(ui.window.get()); };
        QTRY_COMPARE(barriers().size(), 1);
        QTRY_VERIFY(barriers().constFirst()->property("settled").toBool());
        QVERIFY(barriers().constFirst()->property("captured").toBool());
        QVERIFY(c.read(state::profilesProvider).empty());
        QVERIFY(QMetaObject::invokeMethod(failure, "close"));
        QTRY_COMPARE(s.providers.writesSettled(), s.providers.writesStarted());
    }

    // Failures of the profiles page, the add sheet and the edit page are shown
    // in the message dialog titled "Tip", never as a passing tip; the edit
    // page closes once its edits are stored (before a new address is
    // downloaded) and stays open when the file or the write is refused.
    void failuresShowInTheTipDialog_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message"); // empty: any text; "{address}": the server's address
        QTest::addColumn<int>("closes");      // the edit page: -1 not there, 0 stays, 1 closes
        QTest::addColumn<QString>("language");
        const QString notFound = Messages::format("serverAnsweredStatus", {"404"});
        const QString en = QStringLiteral("en");
        QTest::newRow("sync") << "sync" << notFound << -1 << en;
        QTest::newRow("export of a missing file") << "export" << QString() << -1 << en;
        QTest::newRow("QR image without a code") << "qr" << Messages::text("pleaseUploadValidQrcode") << -1 << en;
        QTest::newRow("picked file unreadable") << "file" << QString() << -1 << en;
        QTest::newRow("edit, file refused") << "editFile" << QString() << 0 << en;
        QTest::newRow("edit, write refused") << "editWrite" << Messages::format("profileNotSaved", {"renamed"}) << 0 << en;
        QTest::newRow("edit, new address fails") << "editUrl" << notFound << 1 << en;
        // The client's own texts, in the language of the interface.
        QTest::newRow("sync, answer above 16 MiB, Russian")
            << "syncHuge" << inRussian([] { return msg::httpAnswerTooLarge(QStringLiteral("{address}"), QStringLiteral("16 MiB")); })
            << -1 << "ru";
        QTest::newRow("picked file above 16 MiB, Russian") << "fileHuge" << inRussian([] { return msg::fileOver16MiB(); }) << -1
                                                           << "ru";
    }
    void failuresShowInTheTipDialog()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(int, closes);
        QFETCH(QString, language);
        std::optional<ScopedLanguage> interfaceLanguage;
        if (language != u"en")
            interfaceLanguage.emplace(language);
        QTemporaryDir dir;
        HttpTestServer server(&quickRoutes);
        QVERIFY(server.start());
        const QUrl subscriptionUrl = server.url(path == u"syncHuge" ? QStringLiteral("/huge") : QStringLiteral("/gone"));
        message.replace(QStringLiteral("{address}"), redactUrl(subscriptionUrl));
        GlobalState global;
        global.initApp(14, Config{});
        auto dialogs = std::make_shared<RecordingDialogs>();
        global.setDialogs(dialogs);
        state::Container &c = global.container();
        UiContext context(c, global);
        AppPaths paths(AppDirs::under(m_core->home.path()));
        const QString dbPath = dir.filePath(QStringLiteral("database.sqlite"));
        AppDatabase db(dbPath);
        state::DbProviders providers(c, db);
        QTRY_VERIFY(c.read(state::profilesStreamProvider).hasValue());
        ProfileServices services(global, providers, profileFiles(paths, *m_core->facade));
        FakePicker picker;
        services.profilesAction().setFileDialogs(std::make_shared<FileDialogs>(picker));

        Profile subscription;
        subscription.id = 41;
        subscription.label = QStringLiteral("sub");
        subscription.url = subscriptionUrl.toString();
        Profile local;
        local.id = 42;
        local.label = QStringLiteral("local");
        QDir().mkpath(paths.profilesDirPath());
        QFile file(paths.profilePath(42));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kValidYaml);
        file.close();
        QFile::remove(paths.profilePath(41));
        state::Profiles(providers).put(subscription);
        state::Profiles(providers).put(local);
        QTRY_COMPARE(providers.writesSettled(), providers.writesStarted());

        ProfilesViewModel page;
        page.attach(&context);
        EditProfileViewModel edit;
        edit.attach(&context);
        QSignalSpy saved(&edit, &EditProfileViewModel::saved);
        if (path == u"sync" || path == u"syncHuge") {
            page.sync(QStringLiteral("41"));
        } else if (path == u"export") {
            page.exportFile(QStringLiteral("41"));
        } else if (path == u"qr") {
            QImage blank(64, 64, QImage::Format_Grayscale8);
            blank.fill(255);
            picker.image = dir.filePath(QStringLiteral("blank.png"));
            QVERIFY(blank.save(*picker.image));
            page.addFromQrImage();
        } else if (path == u"file") {
            picker.file = PickedFile{QStringLiteral("gone.yaml"), dir.filePath(QStringLiteral("gone.yaml"))};
            page.addFromFile();
        } else if (path == u"fileHuge") {
            picker.file = PickedFile{QStringLiteral("huge.yaml"), dir.filePath(QStringLiteral("huge.yaml"))};
            QFile huge(picker.file->path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(kMaxDownloadBytes + 1));
            huge.close();
            page.addFromFile();
        } else if (path == u"editFile") {
            edit.setProfileId(42);
            edit.setPending("proxies: [1, 2\n  name: {");
            edit.save(QStringLiteral("renamed"), QString(), QStringLiteral("60"), false);
        } else if (path == u"editWrite") {
            {
                QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
                side.setDatabaseName(dbPath);
                QVERIFY(side.open());
                QSqlQuery q(side);
                QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON profiles "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
                QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuseNew BEFORE INSERT ON profiles "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
            edit.setProfileId(42);
            edit.save(QStringLiteral("renamed"), QString(), QStringLiteral("60"), false);
        } else {
            edit.setProfileId(41);
            edit.save(QStringLiteral("sub"), server.url(QStringLiteral("/gone2")).toString(), QStringLiteral("60"), true);
        }
        QTRY_COMPARE_WITH_TIMEOUT(dialogs->dialogs.size(), qsizetype(1), 30000);
        const QString shown = dialogs->dialogs.first();
        const QString tip = Messages::text(QStringLiteral("tip")) + u'|';
        QVERIFY2(shown.startsWith(tip) && shown.size() > tip.size(), qPrintable(shown));
        if (!message.isEmpty())
            QVERIFY2(shown.contains(message), qPrintable(shown));
        QCOMPARE(dialogs->tips, QStringList());
        if (closes >= 0)
            QCOMPARE(saved.size(), closes);
        if (path == u"editUrl") // stored before the download was tried
            QCOMPARE(findById(c.read(state::profilesProvider), 41)->url, server.url(QStringLiteral("/gone2")).toString());
        if (path.startsWith(u"edit") && closes == 0)
            QCOMPARE(findById(c.read(state::profilesProvider), 42)->label, QStringLiteral("local"));
        QTRY_COMPARE(providers.writesSettled(), providers.writesStarted());
    }
};

QV_TEST_MAIN(TstAddProfile)
#include "tst_add_profile.moc"
