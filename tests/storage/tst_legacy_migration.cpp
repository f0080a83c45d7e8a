/*
 * Runs the startup migration against a temporary home directory and checks what it leaves in the
 * settings file, the database and the profile and script files. A test writes the legacy or
 * current settings as JSON text under "config", then calls start(), which reads that map and
 * passes it to runStartupMigration with an apply step bound to the test's own database and store.
 * To play a later program start, a test replaces the preferences store alone, so rows, files and
 * secrets carry over. A start that completes leaves "version" at 1; one that fails on a legacy
 * document leaves it at 0, so that the next start tries again.
 */
#include "platform/secret_store.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "storage/legacy_migration.h"
#include "storage/preferences_store.h"

#include "coro_test.h"
#include "model_print.h"
#include "refused_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace {

// QUORVEL_FIXTURES must name the folder that holds "legacy"; when it is unset, the path begins at
// "/legacy/" instead.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("QUORVEL_FIXTURES") + QStringLiteral("/legacy/") + name;
}

// A file that cannot be opened reads as an empty array, so the caller cannot tell it from an empty
// file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A keyring that refuses every write (a dismissed prompt): the settings
// save of the migration fails.
class MigrationRefusingKeyring final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override
    {
        // The exception reaches whoever awaits the task. The co_return after it never runs, but it
        // makes this body a coroutine; without it the throw would leave the call itself.
        throw AppError(QStringLiteral("keyring_refused"), QStringLiteral("the prompt was dismissed"));
        co_return;
    }
    QCoro::Task<> remove(QString) override { co_return; }
    // Answers as a lasting keychain would, so the refused write is not taken for that of a
    // memory-only store.
    [[nodiscard]] bool isPersistent() const override { return true; }
};

// The program's apply step, after which the home refuses every write: the
// settings are saved, the layout marker is not.
QCoro::Task<Config> applyThenRefuseHome(AppDatabase &db, PreferencesStore &prefs, MigrationData data,
                                        bool replaceProfiles, QString home,
                                        std::unique_ptr<test::RefusedFolder> *refused)
{
    // `data` and `home` are taken by value, so they live in the coroutine's frame across the
    // suspension; `db`, `prefs` and `refused` are borrowed and must outlive the task.
    auto applying = applyMigrationData(db, prefs, std::move(data), replaceProfiles, home);
    // The home is closed to writes only after the apply step has finished. Closing it earlier
    // would make the apply step fail instead of the marker write that follows it. The guard is
    // handed to the caller because a local one would end with this coroutine, before the marker is
    // written.
    Config config = co_await std::move(applying);
    *refused = std::make_unique<test::RefusedFolder>(home);
    co_return config;
}

} // namespace

class TestLegacyMigration : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // A folder below the temporary one, so that a path climbing out of the home still ends inside
    // the temporary folder, where a test can look for it.
    QString m_home;
    // Shared with each store that a test builds on it, so a password saved in one start is still
    // there in the next.
    std::shared_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<PreferencesStore> m_prefs;
    std::unique_ptr<AppDatabase> m_db;

    // A home directory in the legacy layout: the "config" and "clash_config"
    // preferences and the profile files named by text ids.
    void writePreferences(const Json &values)
    {
        // A failed QVERIFY returns from this helper only. The calling test runs on, though it is
        // already recorded as failed.
        QVERIFY(QDir().mkpath(m_home));
        QFile f(m_home + QStringLiteral("/preferences.json"));
        // WriteOnly truncates, so a second call in the same test replaces the whole document. The
        // data is flushed when `f` is destroyed at the end of the helper, before any store reads
        // it.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(dumpJson(values));
    }

    // The fixture's legacy home: its settings, legacy core settings and the
    // two profile files under their text ids.
    void writeLegacyHome()
    {
        // Creates the home as well, as its parent. QFile::copy never overwrites, so the copies
        // below rely on the new, empty home that each test gets.
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/profiles")));
        for (const char *name : {"a1b2.yaml", "c3d4.yaml"})
            QVERIFY(QFile::copy(fixture(QStringLiteral("profiles/") + QLatin1String(name)),
                                m_home + QStringLiteral("/profiles/") + QLatin1String(name)));
        // Both documents go in as strings that hold JSON text, not as nested objects. No "version"
        // is written, which the store reports as 0, the legacy layout.
        Json prefs = Json::object();
        prefs["config"] = readAll(fixture(QStringLiteral("config.json"))).toStdString();
        prefs["clash_config"] = readAll(fixture(QStringLiteral("clash_config.json"))).toStdString();
        writePreferences(prefs);
    }

    // The lambda looks up m_db and m_prefs when it is called, so it works on the store in place at
    // that moment, even if a test has replaced it.
    ApplyMigration applier()
    {
        return [this](MigrationData data, bool replaceProfiles) {
            return applyMigrationData(*m_db, *m_prefs, std::move(data), replaceProfiles, m_home);
        };
    }

    // Plays one program start. The settings map is read first and handed over, so the file must be
    // complete before the call. Errors of the migration come out of runTask, where the tests catch
    // them.
    Config start()
    {
        const auto map = runTask(m_prefs->getConfigMap());
        return runTask(runStartupMigration(*m_prefs, map, applier(), m_home));
    }

private slots:
    // QTest calls this before each test function and before each row of a data table, so no row
    // sees what another one stored.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_home = m_dir->filePath(QStringLiteral("home"));
        m_secrets = std::make_shared<MemorySecretStore>();
        m_prefs = std::make_unique<PreferencesStore>(m_home + QStringLiteral("/preferences.json"), m_secrets);
        m_db = std::make_unique<AppDatabase>(m_home + QStringLiteral("/database.sqlite"));
    }
    void cleanup()
    {
        // The database and the store go before the temporary folder: a file still open could keep
        // the folder from being removed on some platforms.
        m_db.reset();
        m_prefs.reset();
        m_dir.reset();
    }

    void legacyHomeEndToEnd()
    {
        writeLegacyHome();

        // "s1" and "a1b2" among the disabled rules name a script and a
        // profile: such links are left out, and the rest is converted.
        QTest::ignoreMessage(QtWarningMsg,
                             "restore left out 2 rule link(s) and 0 proxy group(s) whose profile or rule does not exist");
        // The expected warning is a check too: QTest fails a test whose ignored message never
        // arrives, so this start must leave out exactly two links.
        const Config config = start();

        QCOMPARE(runTask(m_prefs->getVersion()), 1);
        // The legacy core settings no longer have a document of their own; their values are
        // checked below in patchClashConfig.
        QCOMPARE(runTask(m_prefs->getClashConfigMap()), std::nullopt);

        const auto profiles = runTask(m_db->profiles().all().get());
        QCOMPARE(profiles.size(), size_t(2));
        // The order of the rows is not relied on. If neither profile were called "Work", `work`
        // would be the second one and the label check below would fail.
        const Profile work = profiles[0].label == u"Work" ? profiles[0] : profiles[1];
        const Profile home = profiles[0].label == u"Work" ? profiles[1] : profiles[0];
        QCOMPARE(work.label, QStringLiteral("Work"));
        QCOMPARE(work.autoUpdateDuration, std::chrono::hours(24));
        QCOMPARE(home.overwriteType, OverwriteType::script);
        // The legacy profiles go by text ids, so the choice of the current one must follow its
        // profile to the new number.
        QCOMPARE(config.currentProfileId, std::optional<qint64>(home.id));

        const auto scripts = runTask(m_db->scripts().all().get());
        QCOMPARE(scripts.size(), size_t(1)); // the script without a label is dropped
        QCOMPARE(scripts[0].label, QStringLiteral("Rename nodes"));
        QCOMPARE(home.scriptId, std::optional<qint64>(scripts[0].id));
        // writeLegacyHome() puts no script file into the home, so this text can only have come out
        // of the settings documents.
        QCOMPARE(readAll(AppPaths(AppDirs{m_home, {}, {}, {}}).scriptPathOf(scripts[0].id)),
                 QByteArray("function main(config) { return config; }\n"));

        // Files under the new ids; the old ones stay where they were.
        QCOMPARE(readAll(m_home + QStringLiteral("/profiles/%1.yaml").arg(work.id)),
                 readAll(fixture(QStringLiteral("profiles/a1b2.yaml"))));
        QCOMPARE(readAll(m_home + QStringLiteral("/profiles/%1.yaml").arg(home.id)),
                 readAll(fixture(QStringLiteral("profiles/c3d4.yaml"))));
        QVERIFY(QFile::exists(m_home + QStringLiteral("/profiles/a1b2.yaml")));

        const auto globals = runTask(m_db->rules().globalRules().get());
        QCOMPARE(globals.size(), size_t(2));
        // Compared by position, so the order of the global rules is checked along with their text.
        QCOMPARE(globals[0].toLine(), QStringLiteral("DOMAIN-SUFFIX,google.com,Proxy"));
        QCOMPARE(globals[1].toLine(), QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"));
        const auto added = runTask(m_db->rules().addedRules(work.id).get());
        QCOMPARE(added.size(), size_t(1)); // "dup" was free for the rule
        QCOMPARE(added[0].content, std::optional<QString>("intranet.example.org"));
        const auto disabled = runTask(m_db->rules().rulesOf(work.id, RuleScene::disabled).get());
        QCOMPARE(disabled.size(), size_t(1)); // "missing" had no rule, "s1" and "a1b2" are none
        QCOMPARE(disabled[0].id, globals[1].id);
        // Two global rules and one added to this profile, less the one global rule disabled for
        // it: 2 + 1 - 1 = 2.
        const auto effective = runTask(m_db->rules().effectiveRules(work.id).get());
        QCOMPARE(effective.size(), size_t(2));

        // Settings under their current keys.
        QCOMPARE(config.appSettingProps.restoreStrategy, RestoreStrategy::override);
        QCOMPARE(config.appSettingProps.locale, std::optional<QString>("en"));
        QCOMPARE(config.proxiesStyleProps.type, ProxiesType::list);
        QVERIFY(config.vpnProps.accessControlProps.enable);
        QCOMPARE(config.vpnProps.accessControlProps.mode, AccessControlMode::acceptSelected);
        QCOMPARE(config.patchClashConfig.mixedPort, 7899);
        QVERIFY(config.patchClashConfig.allowLan);
        QCOMPARE(config.patchClashConfig.dns.defaultNameserver, Dns{}.defaultNameserver);
        QCOMPARE(config.nodeDnsDefaultsVersion, 3);

        // The WebDAV password went to the secret store; this one lives in
        // memory only, so the file keeps its copy (tst_webdav_password has a
        // keychain's side).
        QCOMPARE(config.davProps->password, QStringLiteral("legacy-pass"));
        QCOMPARE(m_secrets->values().value(kDavPasswordSecretKey), QStringLiteral("legacy-pass"));
        QVERIFY(readAll(m_home + QStringLiteral("/preferences.json")).contains("legacy-pass"));

        // The next start reads the current layout and touches nothing.
        const QByteArray before = readAll(m_home + QStringLiteral("/preferences.json"));
        // A new store on the same file holds nothing from the first start, so the settings below
        // are really read back from disk.
        m_prefs = std::make_unique<PreferencesStore>(m_home + QStringLiteral("/preferences.json"), m_secrets);
        QCOMPARE(start(), config);
        // Compared byte by byte, so even saving the same settings in another formatting would fail
        // here.
        QCOMPARE(readAll(m_home + QStringLiteral("/preferences.json")), before);
        QCOMPARE(runTask(m_db->profiles().all().get()).size(), size_t(2));
    }

    // A settings save the keyring refuses ends the start with its own error
    // and leaves "version" at 0; the conversion at the next start replaces
    // the rows the failed one stored instead of adding a second copy.
    void rerunAfterRefusedSettingsSaveAddsNoDuplicate()
    {
        writeLegacyHome();
        // Kept to show that the refused save leaves the legacy document exactly as it was, ready
        // to be converted again.
        const QByteArray legacyFile = readAll(m_home + QStringLiteral("/preferences.json"));
        const QByteArray leftOut =
            "restore left out 2 rule link(s) and 0 proxy group(s) whose profile or rule does not exist";

        // The refusing keyring belongs to this store alone. The later starts go back to m_secrets,
        // which accepts the password.
        m_prefs = std::make_unique<PreferencesStore>(m_home + QStringLiteral("/preferences.json"),
                                                     std::make_shared<MigrationRefusingKeyring>());
        // Both warnings must appear in this one start: the first comes from storing the rows, the
        // second from the settings save that the keyring then refuses.
        QTest::ignoreMessage(QtWarningMsg, leftOut.constData());
        QTest::ignoreMessage(QtWarningMsg, "cannot store the WebDAV password: the prompt was dismissed");
        QString code;
        try {
            start();
        } catch (const AppError &e) {
            code = e.code();
        }
        // The keyring's own code, "keyring_refused", must not reach the caller. An empty code
        // would mean that start() threw nothing.
        QCOMPARE(code, QStringLiteral("settings_not_saved"));
        QCOMPARE(runTask(m_prefs->getVersion()), 0);
        QCOMPARE(readAll(m_home + QStringLiteral("/preferences.json")), legacyFile);
        // The rows are already stored although the start failed; these are the ones the next
        // conversion has to replace.
        const auto first = runTask(m_db->profiles().all().get());
        QCOMPARE(first.size(), size_t(2));

        // Run 0 converts the legacy document again, so it warns about the links once more. Run 1
        // finds the current layout and must not warn, yet must show the same rows, settings and
        // files.
        for (int run = 0; run < 2; ++run) {
            m_prefs = std::make_unique<PreferencesStore>(m_home + QStringLiteral("/preferences.json"), m_secrets);
            if (run == 0)
                QTest::ignoreMessage(QtWarningMsg, leftOut.constData());
            const Config config = start();
            QCOMPARE(runTask(m_prefs->getVersion()), 1);
            const auto profiles = runTask(m_db->profiles().all().get());
            QStringList labels;
            for (const Profile &p : profiles)
                labels << p.label;
            labels.sort();
            QCOMPARE(labels, (QStringList{QStringLiteral("Home"), QStringLiteral("Work")}));
            // The current profile must be one of the rows stored now, not an id left over from the
            // refused attempt.
            QVERIFY(config.currentProfileId && (*config.currentProfileId == profiles[0].id
                                                || *config.currentProfileId == profiles[1].id));
            QCOMPARE(runTask(m_db->scripts().all().get()).size(), size_t(1));
            QCOMPARE(runTask(m_db->rules().globalRules().get()).size(), size_t(2));
            QCOMPARE(config.patchClashConfig.mixedPort, 7899); // the legacy core settings were kept for it
            QCOMPARE(runTask(m_prefs->getClashConfigMap()), std::nullopt);
            // The files the refused attempt wrote went with its rows: the
            // converted files are exactly those of the stored ids.
            QStringList expected;
            for (const Profile &p : profiles)
                expected << QString::number(p.id) + QStringLiteral(".yaml");
            for (const Script &sc : runTask(m_db->scripts().all().get()))
                expected << QString::number(sc.id) + QStringLiteral(".js");
            // Only names that are whole numbers count as converted: "12.yaml" gives 12, while the
            // legacy "a1b2.yaml" does not parse, gives 0 and is passed over.
            QStringList converted;
            for (const QString &dir : {QStringLiteral("/profiles"), QStringLiteral("/scripts")})
                for (const QFileInfo &f : QDir(m_home + dir).entryInfoList(QDir::Files))
                    if (f.completeBaseName().toLongLong() != 0)
                        converted << f.fileName();
            // Rows and folder entries come in unrelated orders, so both lists are sorted. A
            // leftover file then shows as an extra name and a lost one as a gap.
            expected.sort();
            converted.sort();
            QCOMPARE(converted, expected);
        }
    }

    // The layout marker that the home refused ends the start with its own
    // error. The next start finds the converted, current settings under the
    // legacy marker: they are kept as they are, and so is every stored
    // profile and script with its file.
    void refusedMarkerKeepsEverythingOnTheNextStart()
    {
        writeLegacyHome();
        std::unique_ptr<test::RefusedFolder> refused;
        // Used in place of applier(). `refused` is captured by reference and outlives the start,
        // which keeps the home closed while the marker is being written.
        ApplyMigration apply = [this, &refused](MigrationData data, bool replaceProfiles) {
            return applyThenRefuseHome(*m_db, *m_prefs, std::move(data), replaceProfiles, m_home, &refused);
        };
        QTest::ignoreMessage(QtWarningMsg,
                             "restore left out 2 rule link(s) and 0 proxy group(s) whose profile or rule does not exist");
        QString code;
        try {
            const auto map = runTask(m_prefs->getConfigMap());
            runTask(runStartupMigration(*m_prefs, map, apply, m_home));
        } catch (const AppError &e) {
            code = e.code();
        }
        // Set only when the apply step ran to its end, which proves that the error came after the
        // rows and settings were stored.
        QVERIFY(refused);
        if (!refused->refused())
            QSKIP("this file system refuses no writes here (no immutable flag, and root ignores the mode)");
        QCOMPARE(code, QStringLiteral("settings_not_saved"));
        // The home must take writes again before the next start, which has to store the marker.
        refused->lift();

        // Names the files that the stored ids call for. Taken before and after the next start,
        // equal lists show that no profile or script was given a new id.
        const auto storedFiles = [this] {
            QStringList files;
            for (const Profile &p : runTask(m_db->profiles().all().get()))
                files << QStringLiteral("/profiles/%1.yaml").arg(p.id);
            for (const Script &sc : runTask(m_db->scripts().all().get()))
                files << QStringLiteral("/scripts/%1.js").arg(sc.id);
            files.sort();
            return files;
        };
        const QStringList files = storedFiles();
        // Two profiles and one script.
        QCOMPARE(files.size(), 3);
        for (const QString &file : files)
            QVERIFY2(QFile::exists(m_home + file), qPrintable(file));

        m_prefs = std::make_unique<PreferencesStore>(m_home + QStringLiteral("/preferences.json"), m_secrets);
        // The mixed state under test: the settings are already converted, but the marker still
        // says legacy.
        QCOMPARE(runTask(m_prefs->getVersion()), 0);
        const Config config = start();
        QCOMPARE(runTask(m_prefs->getVersion()), 1);
        QCOMPARE(storedFiles(), files);
        std::optional<qint64> home;
        for (const Profile &p : runTask(m_db->profiles().all().get()))
            if (p.label == u"Home")
                home = p.id;
        QVERIFY(home);
        QCOMPARE(config.currentProfileId, home);
        QCOMPARE(config.appSettingProps.locale, std::optional<QString>("en"));
        QCOMPARE(config.proxiesStyleProps.type, ProxiesType::list);
        // The settings now stand under their current names, such as "davProps" where a legacy
        // document has "dav"; converting them a second time as legacy data could lose them. This
        // check also guards the dereference on the next line.
        QVERIFY(config.davProps);
        QCOMPARE(config.davProps->uri, QStringLiteral("https://dav.example.org"));
        QCOMPARE(config.patchClashConfig.mixedPort, 7899);
        QCOMPARE(runTask(m_prefs->getClashConfigMap()), std::nullopt);
        for (const QString &file : files)
            QVERIFY2(QFile::exists(m_home + file), qPrintable(file));
    }

    // A legacy document that brings no row writes none: the scripts stored
    // already keep their rows and their files.
    void conversionWithoutRowsKeepsTheScriptFiles()
    {
        // The id is set by hand because the script's file name is derived from it.
        Script script;
        script.id = 77;
        script.label = QStringLiteral("kept");
        runTask(m_db->scripts().put(script));
        const QString file = AppPaths(AppDirs{m_home, {}, {}, {}}).scriptPathOf(77);
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("function main(config) { return config; }\n");
        // Closed here because `f` lives until the end of the test, and the text must be on disk
        // before the migration runs.
        f.close();
        Json prefs = Json::object();
        // Without a "version" the document counts as legacy, so the conversion does run, although
        // it brings no profile, script or rule.
        prefs["config"] = dumpJson(Json{{"appSetting", Json{{"locale", "ja"}}}}).toStdString();
        writePreferences(prefs);

        QCOMPARE(start().appSettingProps.locale, std::optional<QString>("ja"));
        QCOMPARE(runTask(m_prefs->getVersion()), 1);
        QCOMPARE(runTask(m_db->scripts().all().get()).size(), size_t(1));
        // In the rerun test the files of replaced rows must go. Here no row is replaced, so the
        // file has to stay.
        QVERIFY(QFile::exists(file));
    }

    // A document marked as current that cannot be read ends in LocalDataDamaged, and the file
    // stays byte for byte as it was, so nothing is lost before the user decides on a reset.
    void damagedCurrentDocumentFailsClearly()
    {
        Json prefs = Json::object();
        prefs["config"] = readAll(fixture(QStringLiteral("damaged_config.json"))).toStdString();
        prefs["version"] = 1;
        writePreferences(prefs);
        const QByteArray before = readAll(m_home + QStringLiteral("/preferences.json"));
        try {
            start();
            QFAIL("no failure");
        } catch (const LocalDataDamaged &e) {
            QCOMPARE(e.message(), QStringLiteral("Local data is damaged. A reset is required to fix this issue."));
        }
        QCOMPARE(readAll(m_home + QStringLiteral("/preferences.json")), before);
    }

    void unreadableCurrentDocumentWithLegacyKeysIsConverted()
    {
        Json doc = parseJson(readAll(fixture(QStringLiteral("damaged_config.json"))));
        // A key of the legacy layout. It lets a document that fails as current be tried as legacy,
        // even though its marker says 1.
        doc["proxiesStyle"] = Json{{"type", "list"}};
        Json prefs = Json::object();
        prefs["config"] = dumpJson(doc).toStdString();
        prefs["version"] = 1;
        writePreferences(prefs);
        // The legacy reader does not look at "networkProps" either, so the
        // conversion still fails on it: the document really is damaged.
        QVERIFY_THROWS_EXCEPTION(std::exception, start());
        // A current reading that fails only on what the conversion rewrites
        // ("davProps" comes from the legacy "dav") succeeds as legacy data.
        doc.erase("networkProps");
        doc["davProps"] = Json{{"uri", "https://dav"}};
        prefs["config"] = dumpJson(doc).toStdString();
        writePreferences(prefs);
        // The file was rewritten behind the old store, so a new one is needed to be sure of
        // reading the new text.
        m_prefs = std::make_unique<PreferencesStore>(m_home + QStringLiteral("/preferences.json"), m_secrets);
        QCOMPARE(start().proxiesStyleProps.type, ProxiesType::list);
        QCOMPARE(runTask(m_prefs->getVersion()), 1);
    }

    // No preferences.json is written here. The start must yield the defaults and still set the
    // marker, so that the next start has nothing to convert.
    void noStoredSettingsStartWithDefaults()
    {
        QCOMPARE(start(), Config{});
        QCOMPARE(runTask(m_prefs->getVersion()), 1);
        QCOMPARE(runTask(m_db->profiles().all().get()).size(), size_t(0));
    }

    void badLegacyEntries_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("code");
        QTest::newRow("rule id not text") << QByteArray("{\"rules\": [{\"id\": 5, \"value\": \"MATCH,DIRECT\"}]}")
                                          << "format_error";
        // The duration is given so that the profile decodes and its id is what gets refused; the
        // row below leaves it out and fails in decoding instead.
        QTest::newRow("profile id leaves home")
            << QByteArray("{\"profiles\": [{\"id\": \"../../outside\", \"autoUpdateDuration\": 0}]}") << "unsafe_path";
        QTest::newRow("profile unreadable") << QByteArray("{\"profiles\": [{\"id\": \"p\"}]}") << "type_error";
    }
    void badLegacyEntries()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, code);
        Json prefs = Json::object();
        prefs["config"] = document.toStdString();
        writePreferences(prefs);
        // Failures come as two exception types, one for refused content and one for JSON that does
        // not decode. Both are reduced to their code, which stays empty if nothing is thrown.
        QString got;
        try {
            start();
        } catch (const AppError &e) {
            got = e.code();
        } catch (const DecodeError &e) {
            got = QString::fromLatin1(e.code());
        }
        QCOMPARE(got, code);
        // Nothing stored, the layout marker unchanged: the next start tries again.
        QCOMPARE(runTask(m_prefs->getVersion()), 0);
        QCOMPARE(runTask(m_db->profiles().all().get()).size(), size_t(0));
        // Seen from the home's "profiles" folder, "../../outside" plus ".yaml" is this path in the
        // temporary folder, where the file would turn up if the id were used unchecked.
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("outside.yaml"))));
    }

    // A marker above the current 1 is no error: the settings are still read, and the start sets
    // the marker back to 1.
    void laterLayoutMarkerAppliesTheDocumentUnchanged()
    {
        Json prefs = Json::object();
        prefs["config"] = dumpJson(Json{{"overrideDns", true}, {"rules", Json::array()}}).toStdString();
        prefs["version"] = 5;
        writePreferences(prefs);
        QVERIFY(start().overrideDns);
        QCOMPARE(runTask(m_prefs->getVersion()), 1);
    }
};

QV_TEST_GUILESS_MAIN(TestLegacyMigration)
#include "tst_legacy_migration.moc"
