// Adding and updating profiles through the application state, against a
// loopback subscription server and the real stand-in core validating what it
// serves; and the process-wide proxy rule following the proxy's state.
#include "core_test_support.h"
#include "fake_file_picker.h"
#include "http_test_server.h"
#include "recording_dialogs.h"

#include "app/startup/profile_wiring.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/l10n/msg.h"
#include "storage/app_paths.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "model_print.h"
#include "qr_test_image.h"

#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// An unclosed list followed by an unclosed mapping, so it cannot be parsed as YAML. The core has
// to refuse it both as a download and as a file.
const QByteArray kBrokenYaml = "proxies: [1, 2\n  name: {";

// Picks a reply by the exact request target. Anything unlisted ends in the 404 at the bottom,
// which is how the tests' "/missing" fails without a branch of its own.
HttpTestReply routes(const HttpTestRequest &r)
{
    // Same body as "/plain", but with the two headers the action reads. The attachment name
    // becomes the label "home.yaml", and the four figures become SubscriptionInfo{1, 2, 3, 4}.
    // They are all different, so two swapped fields would show up in a comparison.
    if (r.target == "/sub")
        return HttpTestReply::ok(kValidYaml, {{"Content-Disposition", "attachment; filename=\"home.yaml\""},
                                              {"Subscription-Userinfo", "upload=1; download=2; total=3; expire=4"}});
    if (r.target == "/plain")
        return HttpTestReply::ok(kValidYaml);
    if (r.target == "/broken")
        return HttpTestReply::ok(kBrokenYaml);
    if (r.target == "/forbidden")
        return HttpTestReply::status_(403);
    return HttpTestReply::status_(404);
}

// A home page with a pushed page and a dialog over it.
class FakeNavigator : public Navigator {
public:
    explicit FakeNavigator(QStringList &events) : m_events(events) {}
    // Starts above 1 so that canPop() is true; popToFirst() sets it to 1, after which canPop()
    // answers false.
    int depth = 3;
    bool canPop() const override { return depth > 1; }
    void popToFirst() override
    {
        m_events << QStringLiteral("pop");
        depth = 1;
    }

private:
    // Refers to the fixture's own list, so a pop lands in the same sequence as the page and
    // loading changes and their order can be compared. The list must outlive the navigator; as a
    // member of the test object it does.
    QStringList &m_events;
};

// Returns a marker instead of empty bytes when the file cannot be opened, so a test can tell "no
// file was written" from "an empty file was written".
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Leaves lastUpdateDate and the label at their defaults. Without a last update the profile counts
// as due in autoUpdatePass, and without a label it takes the name the server sends.
Profile subscription(qint64 id, const QString &url)
{
    Profile p;
    p.id = id;
    p.url = url;
    p.autoUpdateDuration = 24h;
    return p;
}

// Records as RecordingDialogs does, but holds every question until
// `answered` completes.
class HeldDialogs : public RecordingDialogs {
public:
    // Shared between the test, which completes it, and the coroutine suspended on it. Until
    // complete() is called, the action stays in the middle of its question.
    std::shared_ptr<OneShot> answered = std::make_shared<OneShot>();
    // The question is recorded before the wait begins, so a test can watch `dialogs` to learn that
    // the action has reached it. Once released, the answer is a confirmation.
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool) override
    {
        dialogs << title + u'|' + message;
        auto waiting = OneShot::wait(answered);
        co_await std::move(waiting);
        co_return true;
    }
};

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each data row. The core, the
// server and the paths are shared by the whole run, while the container, database and services are
// made anew for each row. init() does not open the database: a test calls build() for that, with
// the profiles it wants stored beforehand.
class TestProfilesAction : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreFixture> m_core;
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<AppPaths> m_paths;

    // Per test.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GlobalState> m_global;
    std::shared_ptr<RecordingDialogs> m_dialogs;
    // Filled from three places: FakeNavigator and the two listeners that init() registers. The
    // tests compare its first three entries to check that the page moves before loading begins.
    QStringList m_events; // navigator, page and loading changes in order
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<state::DbProviders> m_providers;
    std::unique_ptr<ProfileServices> m_services;
    // The listeners capture `this` and belong to the container, so cleanup() drops them before it
    // destroys m_global.
    std::vector<state::Subscription> m_subs;
    // Tests fill in `file` or `image` after build() has handed the picker to the file dialogs, so
    // the dialogs have to see values set later. An unset member stands for a cancelled pick.
    FakePicker m_picker;
    int m_applies = 0;
    int m_stops = 0;
    // init() does not empty this list, so a test that compares it clears it first, just before the
    // delete it is about.
    QStringList m_cleanup; // the steps of a delete after the database's, in order

    state::Container &c() { return m_global->container(); }
    // The _data functions use this too. Qt Test calls them after initTestCase() but before init(),
    // so they may rely on the server but not on the per-test members.
    QString url(const QString &path) const { return m_server->url(path).toString(); }
    ProfilesAction &action() { return m_services->profilesAction(); }
    // Database writes finish in the background. This runs the event loop until as many have
    // settled as were started, and a refused write counts as settled too. QTRY_COMPARE returns
    // from this function on a timeout, so the failure is recorded here while the calling test
    // carries on.
    void settle() { QTRY_COMPARE(m_providers->writesSettled(), m_providers->writesStarted()); }
    // Reads the rows from the database rather than the in-memory list. The list runs ahead of the
    // database, so call settle() first or the rows may still be the old ones.
    std::vector<Profile> stored() { return runTask(m_db->profiles().all().get()); }

    // The services over a database that already holds `seed`.
    void build(const std::vector<Profile> &seed = {}, std::chrono::milliseconds interval = kAutoUpdateInterval)
    {
        // The file lies in the test's own temporary directory, so the database begins with no rows
        // from earlier tests.
        m_db = std::make_unique<AppDatabase>(m_dir->filePath(QStringLiteral("database.sqlite")));
        // Seeds go straight through the database, before the providers exist. They are therefore
        // not counted in writesStarted(), which setSelectedProxy expects to be 0 after build().
        for (const Profile &p : seed)
            runTask(m_db->profiles().put(p));
        m_providers = std::make_unique<state::DbProviders>(c(), *m_db);
        // The first load of the stored list lands later; waiting for it keeps
        // a late empty load from briefly replacing what a case adds.
        QTRY_VERIFY(c().read(state::profilesStreamProvider).hasValue());
        QTRY_COMPARE(c().read(state::profilesProvider).size(), seed.size());
        // The interval is how often the automatic update job looks for due profiles. The default
        // is the program's own; autoUpdatePass hands in 20 ms so that a pass comes round quickly.
        m_services = std::make_unique<ProfileServices>(*m_global, *m_providers,
                                                       profileFiles(*m_paths, *m_core->facade), interval);
        // Replaces applying a profile with a counter, so a test can tell whether an update asked
        // for the current profile to be applied again.
        m_services->setApplyProfile([this] { ++m_applies; });
        m_services->profilesAction().setFileDialogs(std::make_shared<FileDialogs>(m_picker));
        ProfileRemovalHooks removal;
        // The hooks keep plain pointers to the paths and the core facade. That holds because
        // cleanup() destroys the services, and the hooks with them, long before cleanupTestCase()
        // lets go of the core.
        AppPaths *paths = m_paths.get();
        removal.profilePath = [paths](qint64 id) { return paths->profilePath(id); };
        removal.providersDir = [paths](qint64 id) { return paths->providersDirPath() + u'/' + QString::number(id); };
        CoreFacade *facade = m_core->facade.get();
        // Calls the real core, but notes the step only after its answer has arrived. Its place
        // relative to "proxy stopped" then shows whether the stop waited for the core.
        removal.coreDeleteFile = [this, facade](QString path) -> QCoro::Task<QString> {
            auto deleting = facade->coreDeleteFile(std::move(path));
            QString error = co_await std::move(deleting);
            m_cleanup << QStringLiteral("providers deleted");
            co_return error;
        };
        // Stands in for stopping the proxy: it counts the call, notes the step and succeeds
        // without waiting for anything.
        removal.stopProxy = [this]() -> QCoro::Task<Result<void>> {
            ++m_stops;
            m_cleanup << QStringLiteral("proxy stopped");
            co_return Result<void>::success();
        };
        m_services->profilesAction().setRemovalHooks(std::move(removal));
    }
    // A file profile whose configuration is on disk.
    Profile fileProfile(qint64 id)
    {
        // Sets no URL, which is what makes it a file profile that updates pass over. It writes the
        // configuration but not the database row; the caller passes the returned profile to
        // build() for that.
        Profile p;
        p.id = id;
        // init() removes the whole profiles directory, so it has to be made again before a file
        // can be opened in it.
        QDir().mkpath(m_paths->profilesDirPath());
        QFile f(m_paths->profilePath(id));
        if (f.open(QIODevice::WriteOnly))
            f.write(kValidYaml);
        return p;
    }

private slots:
    void initTestCase()
    {
        m_core = std::make_unique<CoreFixture>();
        // coreStart() answers with an error text, so an empty string means the core is up. Later
        // tests need it to validate what they download or pick.
        QCOMPARE(runTask(m_core->facade->coreStart(), 30s), QString());
        m_server = std::make_unique<HttpTestServer>(&routes);
        QVERIFY(m_server->start());
        // Placed under the home directory of the core fixture, so m_core has to exist first. The
        // profile files of all tests therefore share one directory.
        m_paths = std::make_unique<AppPaths>(AppDirs::under(m_core->home.path()));
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_core.reset();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // That directory outlives a single test and the tests reuse small ids such as 1, 2 and 5.
        // A file left by an earlier test would make the "<missing>" and exists() checks
        // meaningless.
        QDir(m_paths->profilesDirPath()).removeRecursively();
        m_events.clear();
        m_applies = 0;
        m_stops = 0;
        m_picker.file.reset();
        m_picker.image.reset();
        m_global = std::make_unique<GlobalState>();
        m_global->initApp(14, Config{});
        m_dialogs = std::make_shared<RecordingDialogs>();
        m_global->setDialogs(m_dialogs);
        m_global->setNavigator(std::make_shared<FakeNavigator>(m_events));
        // Registered before build(), so nothing the action does to the page or the loading flag is
        // missed. Any page other than the profiles page is recorded as "page:other".
        m_subs.push_back(c().listen(state::currentPageLabelProvider, [this](const PageLabel &page) {
            m_events << (page == PageLabel::profiles ? QStringLiteral("page:profiles") : QStringLiteral("page:other"));
        }));
        m_subs.push_back(c().listen(state::loadingProvider(LoadingTag::profiles), [this](const bool &on) {
            m_events << (on ? QStringLiteral("loading:on") : QStringLiteral("loading:off"));
        }));
    }
    void cleanup()
    {
        // Lets writes in progress finish while the database is still open. m_providers is null
        // when a test ended before build() made it.
        if (m_providers)
            settle();
        // Taken down from users to used: the services refer to the providers and the global state,
        // and the providers to the container and the database. The directory goes last, once the
        // database file in it is closed. The services may already be gone, as in
        // saveEndedWithItsActionIsNotASuccess; resetting them again does nothing.
        m_subs.clear();
        m_services.reset();
        m_providers.reset();
        m_db.reset();
        m_global.reset();
        m_dir.reset();
    }

    // The first profile added becomes current; a second one leaves the
    // current one alone.
    void addFromUrl()
    {
        build();
        runTask(action().addProfileFromUrl(url("/sub")), 60s);
        // Compares just the first three events, because "loading:off" may or may not have followed
        // by the time the task is done. The wait at the end of the test covers that one.
        QCOMPARE(m_events.mid(0, 3), (QStringList{"pop", "page:profiles", "loading:on"}));
        QCOMPARE(m_dialogs->dialogs, QStringList());
        const auto first = c().read(state::profilesProvider);
        QCOMPARE(first.size(), size_t(1));
        QCOMPARE(first[0].label, QString("home.yaml"));
        QCOMPARE(first[0].url, url("/sub"));
        QCOMPARE(first[0].subscriptionInfo, std::optional<SubscriptionInfo>(SubscriptionInfo{1, 2, 3, 4}));
        QVERIFY(first[0].lastUpdateDate);
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(first[0].id));
        QCOMPARE(readAll(m_paths->profilePath(first[0].id)), kValidYaml);

        runTask(action().addProfileFromUrl(url("/plain")), 60s);
        // The list follows the database once both writes have landed.
        settle();
        QTRY_COMPARE(c().read(state::profilesProvider).size(), size_t(2));
        const auto both = c().read(state::profilesProvider);
        QCOMPARE(both.size(), size_t(2));
        // The order of the list is not assumed: the second profile is whichever one does not have
        // the first one's id.
        const auto &plain = both[0].id == first[0].id ? both[1] : both[0];
        QCOMPARE(plain.label, QString::number(plain.id)); // no name given or sent
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(first[0].id));
        settle();
        QCOMPARE(stored().size(), size_t(2));
        QTRY_COMPARE(m_events.last(), QString("loading:off"));
    }

    void addFromQrImage_data()
    {
        QTest::addColumn<QString>("content"); // empty: no image picked
        QTest::addColumn<bool>("added");
        QTest::addColumn<int>("shown");
        QTest::newRow("subscription address") << url("/sub") << true << 0;
        QTest::newRow("plain text") << QString("just some words") << false << 1;
        QTest::newRow("no image") << QString() << false << 0;
    }
    // The address in the image is downloaded like a typed one; anything else
    // is shown once and adds nothing.
    void addFromQrImage()
    {
        QFETCH(QString, content);
        QFETCH(bool, added);
        QFETCH(int, shown);
        build();
        // Leaving the image unset, as init() did, plays the user closing the picker. Otherwise the
        // text is drawn as a QR code into a PNG in the temporary directory.
        if (!content.isEmpty())
            m_picker.image = writeQrPng(m_dir->path(), content.toStdString());
        const Result<Profile> result = runTask(action().addProfileFromQrImage(), 60s);
        // A cancelled pick is expected to be a success as well: nothing is shown and nothing is
        // added. A successful result therefore does not prove that a profile exists.
        QCOMPARE(result.isSuccess(), shown == 0);
        // The message may come as a tip or as a dialog, so the two are counted together.
        QCOMPARE(m_dialogs->tips.size() + m_dialogs->dialogs.size(), qsizetype(shown));
        if (shown)
            QVERIFY((m_dialogs->tips + m_dialogs->dialogs).join("").contains(Messages::text("pleaseUploadValidQrcode")));
        QCOMPARE(c().read(state::profilesProvider).size(), size_t(added ? 1 : 0));
        if (added)
            QCOMPARE(c().read(state::profilesProvider)[0].url, url("/sub"));
    }

    // Deleting the current profile hands "current" to the first one left and
    // takes the file with it; deleting the last one stops the proxy.
    void deleteCurrentProfile()
    {
        // The arguments are evaluated before build() runs, so both configuration files are on disk
        // before the services start.
        build({fileProfile(1), fileProfile(2)});
        c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
        QVERIFY(runTask(action().deleteProfile(1), 30s).isSuccess());
        QCOMPARE(c().read(state::profilesProvider).size(), size_t(1));
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(2));
        QVERIFY(!QFileInfo::exists(m_paths->profilePath(1)));
        QVERIFY(QFileInfo::exists(m_paths->profilePath(2)));
        settle();
        QCOMPARE(stored().size(), size_t(1));
        // Profile 2 is still there and has become current, so the proxy keeps running.
        QCOMPARE(m_stops, 0);

        // The last one: the proxy stops while the core is still removing
        // the providers, not after its answer.
        m_cleanup.clear();
        QVERIFY(runTask(action().deleteProfile(2), 30s).isSuccess());
        QVERIFY(c().read(state::profilesProvider).empty());
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>());
        QCOMPARE(m_stops, 1);
        QCOMPARE(m_cleanup, (QStringList{QStringLiteral("proxy stopped"), QStringLiteral("providers deleted")}));
        settle();
        QCOMPARE(stored().size(), size_t(0));
    }

    // The list drops the profile before the database has; a removal the
    // database refuses brings the profile back and says why, and leaves its
    // file, its providers and the current profile as they were.
    void deleteRefused()
    {
        build({fileProfile(1), fileProfile(2)});
        c().set(state::currentProfileIdProvider, std::optional<qint64>(1));
        {
            // A second connection to the same file adds a trigger that aborts any delete from the
            // profiles table. Triggers are part of the database file, so the application's own
            // connection meets it too. The block matters: the query and connection objects must be
            // gone before removeDatabase(), or Qt complains that the connection is still in use.
            QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
            side.setDatabaseName(m_dir->filePath(QStringLiteral("database.sqlite")));
            QVERIFY(side.open());
            QSqlQuery q(side);
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON profiles "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
            side.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
        QSignalSpy refused(m_providers.get(), &state::DbProviders::writeFailed);
        m_cleanup.clear();
        // Keeps the started task instead of running it to its end, so the next line can see the
        // list already one shorter while the database has not yet answered.
        auto deleting = action().deleteProfile(1);
        QCOMPARE(c().read(state::profilesProvider).size(), size_t(1));
        const Result<void> deleted = runTask(std::move(deleting), 30s);
        QVERIFY(!deleted.isSuccess());
        QCOMPARE(deleted.code, QStringLiteral("write_refused"));
        // fileProfile() sets no label, so the message names the profile by its id.
        QCOMPARE(deleted.message, msg::profileNotDeleted(QStringLiteral("1")));
        settle();
        QCOMPARE(refused.size(), 1);
        // The trigger's own text has to come through in the signal, which shows that the write
        // failed for this reason and not for some other.
        QVERIFY2(refused[0][0].toString().contains("refused"), qPrintable(refused[0][0].toString()));
        QCOMPARE(c().read(state::profilesProvider).size(), size_t(2));
        QCOMPARE(stored().size(), size_t(2));
        QVERIFY(QFileInfo::exists(m_paths->profilePath(1)));
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(1));
        // Neither the providers' removal nor the proxy stop was reached: those steps come after
        // the database has agreed.
        QVERIFY(m_cleanup.isEmpty());
        QCOMPARE(m_stops, 0);
    }

    // Every URL profile is updated at once; a failing one is reported by its
    // name and does not hold up the others; file profiles are left alone.
    void updateAllWithOneFailure()
    {
        Profile good = subscription(1, url("/sub"));
        // The download itself succeeds with status 200; it is the core that turns the content
        // down.
        Profile bad = subscription(2, url("/broken"));
        bad.label = QStringLiteral("Broken");
        build({good, bad, fileProfile(3)});
        QList<qint64> flagged;
        std::vector<state::Subscription> watching;
        // Listens to the updating flag of each profile and notes the ids for which it turns on.
        // The file profile is watched too, so an update of it would be noticed.
        for (qint64 id : {1, 2, 3})
            watching.push_back(c().listen(state::isUpdatingProvider(profileUpdatingKey(id)), [&flagged, id](const bool &on) {
                if (on)
                    flagged << id;
            }));
        const auto failures = runTask(action().updateAllProfiles(c().read(state::profilesProvider)), 60s);
        QCOMPARE(failures.size(), size_t(1));
        QCOMPARE(failures[0].label, QString("Broken"));
        QVERIFY(!failures[0].error.isEmpty());
        // The updates run side by side, so the order in which their flags turn on is not fixed.
        std::sort(flagged.begin(), flagged.end());
        QCOMPARE(flagged, (QList<qint64>{1, 2}));
        QCOMPARE(findById(c().read(state::profilesProvider), 1)->label, QString("home.yaml"));
        // The flag has to go off after a failure as well, or the profile would look busy for good.
        QVERIFY(!c().read(state::isUpdatingProvider(profileUpdatingKey(2))));
    }

    void saveEdits_data()
    {
        QTest::addColumn<QString>("newUrl");
        QTest::addColumn<QByteArray>("bytes"); // null: no new file
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("editsStored");
        QTest::newRow("name and a bad interval") << url("/sub") << QByteArray() << true << true;
        // The result is a failure because of the 404, yet the edits are expected to be stored:
        // they are kept before the download is tried.
        QTest::newRow("new url that fails") << url("/missing") << QByteArray() << false << true;
        QTest::newRow("new file accepted") << url("/sub") << kValidYaml << true << true;
        // Here the core refuses the file first, so neither the new label nor the new file is kept.
        QTest::newRow("new file refused") << url("/sub") << kBrokenYaml << false << false;
    }
    // The edits survive a failed download; a refused file stores nothing; an
    // interval that is not a number keeps the stored one.
    void saveEdits()
    {
        QFETCH(QString, newUrl);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, succeeds);
        QFETCH(bool, editsStored);
        Profile original = subscription(5, url("/sub"));
        original.label = QStringLiteral("Old");
        build({original});
        ProfileEdits edits;
        edits.label = QStringLiteral("New");
        edits.url = newUrl;
        // "12x" is not a number, so the stored 24 hours must still be there afterwards.
        edits.intervalMinutes = QStringLiteral("12x");
        edits.autoUpdate = true;
        // A null array means no file was chosen. isNull() is the test rather than isEmpty(),
        // because an empty file would still be a file.
        const std::optional<QByteArray> pending = bytes.isNull() ? std::nullopt : std::optional<QByteArray>(bytes);
        const Result<void> result = runTask(action().saveEditedProfile(original, edits, pending), 60s);
        QCOMPARE(result.isSuccess(), succeeds);
        settle();
        const Profile stored = *findById(c().read(state::profilesProvider), 5);
        QCOMPARE(stored.url, editsStored ? newUrl : original.url);
        QCOMPARE(stored.autoUpdateDuration, original.autoUpdateDuration);
        if (editsStored && newUrl == url("/missing"))
            QCOMPARE(stored.label, QString("New"));
        if (!editsStored)
            QCOMPARE(stored.label, QString("Old"));
        if (!bytes.isNull() && succeeds) {
            QVERIFY(!stored.autoUpdate); // the question was confirmed
            QCOMPARE(readAll(m_paths->profilePath(5)), kValidYaml);
        }
    }

    // A save whose action ends (the program closes) while the user is
    // still asked about the automatic update stores nothing and says so.
    void saveEndedWithItsActionIsNotASuccess()
    {
        Profile original = subscription(5, url("/sub"));
        original.label = QStringLiteral("Old");
        build({original});
        auto held = std::make_shared<HeldDialogs>();
        m_global->setDialogs(held);
        ProfileEdits edits;
        edits.label = QStringLiteral("New");
        edits.url = original.url;
        edits.intervalMinutes = QStringLiteral("60");
        edits.autoUpdate = true;
        // A new file together with automatic update turned on is what makes the action ask its
        // question. The save starts here and stops at that question.
        auto saving = action().saveEditedProfile(original, edits, std::optional<QByteArray>(kValidYaml));
        QTRY_COMPARE(held->dialogs.size(), qsizetype(1));
        // The order is the point of the test. The question is on record, then the services and
        // their action are destroyed, and only then is the answer given. Answering first would let
        // the save go through as usual.
        m_services.reset();
        held->answered->complete();
        // The test owns the task, so its result can still be read after the action is gone.
        const Result<void> result = runTask(std::move(saving), 30s);
        QVERIFY(!result.isSuccess());
        QCOMPARE(result.message, msg::profileNotSaved(QStringLiteral("Old")));
        settle();
        QCOMPARE(findById(c().read(state::profilesProvider), 5)->label, QStringLiteral("Old"));
        // The seeded profile never had a file, so the marker shows that the accepted bytes were
        // not written either.
        QCOMPARE(readAll(m_paths->profilePath(5)), QByteArray("<missing>"));
    }

    void failedDownload_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message"); // empty: the core's own text
        // A refusal says what the server answered, not that the network failed.
        QTest::newRow("not found") << url("/missing") << Messages::format("serverAnsweredStatus", {"404"});
        QTest::newRow("forbidden") << url("/forbidden") << Messages::format("serverAnsweredStatus", {"403"});
        // Nothing is expected to listen on this loopback port, so the connection is refused at
        // once and no HTTP status arrives.
        QTest::newRow("refused") << QString("http://127.0.0.1:1/sub")
                                 << Messages::format("serverRefusedConnection", {"127.0.0.1:1"});
        QTest::newRow("rejected by the core") << url("/broken") << QString();
    }
    void failedDownload()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        build();
        runTask(action().addProfileFromUrl(target), 60s);
        QTRY_COMPARE(m_dialogs->dialogs.size(), qsizetype(1));
        const QString shown = m_dialogs->dialogs[0];
        // A recorded dialog is its title and its message joined by '|', so the part before the bar
        // is the title.
        QVERIFY2(shown.startsWith("Add Profile|"), qPrintable(shown));
        // The core's wording is not fixed here. It is enough that some text follows the title and
        // that it is not the general network message.
        if (message.isEmpty()) {
            QVERIFY(shown.size() > QString("Add Profile|").size());
            QVERIFY(!shown.contains(Messages::text("networkException")));
        } else {
            QCOMPARE(shown, "Add Profile|" + message);
        }
        QVERIFY(c().read(state::profilesProvider).empty());
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>());
        QCOMPARE(stored().size(), size_t(0));
        // A failed add must leave no file behind either, including the rejected one, whose content
        // had already been downloaded.
        QVERIFY(QDir(m_paths->profilesDirPath()).entryList(QDir::Files).isEmpty());
    }

    void addFromFile_data()
    {
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QByteArray>("content"); // null: the file is missing
        QTest::addColumn<bool>("expectStored");
        QTest::addColumn<int>("tips");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QString>("shown"); // what the dialog says, in part
        QTest::newRow("config.yaml") << true << kValidYaml << true << 0 << 0 << QString();
        QTest::newRow("cancelled") << false << QByteArray() << false << 0 << 0 << QString();
        // Differs from the cancelled row only in `picked`: the picker returns a path, but the test
        // never creates a file there.
        QTest::newRow("unreadable") << true << QByteArray() << false << 0 << 1 << QString(); // the Tip dialog
        QTest::newRow("rejected by the core") << true << kBrokenYaml << false << 0 << 1 << QString();
        // A picture picked in place of a profile: the core names the byte
        // that is no text, and the file is not taken.
        QTest::newRow("a picture") << true << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false << 0 << 1
                                   << "line 1, column 1: byte 0x89 is not UTF-8 text: the file is not a YAML configuration";
    }
    void addFromFile()
    {
        QFETCH(bool, picked);
        QFETCH(QByteArray, content);
        QFETCH(bool, expectStored);
        QFETCH(int, tips);
        QFETCH(int, dialogs);
        QFETCH(QString, shown);
        build();
        // The "picked" folder is made only when there is content, so in the unreadable row the
        // path leads nowhere.
        const QString path = m_dir->filePath(QStringLiteral("picked/config.yaml"));
        if (!content.isNull()) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        if (picked)
            m_picker.file = PickedFile{QStringLiteral("config.yaml"), path};

        runTask(action().addProfileFromFile(), 60s);
        QTRY_COMPARE(m_dialogs->dialogs.size(), qsizetype(dialogs));
        if (!shown.isEmpty())
            QVERIFY2(m_dialogs->dialogs.first().contains(shown), qPrintable(m_dialogs->dialogs.first()));
        QCOMPARE(m_dialogs->tips.size(), qsizetype(tips));
        const auto list = c().read(state::profilesProvider);
        QCOMPARE(list.size(), size_t(expectStored ? 1 : 0));
        // False for the cancelled and the unreadable rows, true for the two that the core refuses.
        // The page therefore moves before the core has judged the file.
        const bool reachedPicker = picked && !content.isNull();
        // Nothing moves until a file was picked and read.
        const QStringList moved = reachedPicker ? QStringList{"pop", "page:profiles", "loading:on"} : QStringList();
        QCOMPARE(m_events.mid(0, 3), moved);
        if (!expectStored)
            return;
        const Profile &p = list[0];
        QCOMPARE(p.label, QString("config.yaml"));
        // The empty URL marks the profile as one from a file, which updates leave alone.
        QCOMPARE(p.url, QString());
        QVERIFY(p.autoUpdate);
        QCOMPARE(p.autoUpdateDuration, Duration(std::chrono::hours(24)));
        QVERIFY(p.lastUpdateDate);
        QCOMPARE(c().read(state::currentProfileIdProvider), std::optional<qint64>(p.id));
        QCOMPARE(readAll(m_paths->profilePath(p.id)), kValidYaml);
        settle();
        QCOMPARE(stored().size(), size_t(1));
    }

    void setSelectedProxy()
    {
        build({subscription(5, url("/sub"))});
        action().setSelectedProxy("G", "a"); // no current profile
        // Without a current profile there is nothing to record the choice in, so no write may even
        // start.
        QCOMPARE(m_providers->writesStarted(), quint64(0));

        c().set(state::currentProfileIdProvider, std::optional<qint64>(5));
        action().setSelectedProxy("G", "a");
        action().setSelectedProxy("G", "a"); // already recorded: no second write
        // The counter goes up when a write starts, so it can be checked without settling: two
        // equal calls, one write.
        QCOMPARE(m_providers->writesStarted(), quint64(1));
        settle();
        action().setSelectedProxy("H", "b");
        // Read before settle(): the list shows the choice at once, and the database follows.
        QCOMPARE(c().read(state::profilesProvider)[0].selectedMap.value("H"), QString("b"));
        QCOMPARE(m_providers->writesStarted(), quint64(2));
        settle();
        const auto rows = stored();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].selectedMap, (OrderedMap<QString, QString>{{"G", "a"}, {"H", "b"}}));
    }

    // An update writes the new file, stores the new label, figures and time,
    // shows its progress and applies the current profile again.
    void updateThroughWiring()
    {
        build({subscription(7, url("/sub"))});
        // Being current is what leads to the one apply counted below. In autoUpdatePass no profile
        // is current and the count stays 0.
        c().set(state::currentProfileIdProvider, std::optional<qint64>(7));
        QList<bool> updating;
        state::Subscription watching = c().listen(state::isUpdatingProvider(profileUpdatingKey(7)),
                                                  [&updating](const bool &on) { updating << on; });

        runTask(action().updateProfile(c().read(state::profilesProvider)[0], true), 60s);
        // Holds changes only; listening does not report the value the flag already had, or the
        // list would begin with false.
        QCOMPARE(updating, (QList<bool>{true, false}));
        QCOMPARE(m_applies, 1);
        QCOMPARE(readAll(m_paths->profilePath(7)), kValidYaml);
        settle();
        const auto rows = stored();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].label, QString("home.yaml"));
        QVERIFY(rows[0].lastUpdateDate);
        QCOMPARE(rows[0].subscriptionInfo, std::optional<SubscriptionInfo>(SubscriptionInfo{1, 2, 3, 4}));
    }

    // What the user changes while an update downloads (the override mode
    // chosen on the override page) is kept: the update stores its figures
    // into the profile as it is then, in memory and in the database; a
    // profile deleted meanwhile is not brought back.
    void updateKeepsChangesMadeMeanwhile_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("override mode changed") << false;
        QTest::newRow("profile deleted") << true;
    }
    void updateKeepsChangesMadeMeanwhile()
    {
        QFETCH(bool, deleted);
        build({subscription(8, url("/sub"))});
        settle();
        // Started: the download is under way when the user acts.
        QCoro::Task<Result<void>> updating = action().updateProfile(c().read(state::profilesProvider)[0], true);
        if (deleted) {
            // Goes through the state directly and not through deleteProfile(), so no removal hook
            // runs. A file found for id 8 at the end could only have come from the update.
            state::Profiles(*m_providers).remove(8);
        } else {
            state::Profiles(*m_providers).updateById(8, [](const Profile &p) {
                Profile next = p;
                next.overwriteType = OverwriteType::custom;
                next.scriptId = 12;
                return next;
            });
        }
        // An update whose profile has vanished still ends as a success; it just has nowhere to
        // store its result.
        QVERIFY(runTask(std::move(updating), 60s).isSuccess());
        settle();
        const std::vector<Profile> shown = c().read(state::profilesProvider);
        const std::vector<Profile> rows = stored();
        if (deleted) {
            QVERIFY(shown.empty());
            QVERIFY(rows.empty());
            QVERIFY(!QFile::exists(m_paths->profilePath(8)));
            return;
        }
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(rows.size(), size_t(1));
        // The same checks run on the in-memory profile and on its row: the user's mode and script
        // must stand beside the figures from the download.
        for (const Profile &p : {shown[0], rows[0]}) {
            QCOMPARE(p.overwriteType, OverwriteType::custom);
            QCOMPARE(p.scriptId, std::optional<qint64>(12));
            QCOMPARE(p.subscriptionInfo, std::optional<SubscriptionInfo>(SubscriptionInfo{1, 2, 3, 4}));
            QVERIFY(p.lastUpdateDate);
        }
    }

    // The job started from the services updates only what is due.
    void autoUpdatePass()
    {
        Profile due = subscription(1, url("/sub"));
        Profile fresh = subscription(2, url("/sub"));
        // Updated just now with an interval of 24 hours, so its next update is a day away.
        fresh.lastUpdateDate = QDateTime::currentDateTime();
        // Has an interval and no last update, as the due profile does, but no URL to download
        // from.
        Profile file = subscription(3, QString());
        build({due, fresh, file}, 20ms);
        // Set up before the job starts, so a pass that finishes early is not missed.
        QSignalSpy passes(&m_services->autoUpdateJob(), &ProfileAutoUpdateJob::passFinished);
        m_services->startAutoUpdate();
        QVERIFY(passes.wait(30000));
        // With 20 ms between passes another would soon follow, so the job is stopped before the
        // results are read.
        m_services->stopAutoUpdate();
        settle();
        QCOMPARE(readAll(m_paths->profilePath(1)), kValidYaml);
        QCOMPARE(readAll(m_paths->profilePath(2)), QByteArray("<missing>"));
        for (const Profile &p : stored()) {
            if (p.id == 1)
                QCOMPARE(p.subscriptionInfo, std::optional<SubscriptionInfo>(SubscriptionInfo{1, 2, 3, 4}));
            else
                QCOMPARE(p.subscriptionInfo, std::optional<SubscriptionInfo>());
        }
        QCOMPARE(m_applies, 0); // none of them is current
    }

    void proxyRule_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("suspended");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("rule");
        QTest::newRow("stopped") << false << false << QString("http://example.com/x") << QString("DIRECT");
        QTest::newRow("running") << true << false << QString("http://example.com/x") << QString("PROXY localhost:7999");
        QTest::newRow("running, localhost") << true << false << QString("http://localhost:9090") << QString("PROXY localhost:7999");
        QTest::newRow("running, 127.0.0.1") << true << false << QString("http://127.0.0.1:9090") << QString("DIRECT");
        QTest::newRow("suspended") << true << true << QString("http://example.com/x") << QString("DIRECT");
    }
    void proxyRule()
    {
        QFETCH(bool, running);
        QFETCH(bool, suspended);
        QFETCH(QString, url);
        QFETCH(QString, rule);
        build();
        c().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.mixedPort = 7999;
            return p;
        });
        // Suspension comes from the network name: "cafe" is on the excluded list, and the
        // suspended row also makes it the current network. A start time in runTimeProvider is what
        // counts as running.
        c().set(state::excludeSSIDsProvider, std::vector<QString>{"cafe"});
        c().set(state::runTimeProvider, running ? std::optional<qint64>(1) : std::nullopt);
        c().set(state::currentSSIDProvider, suspended ? std::optional<QString>("cafe") : std::nullopt);
        const ProxyRunState now = m_services->httpOverrides().current();
        QCOMPARE(proxyRuleFor(QUrl(url), now.isStart, now.mixedPort, now.suspended), rule);
        // The rule is checked a second time through Qt's own proxy lookup, so the text and what Qt
        // is told cannot drift apart. The unique_ptr takes over the factory it is given.
        std::unique_ptr<QNetworkProxyFactory> factory(ProxyHttpOverrides::clientFactory());
        const QList<QNetworkProxy> proxies = factory->queryProxy(QNetworkProxyQuery(QUrl(url)));
        QCOMPARE(proxies.size(), qsizetype(1));
        QCOMPARE(proxies[0].type(), rule == "DIRECT" ? QNetworkProxy::NoProxy : QNetworkProxy::HttpProxy);
        if (rule != "DIRECT")
            QCOMPARE(proxies[0].port(), quint16(7999));
    }

    // The download client really goes through the mixed port once the proxy
    // runs, and directly again once it stops.
    void downloadsFollowTheProxy()
    {
        build();
        // A plain HTTP server plays the proxy. It answers any request itself and forwards nothing,
        // so a request counted here never reaches m_server.
        HttpTestServer mixedPort([](const HttpTestRequest &) { return HttpTestReply::ok(kValidYaml); });
        QVERIFY(mixedPort.start());
        c().updateIfChanged(state::patchClashConfigProvider, [&](PatchClashConfig p) {
            p.mixedPort = mixedPort.serverPort();
            return p;
        });
        const QUrl target(QStringLiteral("http://localhost:%1/plain").arg(m_server->serverPort()));
        HttpClient &client = m_services->downloadClient();

        c().set(state::runTimeProvider, std::optional<qint64>(1));
        (void)runTask(client.get(target), 30s);
        QCOMPARE(mixedPort.requests.size(), qsizetype(1));
        // A client sends a proxy the whole URL in the request line, where a server asked directly
        // gets just the path. This line and the "/plain" comparison at the end tell the two routes
        // apart.
        QCOMPARE(mixedPort.requests[0].target, target.toEncoded());
        QVERIFY(mixedPort.requests[0].header("User-Agent").startsWith("Quorvel/v"));

        c().set(state::runTimeProvider, std::optional<qint64>());
        // The server is shared by the whole run and already holds earlier requests, so the test
        // looks for an increase of one rather than a fixed count.
        const qsizetype direct = m_server->requests.size();
        (void)runTask(client.get(target), 30s);
        QCOMPARE(mixedPort.requests.size(), qsizetype(1));
        QCOMPARE(m_server->requests.size(), direct + 1);
        QCOMPARE(m_server->requests.last().target, QByteArray("/plain"));
    }
};

// The class with Q_OBJECT is declared in a source file, so its generated moc code has to be
// included after it, as the last line does.
QV_TEST_GUILESS_MAIN(TestProfilesAction)
#include "tst_profiles_action.moc"
