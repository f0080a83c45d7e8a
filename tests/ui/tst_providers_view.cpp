// The providers view model against the stand-in core: "sync all" refreshes
// every provider, file ones included, and answers the ones that failed as a
// list of their own rows (name and error), not one joined message.
#include "app/actions/proxies_action.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "core/core_facade.h"
#include "storage/daos.h"
#include "model/messages.h"
#include "model/timer_source.h"
#include "net/profile_download.h"
#include "ui/pages/proxies/providers_view_model.h"

#include "../app/recording_dialogs.h"

#include "core_test_support.h"
#include "fake_file_picker.h"
#include "http_test_server.h"
#include "loopback_port.h"
#include "qml_harness.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "test_main.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Exercises ProvidersViewModel directly over a running core and a database, and through
// ProvidersView.qml in a UiHarness. Where the core takes part, the order is fixed: coreStart,
// coreInit, the provider and config files on disk, then coreSetupConfig; what
// coreGetExternalProviders answers is put into providersProvider, from which the model makes its
// rows. The display tests skip the core and put ExternalProvider values there themselves, or emit
// the model's signal by hand. Each test builds its own fixtures, so no state passes between them.
// The coroutine below ends at once and fills coreSetupConfig's second argument.
QCoro::Task<> providersNoFollowUp() { co_return; }


} // namespace

// Qt Test runs every private slot as a test of its own, so a helper placed among them would be run
// as one too.
class TestProvidersView : public QObject {
    Q_OBJECT

private slots:
    // Two remote providers that cannot be reached stand on either side of a working file provider,
    // so the answer shows both that a failure does not stop the rest and that a success adds no
    // row.
    void syncAllListsEachFailure()
    {
        // Locals are destroyed in reverse order: the directory and the core come first here so
        // that they outlive the database, the action and the model built on them below.
        QTemporaryDir dir;
        test::CoreFixture core;
        QCOMPARE(test::runTask(core.facade->coreStart()), QString());
        QVERIFY(test::runTask(core.facade->coreInit(1)));
        // Opening a file for writing does not create its directories, so they have to exist before
        // the open below.
        QDir().mkpath(core.home.filePath("home/providers"));
        QFile local(core.home.filePath("home/providers/local.yaml"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("proxies:\n  - {name: file-node, type: direct}\n");
        // Closing flushes the buffered text; the core reads the file from disk and must find it
        // whole.
        local.close();
        // Nothing listens at the remote providers' address: both fail.
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1/").arg(test::freeLoopbackPort());
        QFile config(core.home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("mode: rule\n"
                                    "proxy-providers:\n"
                                    "  first: {type: http, url: '%1a', path: ./providers/first.yaml}\n"
                                    "  local: {type: file, path: ./providers/local.yaml}\n"
                                    "  second: {type: http, url: '%1b', path: ./providers/second.yaml}\n"
                                    "proxy-groups:\n"
                                    "  - {name: Proxy, type: select, proxies: [DIRECT]}\n"
                                    "rules:\n"
                                    "  - MATCH,Proxy\n")
                         .arg(nowhere)
                         .toUtf8());
        config.close();
        SetupParams params;
        // An empty answer means success: providers that cannot be downloaded must not make the
        // setup itself fail.
        QCOMPARE(test::runTask(core.facade->coreSetupConfig(params, providersNoFollowUp), 20s), QString());

        test::UiHarness ui;
        AppDatabase db(dir.filePath("database.sqlite"));
        state::DbProviders providers(ui.container, db);
        state::ProxiesAction action(ui.container, providers, *core.facade);
        // Nothing else fills this container, so the core's answer is copied in by hand before the
        // model is attached.
        ui.container.set(state::providersProvider, test::runTask(core.facade->coreGetExternalProviders()));
        QCOMPARE(ui.container.read(state::providersProvider).size(), size_t(3));

        ProvidersViewModel model;
        model.attach(&ui.context, &action);
        QCOMPARE(model.proxyProviders().size(), 3);
        // The spy is connected before the sync starts, so no emission is missed. Its wait() counts
        // only signals that arrive while it waits, so the test also requires syncAll to return
        // before it finishes.
        QSignalSpy finished(&model, &ProvidersViewModel::syncAllFinished);
        model.syncAll();
        QVERIFY(finished.wait(30000));
        const QVariantList failures = finished.takeFirst().at(0).toList();
        QStringList names;
        for (const QVariant &row : failures) {
            names << row.toMap().value("label").toString();
            QVERIFY(!row.toMap().value("error").toString().isEmpty());
        }
        // Compared as an ordered list: the failures keep the order of the config, and "local",
        // which succeeded, is absent.
        QCOMPARE(names, (QStringList{"first", "second"}));
        // The busy mark must be cleared on every row, the failed ones included, or a provider
        // would seem to be syncing forever.
        for (const QVariant &entry : model.proxyProviders())
            QVERIFY(!entry.toMap().value("updating").toBool());

        // One provider's sync and a file that is not UTF-8 fail in the "Tip"
        // dialog, the second with the catalogue's text; the list keeps them.
        auto dialogs = std::make_shared<test::RecordingDialogs>();
        ui.global.setDialogs(dialogs);
        model.sync("first");
        QTRY_COMPARE_WITH_TIMEOUT(dialogs->dialogs.size(), qsizetype(1), 30000);
        // Only the title before the bar is compared, because the rest is the error's own wording.
        QVERIFY2(dialogs->dialogs[0].startsWith(Messages::text("tip") + u'|'), qPrintable(dialogs->dialogs[0]));
        QFile latin(dir.filePath("latin1.yaml"));
        QVERIFY(latin.open(QIODevice::WriteOnly));
        // In UTF-8 the byte E9 opens a three-byte sequence, but a comma follows it, so the file
        // cannot be decoded. The comma also ends the C++ hex escape, which would swallow a
        // following hex digit.
        latin.write("proxies:\n  - {name: caf\xe9, type: direct}\n");
        latin.close();
        // The file comes from the program's own picker; without one the
        // dialog says so.
        model.upload("local");
        QTRY_COMPARE(dialogs->dialogs.size(), qsizetype(2));
        QCOMPARE(dialogs->dialogs[1], Messages::text("tip") + u'|' + Messages::text("noFilePicker"));
        test::FakePicker picker;
        FileDialogs files(picker);
        ui.container.setService<FileDialogs>(&files);
        // A cancelled pick has to stay silent: a dialog opened here would take index 2, where the
        // UTF-8 message is expected below.
        model.upload("local"); // nothing picked
        picker.file = PickedFile{QStringLiteral("latin1.yaml"), latin.fileName()};
        model.upload("local");
        QTRY_COMPARE(dialogs->dialogs.size(), qsizetype(3));
        QCOMPARE(dialogs->dialogs[2], Messages::text("tip") + u'|' + Messages::text("notUtf8"));
        // The container was given the address of a local, so the service is withdrawn before that
        // local goes out of scope.
        ui.container.setService<FileDialogs>(nullptr);
        // Every failure above went to a dialog, none to a passing tip, and the refused upload
        // removed no row.
        QCOMPARE(dialogs->tips, QStringList());
        QCOMPARE(model.proxyProviders().size(), 3);
    }

    // The view shows such an answer as one dialog with a row per provider.
    void viewListsTheFailures()
    {
        test::UiHarness ui;
        QQuickItem *view = ui.load(QUrl("qrc:/Quorvel/Pages/Proxies/ProvidersView.qml"));
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        // This is the model the view made for itself, found by its object name; a second model
        // made here would not be connected to the view.
        auto *model = ui.find<ProvidersViewModel>("providersViewModel");
        QVERIFY(model);
        const QVariantList failures{QVariantMap{{"label", "first"}, {"error", "refused"}},
                                    QVariantMap{{"label", "second"}, {"error", "timed out"}}};
        // Signals are public in Qt, so a finished sync can be imitated without a core or a
        // network; only the view's reaction is under test.
        emit model->syncAllFinished(failures);
        QTRY_VERIFY(ui.find("failureList"));
        QTRY_COMPARE(ui.find("failureList")->property("count").toInt(), 2);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A provider whose download the server refused shows that it never
    // loaded, in the view the proxies page opens, and no "just now" time;
    // one that loaded shows its time and entries.
    void refusedProviderShowsItsFailure()
    {
        test::CoreFixture core;
        QCOMPARE(test::runTask(core.facade->coreStart()), QString());
        QVERIFY(test::runTask(core.facade->coreInit(1)));
        // Unlike an address where nothing listens, this server accepts the connection and answers
        // every request with 403, so the download fails on its status.
        test::HttpTestServer refusing([](const test::HttpTestRequest &) { return test::HttpTestReply::status_(403); });
        QVERIFY(refusing.start());
        QDir().mkpath(core.home.filePath("home/providers"));
        QFile local(core.home.filePath("home/providers/local.yaml"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("proxies:\n  - {name: file-node, type: direct}\n");
        local.close();
        QFile config(core.home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("mode: rule\n"
                                    "proxy-providers:\n"
                                    "  refused: {type: http, url: '%1', path: ./providers/refused.yaml}\n"
                                    "  local: {type: file, path: ./providers/local.yaml}\n"
                                    "proxy-groups:\n"
                                    "  - {name: Proxy, type: select, use: [local]}\n"
                                    "rules:\n"
                                    "  - MATCH,Proxy\n")
                         .arg(refusing.url("/sub").toString())
                         .toUtf8());
        config.close();
        SetupParams params;
        // The refused download must not surface as a setup error; it shows only in the provider's
        // own row.
        QCOMPARE(test::runTask(core.facade->coreSetupConfig(params, providersNoFollowUp), 20s), QString());

        test::UiHarness ui;
        ui.container.set(state::providersProvider, test::runTask(core.facade->coreGetExternalProviders()));
        QQuickItem *view = ui.load(QUrl("qrc:/Quorvel/Pages/Proxies/ProvidersView.qml"));
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        auto *model = ui.find<ProvidersViewModel>("providersViewModel");
        QVERIFY(model);
        // Keyed by name, so the checks below do not depend on the order of the rows.
        QMap<QString, QVariantMap> rows;
        for (const QVariant &entry : model->proxyProviders())
            rows.insert(entry.toMap().value("name").toString(), entry.toMap());
        QCOMPARE(rows.size(), 2);
        // The two flags are checked as opposites on both rows: a provider has either a time to
        // show or the mark that it never loaded.
        QVERIFY(!rows["refused"].value("hasTime").toBool());
        QVERIFY(rows["refused"].value("notLoaded").toBool());
        QVERIFY(rows["local"].value("hasTime").toBool());
        QVERIFY(!rows["local"].value("notLoaded").toBool());
        // One line, the refused provider's (this harness shows message keys).
        QTRY_COMPARE(ui.findAll("providerNotLoaded").size(), qsizetype(1));
        QCOMPARE(ui.findAll("providerNotLoaded").first()->property("text").toString(), QStringLiteral("providerNotLoaded"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A provider's action chips wrap as many to a line as fit, 12 apart,
    // their lines 6 apart.
    // A provider's "updated ... ago" moves on with the clock while the
    // view stays open.
    void updateAgeMovesOn()
    {
        // The manual clock is installed before the harness and the view exist, so that they run on
        // it from the start; being declared first, it also outlives them.
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        clock.setNowUtc(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));
        test::UiHarness ui;
        ExternalProvider remote;
        remote.name = QStringLiteral("remote");
        remote.type = QStringLiteral("Proxy");
        remote.vehicleType = QStringLiteral("HTTP");
        remote.count = 2;
        // Three and a half minutes back: 210 s reads as 3 whole minutes, and after the 60 s step
        // 270 s reads as 4. The spare half minute keeps both readings away from a rounding edge.
        remote.updateAt = clock.nowUtc().addSecs(-3 * 60 - 30);
        ui.container.set(state::providersProvider, std::vector<ExternalProvider>{remote});
        QQuickItem *view = ui.load(QUrl("qrc:/Quorvel/Pages/Proxies/ProvidersView.qml"));
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        QQuickItem *age = nullptr;
        // The assignment is repeated at each poll, so the pointer is the item found last, ready
        // for the checks below.
        QTRY_VERIFY((age = ui.find("providerAge")) && age->isVisible());
        QVERIFY2(age->property("text").toString().startsWith(QStringLiteral("3 minutes ago  ·  ")),
                 qPrintable(age->property("text").toString()));
        // The text is checked right after this without polling, so it must change within advance()
        // itself.
        clock.advance(60s);
        QVERIFY2(age->property("text").toString().startsWith(QStringLiteral("4 minutes ago  ·  ")),
                 qPrintable(age->property("text").toString()));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
        // The view is deleted while the harness and the manual clock still exist.
        delete view;
    }

    // Measures the two chips twice: side by side in a wide view, then in one a single unit too
    // narrow for both.
    void chipsWrapInLines()
    {
        test::UiHarness ui;
        ExternalProvider remote;
        remote.name = QStringLiteral("remote");
        remote.type = QStringLiteral("Proxy");
        remote.vehicleType = QStringLiteral("HTTP");
        ui.container.set(state::providersProvider, std::vector<ExternalProvider>{remote});
        QQuickItem *view = ui.load(QUrl("qrc:/Quorvel/Pages/Proxies/ProvidersView.qml"));
        QVERIFY2(view, qPrintable(ui.warningText()));
        view->setSize(QSizeF(800, 600));
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QQuickItem *upload = nullptr;
        QQuickItem *sync = nullptr;
        QTRY_VERIFY((upload = ui.find("uploadChip")) && (sync = ui.find("syncChip")) && sync->isVisible());
        // Boxes are taken in scene coordinates, so items with different parents can be compared.
        const auto box = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
        QTRY_COMPARE(box(sync).left() - box(upload).right(), 12.0);
        QCOMPARE(box(sync).top(), box(upload).top());
        // Too narrow for both on one line.
        QQuickItem *chips = ui.find("providerChips");
        // The inset left of the chips is counted twice, for both sides. With chips 80 and 70 wide
        // and an inset of 32, both need 80 + 70 + 12 + 64 = 226, so the view gets 225 and the
        // second chip must wrap.
        view->setWidth(box(upload).width() + box(sync).width() + 12 + 2 * (chips->mapToScene(QPointF()).x()) - 1);
        QTRY_COMPARE(box(sync).top() - box(upload).bottom(), 6.0);
        // The wrapped chip starts at the left edge of the line, under the first one.
        QCOMPARE(box(sync).left(), box(upload).left());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }
};

// The class with Q_OBJECT lives in a .cpp, so its generated moc code has to be included after it,
// as below.
QV_TEST_MAIN(TestProvidersView)
#include "tst_providers_view.moc"
