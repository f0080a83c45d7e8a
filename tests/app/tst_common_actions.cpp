// The tray-title toggle, the mode cycle, the debounced settings write, the
// theme updates after a frame, the geodata URL, and the sweep of unused
// files over a real database, real files and the stand-in core.
#include "app/state/app_state_providers.h"
#include "app/actions/common_actions.h"
#include "app/state/db_providers.h"
#include "app/state/settings_providers.h"
#include "model/util_jobs.h"
#include "platform/secret_store.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/preferences_store.h"

#include "core_test_support.h"
#include "coro_test.h"
#include "model_print.h"
#include "../ui/scoped_language.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

// These tests run the action classes against a real state container and compare provider values,
// stored settings or files before and after. Time and frames are under the test's control:
// debounced work waits on a timer source advanced by hand, and frame callbacks are collected and
// run later. The sweep tests share one fixture whose database knows some of the files on disk and
// not others. Each of them passes in its own delete function, or an empty one, so the same sweep
// can be seen succeeding, partly refused and without a core.
Q_DECLARE_METATYPE(qv::Mode)

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// QFile::open does not create missing directories, so the parent path is made first. QVERIFY
// returns only from this helper: a failure marks the test as failed, but the caller carries on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// A database with profile 1 and script 2, their providers, and a home
// directory holding their files and left-overs of deleted ones.
struct SweepFixture {
    // Members are destroyed in reverse order, so the providers go before the container and the
    // database they were built on, and the temporary directory is removed last. Keep this order
    // when adding members.
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    state::Container container;
    std::unique_ptr<state::DbProviders> providers;
    std::unique_ptr<AppPaths> paths;
    std::unique_ptr<PreferencesStore> preferences;

    SweepFixture()
    {
        db = std::make_unique<AppDatabase>(dir.filePath("database.sqlite"));
        Profile p;
        p.id = 1;
        p.label = "One";
        p.url = "https://example.com/1";
        p.autoUpdateDuration = std::chrono::hours(24);
        runTask(db->profiles().put(p));
        Script s;
        s.id = 2;
        s.label = "Two";
        s.lastUpdateTime = QDateTime::currentDateTimeUtc();
        runTask(db->scripts().put(s));
        providers = std::make_unique<state::DbProviders>(container, *db);
        paths = std::make_unique<AppPaths>(AppDirs::under(dir.filePath("root")));
        preferences = std::make_unique<PreferencesStore>(dir.filePath("preferences.json"),
                                                         std::make_shared<MemorySecretStore>());
        // Both lists build their names from paths, so the files can only be made once it is set.
        for (const QString &kept : keptFiles())
            touch(kept);
        for (const QString &left : leftOvers())
            touch(left);
    }
    // Ids 1 and 2 match the rows put in the constructor. Profile 1 has two files, its profile and
    // its provider file, and script 2 has one.
    QStringList keptFiles() const
    {
        return {paths->profilePath(1), QDir(paths->providersDirPath()).filePath("1.yaml"), paths->scriptPathOf(2)};
    }
    // Ids 7 and 9 have no row in the database, which is what makes these files unused. The order
    // matters: a test picks the provider file of profile 7 by its index, 1.
    QStringList leftOvers() const
    {
        return {paths->profilePath(7), QDir(paths->providersDirPath()).filePath("7.yaml"), paths->scriptPathOf(9)};
    }
    // The services carry raw pointers into this fixture, so the action must not outlive it.
    // Without a debouncer the pointer stays null, which the sweep tests rely on.
    StoreAction action(StoreAction::DeleteFile deleteFile, Debouncer *debouncer = nullptr)
    {
        StoreAction::Services services;
        services.container = &container;
        services.db = providers.get();
        services.preferences = preferences.get();
        services.paths = paths.get();
        services.deleteFile = std::move(deleteFile);
        services.debouncer = debouncer;
        return StoreAction(std::move(services));
    }
};

// Keeps the order of the input, so comparing the result with the full list proves that every file
// is there, and comparing it with an empty list proves that none is.
QStringList existing(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths)
        if (QFileInfo::exists(p))
            out << p;
    return out;
}

} // namespace

class TestCommonActions : public QObject {
    Q_OBJECT
private slots:
    void cycleMode_data()
    {
        // Mode can be a column type because it is declared as a metatype above, outside any
        // namespace and before this first use.
        QTest::addColumn<Mode>("from");
        QTest::addColumn<Mode>("to");
        QTest::newRow("rule") << Mode::rule << Mode::global;
        QTest::newRow("global") << Mode::global << Mode::direct;
        // The last row closes the ring: three steps from any mode lead back to it.
        QTest::newRow("direct") << Mode::direct << Mode::rule;
    }
    void cycleMode()
    {
        QFETCH(Mode, from);
        QFETCH(Mode, to);
        state::Container c;
        c.updateIfChanged(state::patchClashConfigProvider, [from](PatchClashConfig p) {
            p.mode = from;
            return p;
        });
        CommonAction(c).cycleMode();
        QCOMPARE(c.read(state::patchClashConfigProvider).mode, to);
    }

    void toggleTrayTitle()
    {
        state::Container c;
        // The starting value is read instead of assumed, so the test holds whichever default the
        // settings have.
        const bool start = c.read(state::appSettingProvider).showTrayTitle;
        int stores = 0;
        auto sub = c.listen(state::appSettingProvider, [&](const AppSettingProps &) { ++stores; });
        CommonAction action(c);
        action.toggleShowTrayTitle();
        QCOMPARE(c.read(state::appSettingProvider).showTrayTitle, !start);
        action.toggleShowTrayTitle();
        QCOMPARE(c.read(state::appSettingProvider).showTrayTitle, start);
        // Each toggle notifies once, even though the second one brings back the starting value.
        QCOMPARE(stores, 2);
    }

    void savePreferencesDebounced()
    {
        SweepFixture f;
        ManualTimerSource clock;
        Debouncer debouncer(nullptr, &clock);
        auto action = f.action({}, &debouncer);
        // Ten calls share one pending entry; later calls do not queue writes of their own.
        for (int i = 0; i < 10; ++i)
            action.savePreferencesDebounced();
        QCOMPARE(debouncer.pendingCount(), qsizetype(1));
        // The wait is 600 ms: at 599 nothing is stored yet, and the single millisecond added below
        // sets the write off.
        clock.advance(599ms);
        QVERIFY(!runTask(f.preferences->getConfigMap()));
        // The write carries the settings of the moment it runs.
        f.container.updateIfChanged(state::appSettingProvider, [](AppSettingProps p) {
            p.showTrayTitle = false;
            return p;
        });
        clock.advance(1ms);
        QCOMPARE(debouncer.pendingCount(), qsizetype(0));
        // The pending entry is gone as soon as the timer fires, but the write itself may still be
        // under way, so the stored map is polled for.
        QTRY_VERIFY(runTask(f.preferences->getConfigMap()).has_value());
        QCOMPARE(configFromStoredMap(runTask(f.preferences->getConfigMap())).appSettingProps.showTrayTitle, false);
        QCOMPARE(debouncer.pendingCount(), qsizetype(0));
    }

    // Once the settings are discarded (Clear Data), neither a save already
    // waiting nor one asked for afterwards writes them back.
    void discardedSettingsAreNeverWritten()
    {
        SweepFixture f;
        ManualTimerSource clock;
        Debouncer debouncer(nullptr, &clock);
        auto action = f.action({}, &debouncer);
        action.savePreferencesDebounced();
        action.discardSettings();
        QCOMPARE(debouncer.pendingCount(), qsizetype(0));
        action.savePreferencesDebounced(); // a setting changed on the way out
        QCOMPARE(debouncer.pendingCount(), qsizetype(0));
        // 1000 ms is well past the 600 ms wait, and processing events lets queued work run, so a
        // write that had survived the discard would show up below.
        clock.advance(1000ms);
        QCoreApplication::processEvents();
        QCOMPARE(debouncer.pendingCount(), qsizetype(0));
        QVERIFY(!runTask(f.preferences->getConfigMap()));
    }

    void themeAfterFrame()
    {
        state::Container c;
        std::vector<std::function<void()>> frameJobs;
        // The second argument reports the brightness and the third takes the place of the frame
        // scheduler: it only stores the jobs, so the test decides when the frame ends.
        ThemeAction action(c, [] { return Brightness::light; },
                           [&](std::function<void()> job) { frameJobs.push_back(std::move(job)); });
        // Dark is the opposite of what the action will report, so the later change to light can
        // only come from the frame job.
        c.set(state::systemBrightnessProvider, Brightness::dark);
        action.updateBrightnessAfterFrame();
        action.updateViewSizeAfterFrame(ViewSize{800, 600});
        QCOMPARE(c.read(state::systemBrightnessProvider), Brightness::dark); // not before the frame
        QCOMPARE(frameJobs.size(), size_t(2));
        for (auto &job : frameJobs)
            job();
        QCOMPARE(c.read(state::systemBrightnessProvider), Brightness::light);
        QCOMPARE(c.read(state::viewSizeProvider), (ViewSize{800, 600}));
    }

    void updateGeoUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://cdn.example.com/geoip.dat" << true;
        QTest::newRow("http") << "http://10.0.0.1:8080/geoip.dat" << true;
        QTest::newRow("ftp") << "ftp://mirror.example.com/geoip.dat" << true;
        QTest::newRow("file") << "file:///tmp/geoip.dat" << false;
        // Without a scheme the host name is just part of a relative path; the next row has the
        // scheme but an empty host. Both are refused.
        QTest::newRow("no scheme") << "cdn.example.com/geoip.dat" << false;
        QTest::newRow("https without host") << "https:///geoip.dat" << false;
        QTest::newRow("other scheme") << "gopher://example.com/x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void updateGeoUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        state::Container c;
        const GeoXUrl before = c.read(state::patchClashConfigProvider).geoXUrl;
        GeoResourceAction action(c);
        // Refused rows end here, after checking that the map is untouched; the rest runs for
        // accepted addresses only.
        if (!accepted) {
            QCOMPARE(action.updateGeoUrl(GeoResource::GEOIP, url),
                     Result<void>::error(QString("Invalid url"), QString("invalid_url")));
            QCOMPARE(c.read(state::patchClashConfigProvider).geoXUrl, before);
            return;
        }
        QVERIFY(action.updateGeoUrl(GeoResource::GEOIP, url).isSuccess());
        const GeoXUrl after = c.read(state::patchClashConfigProvider).geoXUrl;
        // Same keys in the same order; only GEOIP changed.
        QCOMPARE(after.keys(), before.keys());
        for (const GeoResource r : before.keys())
            QCOMPARE(after.value(r), r == GeoResource::GEOIP ? url : before.value(r));

        // A resource missing from the map is added at the end.
        c.updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            // ASN is taken out first, because updating a key already in the map would leave it in
            // its place and not show where a new one goes.
            p.geoXUrl.remove(GeoResource::ASN);
            return p;
        });
        QVERIFY(action.updateGeoUrl(GeoResource::ASN, url).isSuccess());
        QCOMPARE(c.read(state::patchClashConfigProvider).geoXUrl.keys().back(), GeoResource::ASN);
    }

    void cleanUnusedFilesThroughTheCore()
    {
        SweepFixture f;
        CoreFixture core;
        // An empty string from coreStart means success; otherwise it would hold the error text.
        QCOMPARE(runTask(core.facade->coreStart()), QString());
        CoreFacade *facade = core.facade.get();
        QStringList asked;
        auto action = f.action([facade, &asked](QString path) {
            asked << path;
            return facade->coreDeleteFile(path);
        });
        QVERIFY(runTask(action.cleanUnusedFiles(), 30s).isSuccess());
        QCOMPARE(existing(f.leftOvers()), QStringList());
        QCOMPARE(existing(f.keptFiles()), f.keptFiles());
        // Two requests for profile 7, its profile and its provider file, and one for script 9.
        QCOMPARE(asked.size(), 3);

        // Nothing left over: the core is asked nothing.
        asked.clear();
        runTask(action.cleanUnusedFiles(), 30s);
        QVERIFY(asked.isEmpty());
    }

    void cleanUnusedFilesReportsTheFirstErrorAfterAll()
    {
        SweepFixture f;
        const QString refused = f.leftOvers().at(1);
        int finished = 0;
        // This lambda is a coroutine, so the path is taken by value and lives in the coroutine's
        // own frame; the captured references need the locals above to outlive the sweep.
        auto action = f.action([&](QString path) -> QCoro::Task<QString> {
            ++finished;
            // The refused path returns before the removal, so its file stays on disk and is the
            // only one left at the end.
            if (path == refused)
                co_return QStringLiteral("permission denied");
            QFile::remove(path);
            co_return QString();
        });
        QCOMPARE(runTask(action.cleanUnusedFiles()),
                 Result<void>::error(QString("permission denied"), QString("delete_failed")));
        // All three deletions were tried, so one refusal does not stop the sweep.
        QCOMPARE(finished, 3);
        QCOMPARE(existing(f.leftOvers()), QStringList{refused});
    }

    // The program's own way to the core, with no core there: the sweep ends
    // with the catalogue's words in the interface's language and deletes
    // nothing.
    void cleanUnusedFilesWithoutTheCore()
    {
        QVERIFY(!CoreFacade::instance());
        SweepFixture f;
        // Russian is set before the sweep runs, since the expected message is the Russian text.
        test::ScopedLanguage russian(QStringLiteral("ru"));
        // An empty delete function leaves the action to its own way of reaching the core.
        auto action = f.action({});
        QCOMPARE(runTask(action.cleanUnusedFiles()),
                 Result<void>::error(QStringLiteral("Ядро недоступно"), QString("delete_failed")));
        QCOMPARE(existing(f.leftOvers()), f.leftOvers());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included at the end,
// after the class definition.
QV_TEST_GUILESS_MAIN(TestCommonActions)
#include "tst_common_actions.moc"
