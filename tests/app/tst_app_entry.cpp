// The start-up before the first frame, over a temporary home: damaged stored
// settings and a native bridge from another build end on the error text; a
// good start hands over the container, the profiles and the language; the
// leftovers of a crashed run are cleaned up first, whatever fails after; an
// unreadable preference file lets start-up go on with defaults, and once set
// aside the next start works with the profiles kept.
#include "app/startup/app_entry.h"
#include "app/state/settings_providers.h"
#include "model/messages.h"
#include "platform/secret_store.h"
#include "storage/app_database.h"
#include "storage/daos.h"
#include "storage/legacy_migration.h"
#include "storage/preferences_store.h"

#include "coro_test.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {
// Comes from the environment of the test run. When the variable is unset this is an empty string,
// no library is found under it, and initTestCase() ends the run.
QString bridgeDir()
{
    return qEnvironmentVariable("QUORVEL_BIN_DIR");
}

// Asks the built library itself for its hash, so the expected value follows the build under test
// and needs no upkeep here. An empty string means that the library could not be loaded or does not
// export the function.
QString builtBridgeHash()
{
    QLibrary library(bridgeDir() + QStringLiteral("/libquorvel_native_bridge"));
    // resolve() loads the library on demand and returns null when the loading or the lookup fails.
    // The name carries no suffix because QLibrary tries the platform's own.
    const auto hash = reinterpret_cast<const char *(*)()>(library.resolve("quorvel_native_bridge_hash"));
    return hash ? QString::fromLatin1(hash()) : QString();
}

// A preference file at the current layout holding `config` as its settings text.
QByteArray storedConfig(const char *config)
{
    // The settings go in as a string, not as a nested object: JSON text inside JSON, with its
    // quotes escaped by toJson(). A fault in `config` therefore leaves the outer file well formed,
    // and only the inner text is damaged.
    QJsonObject root;
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("config"), QString::fromUtf8(config));
    return QJsonDocument(root).toJson();
}

// The directory is declared first and so destroyed last, after the store and the database that
// have their files in it.
struct Home {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<AppDatabase> db;

    // Empty `preferences` means that no file is written at all, which is the state of a first
    // start and differs from a file of zero length.
    explicit Home(const QByteArray &preferences = {})
    {
        if (!preferences.isEmpty()) {
            // The file object ends with this block, which flushes and closes it before the store
            // over the same path is built.
            QFile file(dir.filePath(QStringLiteral("preferences.json")));
            if (file.open(QIODevice::WriteOnly))
                file.write(preferences);
        }
        prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json")),
                                                   std::make_shared<MemorySecretStore>());
        db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("database.sqlite")));
    }

    // The options carry raw pointers to the store and the database, so this Home must outlive
    // every run that uses them. After `prefs` is replaced, the options have to be made again.
    AppEntryOptions options()
    {
        AppEntryOptions o;
        o.nativeBridgeDir = bridgeDir();
        o.expectedBridgeHash = builtBridgeHash();
        o.preferences = prefs.get();
        o.database = db.get();
        o.homeDir = dir.path();
        // A German platform is the fallback the start() rows build on: de_DE is expected when
        // nothing is stored, and a stored zh_CN has to win over it.
        o.platformLocale = QLocale(QStringLiteral("de_DE"));
        o.systemLanguages = QStringList{QStringLiteral("de-DE"), QStringLiteral("de")};
        return o;
    }
};
} // namespace

class TestAppEntry : public QObject {
    Q_OBJECT
private slots:
    // When this fails, QTest runs none of the test functions, so a missing library shows up once
    // with its cause and not as a hash mismatch in each test.
    void initTestCase() { QVERIFY2(!builtBridgeHash().isEmpty(), "build the quorvel_native_bridge target first"); }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("preferences");
        QTest::addColumn<bool>("wrongHash");
        QTest::addColumn<QString>("error");
        // The outer file is valid here and the inner text is valid JSON too. The damage is the
        // type: an id given as text, where profile ids are numbers.
        QTest::newRow("damaged settings")
            << storedConfig("{\"currentProfileId\":\"first\"}") << false
            << kLocalDataDamagedMessage;
        // No preference file is written for this row, which leaves the hash as the only reason to
        // fail.
        QTest::newRow("bridge from another build") << QByteArray() << true
                                                   << QStringLiteral("Native bridge content hash mismatch");
    }
    void failures()
    {
        QFETCH(QByteArray, preferences);
        QFETCH(bool, wrongHash);
        QFETCH(QString, error);
        Home home(preferences);
        AppEntryOptions options = home.options();
        if (wrongHash)
            options.expectedBridgeHash = QString(64, u'0');
        bool windowPrepared = false;
        // Records a call that must not come: a start that fails may not have touched the window.
        options.prepareWindow = [&](qint64, const WindowProps &) { windowPrepared = true; };
        GlobalState global;
        const AppEntryResult result = runTask(runAppEntry(global, options), 10s);
        QVERIFY(!result.ok);
        // Compares the beginning only, so details may follow the fixed part of the message.
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
        QVERIFY(!result.trace.isEmpty());
        // Neither the result nor the global state may keep a container after a failure, or later
        // code could take the start for a good one.
        QVERIFY(!result.container);
        QVERIFY(!global.hasContainer());
        QVERIFY(!windowPrepared);
    }

    void start_data()
    {
        QTest::addColumn<QByteArray>("preferences");
        QTest::addColumn<QString>("locale");
        // Texts read before the interface exists follow the loaded language.
        QTest::addColumn<QString>("tip");
        // The key itself comes back as the text when the language has no table, hence "tip" for
        // de_DE.
        QTest::newRow("no stored locale: the platform's, without a table") << QByteArray() << "de_DE" << "tip";
        QTest::newRow("stored locale")
            << storedConfig("{\"appSettingProps\":{\"locale\":\"zh_CN\"}}") << "zh_CN" << "提示";
    }
    void start()
    {
        QFETCH(QByteArray, preferences);
        QFETCH(QString, locale);
        QFETCH(QString, tip);
        // The loaded language is shared by the whole process. Without this, a table left by an
        // earlier row could make the text checks pass or fail on its own.
        Messages::unload();
        Home home(preferences);
        Profile stored;
        stored.id = 7;
        stored.label = QStringLiteral("Seven");
        runTask(home.db->profiles().put(stored), 10s);

        AppEntryOptions options = home.options();
        // Takes a copy of the list, as the callback gets only a reference whose lifetime ends
        // outside the test's control.
        std::vector<Profile> handed;
        options.setProfiles = [&](state::Container &, const std::vector<Profile> &profiles) { handed = profiles; };
        // Stays empty when the callback is never called, which a plain number could not tell from
        // a version.
        std::optional<qint64> windowVersion;
        options.osMajorVersion = 14;
        options.prepareWindow = [&](qint64 version, const WindowProps &) { windowVersion = version; };
        bool overrides = false;
        options.installHttpOverrides = [&](state::Container &) { overrides = true; };

        GlobalState global;
        // Set to the opposite of what is checked below, so the check shows that the start wrote
        // the value.
        global.showPreReleaseBanner = false;
        const AppEntryResult result = runTask(runAppEntry(global, options), 10s);
        QVERIFY2(result.ok, qPrintable(result.error + u' ' + result.trace));
        // Compares addresses: the result must point at the container held by `global`, not at a
        // copy.
        QCOMPARE(result.container, &global.container());
        QCOMPARE(result.locale.name(), locale);
        QCOMPARE(Messages::currentLanguage(), locale);
        QCOMPARE(Messages::text(QStringLiteral("tip")), tip);
        Messages::unload();
        QVERIFY(global.showPreReleaseBanner);
        QCOMPARE(global.container().read(state::systemAccentColorProvider), std::optional<quint32>(kDefaultAccentColor));
        QCOMPARE(handed.size(), size_t(1));
        QCOMPARE(handed.front().label, QStringLiteral("Seven"));
        QCOMPARE(windowVersion, std::optional<qint64>(14));
        QVERIFY(overrides);
    }

    void leftoversRestoredFirst_data()
    {
        QTest::addColumn<QByteArray>("preferences");
        QTest::addColumn<bool>("wrongHash");
        QTest::addColumn<bool>("restoreOk");
        QTest::addColumn<int>("tries");
        // A failed restore alone does not spoil the start and is not repeated. The second try
        // comes when the restore failed and the start then fails as well, as in the last row.
        QTest::newRow("good start") << QByteArray() << false << true << 1;
        QTest::newRow("good start, restore failed") << QByteArray() << false << false << 1;
        QTest::newRow("bridge fails") << QByteArray() << true << true << 1;
        QTest::newRow("damaged settings, restore failed: tried again")
            << storedConfig("{\"currentProfileId\":\"first\"}") << false << false << 2;
    }
    void leftoversRestoredFirst()
    {
        QFETCH(QByteArray, preferences);
        QFETCH(bool, wrongHash);
        QFETCH(bool, restoreOk);
        QFETCH(int, tries);
        Home home(preferences);
        AppEntryOptions options = home.options();
        if (wrongHash)
            options.expectedBridgeHash = QString(64, u'0');
        GlobalState global;
        QStringList order;
        // The lambda is a coroutine that reaches its captures through the closure object. The
        // closure lives in `options`, which stays alive until the run is over.
        options.restoreLeftovers = [&]() -> QCoro::Task<bool> {
            order << QStringLiteral("restore");
            co_return restoreOk;
        };
        options.setProfiles = [&](state::Container &, const std::vector<Profile> &) { order << QStringLiteral("profiles"); };
        const AppEntryResult result = runTask(runAppEntry(global, options), 10s);
        // A non-empty preference column in this test is the damaged one, so either it or the wrong
        // hash must stop the start. `restoreOk` is left out on purpose, because the clean-up has
        // no say in the result.
        QCOMPARE(result.ok, preferences.isEmpty() && !wrongHash);
        QCOMPARE(order.count(QStringLiteral("restore")), tries);
        // The callback that receives the profiles writes into the same list, so a restore that
        // came after it would not be first.
        QCOMPARE(order.first(), QStringLiteral("restore"));
    }

    void unreadablePreferencesStartWithDefaults()
    {
        // Not JSON even at the outer level, unlike storedConfig(), whose damage sits inside. That
        // difference is why this start goes on where the damaged settings end in an error.
        const QByteArray garbage = "\x01garbage{";
        Home home(garbage);
        Profile stored;
        stored.id = 3;
        stored.label = QStringLiteral("Kept");
        runTask(home.db->profiles().put(stored), 10s);
        // Opening a QFile for writing does not create missing directories.
        QDir().mkpath(home.dir.filePath(QStringLiteral("profiles")));
        QFile profileFile(home.dir.filePath(QStringLiteral("profiles/3.yaml")));
        QVERIFY(profileFile.open(QIODevice::WriteOnly));
        profileFile.write("proxies: []\n");
        profileFile.close();

        std::vector<Profile> handed;
        {
            AppEntryOptions options = home.options();
            options.setProfiles = [&](state::Container &, const std::vector<Profile> &profiles) { handed = profiles; };
            GlobalState global;
            const AppEntryResult result = runTask(runAppEntry(global, options), 10s);
            // On to the controller, whose check asks the user.
            QVERIFY2(result.ok, qPrintable(result.error));
            QVERIFY(!global.container().read(state::appSettingProvider).disclaimerAccepted);
            QCOMPARE(handed.size(), size_t(1));
            QFile file(home.prefs->filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), garbage); // nothing written over it
        }

        // The user chose to clear: the file is set aside, database and
        // profile files stay, and the next start works on them.
        bool exited = false;
        // The first callback answers yes for the user, the second stands in for leaving the
        // program.
        runTask(checkPreferencesCache(*home.prefs, []() -> QCoro::Task<bool> { co_return true; }, [&] { exited = true; }));
        QVERIFY(exited);
        QVERIFY(QFile::exists(home.prefs->damagedFilePath()));
        QVERIFY(QFile::exists(home.dir.filePath(QStringLiteral("profiles/3.yaml"))));

        // A fresh store over the same path plays the next start of the program. The path is read
        // from the old store before the assignment destroys it.
        home.prefs = std::make_unique<PreferencesStore>(home.prefs->filePath(), std::make_shared<MemorySecretStore>());
        // Emptied so that the profile seen below can only come from the second start.
        handed.clear();
        AppEntryOptions options = home.options();
        options.setProfiles = [&](state::Container &, const std::vector<Profile> &profiles) { handed = profiles; };
        GlobalState global;
        const AppEntryResult result = runTask(runAppEntry(global, options), 10s);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(handed.size(), size_t(1));
        QCOMPARE(handed.front().label, QStringLiteral("Kept"));
        QVERIFY(runTask(home.prefs->isReady()));
        QCOMPARE(runTask(home.prefs->getVersion()), 1);
    }
};

QV_TEST_GUILESS_MAIN(TestAppEntry)
#include "tst_app_entry.moc"
