/*
 * Checks how the preferences store keeps the app's settings in one JSON file with the WebDAV
 * password held apart, and how older documents are brought up to date when read. Before each test
 * or data row, init() sets a new path, an empty in-memory secret store and a store over both;
 * reopen() then builds a second store on the same file and secrets, as a restart would. Tests that
 * need damaged or old content write the file by hand before the store's first read. The later
 * tests feed documents through the DNS defaults update and the one-time schema step.
 */
#include "platform/secret_store.h"
#include "storage/preferences_store.h"

#include "coro_test.h"
#include "full_disk.h"
#include "model_print.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a test that
// compares two reads must first check that the earlier one was not empty.
QByteArray storedBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content but makes no directories, so callers create the parent first. A
// failed open is recorded as a test failure and returns from this helper alone; the caller goes
// on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QString A = QStringLiteral("223.5.5.5");
const QString B = QStringLiteral("119.29.29.29");

// Builds a stored document with just the keys the DNS update looks at. A null version leaves the
// version key out altogether, which is a different case from 0 or 1, and an empty proxyNs leaves
// out its key too, while an empty defaultNs is still written as an empty array.
Json dnsDoc(const Json &version, const std::vector<std::string> &defaultNs, const std::vector<std::string> &proxyNs = {})
{
    Json dns = Json::object();
    dns["default-nameserver"] = defaultNs;
    if (!proxyNs.empty())
        dns["proxy-server-nameserver"] = proxyNs;
    Json doc = Json::object();
    if (!version.is_null())
        doc["nodeDnsDefaultsVersion"] = version;
    doc["patchClashConfig"] = Json{{"dns", dns}};
    return doc;
}

// The list an untouched old default is turned into. Its order matters: the rows below use its
// first two and first three entries as the defaults of earlier generations.
const std::vector<std::string> kFresh{"tcp://223.5.5.5", "tcp://119.29.29.29", "https://223.5.5.5/dns-query", "system"};

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared with each store that reopen() makes, so secrets outlive a store just as the file
    // does.
    std::shared_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<PreferencesStore> m_store;
    QString m_path;

    void reopen() { m_store = std::make_unique<PreferencesStore>(m_path, m_secrets); }

private slots:
    void init()
    {
        // The data tag is added after the file name, so each row has its own file in the test's
        // directory: the row "not json" gives unavailableStore/preferences.jsonnot_json. Tests
        // without rows have no tag and get plain preferences.json, a name
        // failedWriteLeavesNothingHalfWritten() relies on.
        m_path = m_dir.filePath(QStringLiteral("%1/preferences.json").arg(QTest::currentTestFunction()) +
                                QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        m_secrets = std::make_shared<MemorySecretStore>();
        reopen();
    }

    void emptyStoreIsReadyAndEmpty()
    {
        QVERIFY(runTask(m_store->isReady()));
        QCOMPARE(runTask(m_store->getConfigMap()), std::nullopt);
        QCOMPARE(runTask(m_store->getVersion()), 0);
        QCOMPARE(runTask(m_store->getPreferenceSchemaVersion()), 0);
        // Asking an empty store for its values must not create the file.
        QVERIFY(!QFile::exists(m_path));
    }

    void configRoundTrip()
    {
        Config c;
        c.currentProfileId = 42;
        c.appSettingProps.locale = QStringLiteral("de_DE");
        c.excludeSSIDs = {QStringLiteral("Home WiFi")};
        QVERIFY(runTask(m_store->saveConfig(c)));
        runTask(m_store->setVersion());
        // From here the values can come only from the file and the secret store, not from what the
        // first store held in memory.
        reopen();
        QCOMPARE(runTask(m_store->getVersion()), 1);
        const auto map = runTask(m_store->getConfigMap());
        QVERIFY(map);
        QCOMPARE(configFromStoredMap(map), c);
        // The stored value is the document's JSON text under "config".
        const Json file = parseJson(storedBytes(m_path));
        // The config is JSON text inside a JSON string, so it takes two parses to read;
        // damagedConfigTextReadsAsNothing() covers the case where just the inner one fails.
        QVERIFY(file.at("config").is_string());
        QCOMPARE(toQString(file.at("config").get<std::string>()), QString::fromUtf8(dumpJson(toJson(c))));
    }

    void webDavPasswordLivesInTheSecretStore()
    {
        Config c;
        c.davProps = DAVProps{QStringLiteral("https://dav.example"), QStringLiteral("me"), QStringLiteral("s3cret!"),
                              QStringLiteral("backup.zip")};
        QVERIFY(runTask(m_store->saveConfig(c)));
        QVERIFY(!storedBytes(m_path).contains("s3cret!"));
        QCOMPARE(m_secrets->values().value(kDavPasswordSecretKey), QStringLiteral("s3cret!"));
        reopen();
        QCOMPARE(configFromStoredMap(runTask(m_store->getConfigMap())), c);

        // Taking the account away must also remove its secret, or the password would stay behind
        // with nothing pointing to it.
        c.davProps.reset();
        QVERIFY(runTask(m_store->saveConfig(c)));
        QVERIFY(!m_secrets->values().contains(kDavPasswordSecretKey));
    }

    // Without a keychain (the memory store) the file keeps the only copy
    // that outlives the run; tst_webdav_password has the keychain's side.
    void clearPasswordFromAnEarlierBuildStaysWithoutAKeychain()
    {
        Json doc = toJson(Config{});
        doc["davProps"] = Json{{"uri", "https://dav"}, {"user", "u"}, {"password", "old-clear"}, {"fileName", "b.zip"}};
        Json file = Json::object();
        file["config"] = dumpJson(doc).toStdString();
        file["version"] = 1;
        // init() only composes the path. Nothing has been saved yet, so the directory may not
        // exist and writeAll() would fail to open the file.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        writeAll(m_path, dumpJson(file));

        // The store was built in init(), before this file was written, so the test also needs the
        // store to read the file at first use and not in its constructor.
        const auto map = runTask(m_store->getConfigMap());
        QCOMPARE(configFromStoredMap(map).davProps->password, QStringLiteral("old-clear"));
        QCOMPARE(m_secrets->values().value(kDavPasswordSecretKey), QStringLiteral("old-clear"));
        // Saving what was just read must keep the clear password in the file, and must leave the
        // version key beside the config as it was.
        QVERIFY(runTask(m_store->saveConfig(configFromStoredMap(map))));
        QVERIFY(storedBytes(m_path).contains("old-clear"));
        QCOMPARE_JSON(parseJson(storedBytes(m_path)).at("version"), Json(1));
    }

    void unavailableStore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"config\": ");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
    }
    void unavailableStore()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        writeAll(m_path, content);
        QVERIFY(!runTask(m_store->isReady()));
        QVERIFY(!m_store->unavailableReason().isEmpty());
        QVERIFY(!runTask(m_store->saveConfig(Config{})));
        // Has no effect on a store that could not be read: the version below is still 0, where
        // configRoundTrip() gets 1.
        runTask(m_store->setVersion());
        QCOMPARE(runTask(m_store->getVersion()), 0);
        QCOMPARE(runTask(m_store->getConfigMap()), std::nullopt);
        // Repairing the file during the run changes nothing: no retry.
        writeAll(m_path, "{}");
        QVERIFY(!runTask(m_store->isReady()));
        // Puts the damaged content back over the repaired one, since the last comparison expects
        // exactly these bytes in the file that was set aside.
        writeAll(m_path, content);
        QCOMPARE(storedBytes(m_path), content);

        bool exited = false;
        // The first callback answers whether to clear the file. With false the program exits and
        // the file stays; with true, further down, it exits too, but the file has been moved to
        // damagedFilePath().
        runTask(checkPreferencesCache(*m_store, []() -> QCoro::Task<bool> { co_return false; }, [&] { exited = true; }));
        QVERIFY(exited);
        QVERIFY(QFile::exists(m_path));
        exited = false;
        runTask(checkPreferencesCache(*m_store, []() -> QCoro::Task<bool> { co_return true; }, [&] { exited = true; }));
        QVERIFY(exited);
        QVERIFY(!QFile::exists(m_path));
        // Cleared, not lost: the damaged file is kept beside.
        QCOMPARE(storedBytes(m_store->damagedFilePath()), content);
    }

    void readyStorePassesTheCheck()
    {
        bool exited = false;
        runTask(checkPreferencesCache(*m_store, []() -> QCoro::Task<bool> { co_return true; }, [&] { exited = true; }));
        QVERIFY(!exited);
    }

    void damagedConfigTextReadsAsNothing()
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        // The outer document is valid and only the text under "config" is broken, so the store
        // counts as ready and still gives the version, but no config.
        writeAll(m_path, "{\"config\": \"{not json\", \"version\": 1}");
        QVERIFY(runTask(m_store->isReady()));
        QCOMPARE(runTask(m_store->getConfigMap()), std::nullopt);
        QCOMPARE(runTask(m_store->getVersion()), 1);
    }

    // A write whose final replace fails reports false and leaves no partial
    // file or temporary behind.
    void failedWriteLeavesNothingHalfWritten()
    {
        QVERIFY(runTask(m_store->saveConfig(Config{})));
        const QString dir = QFileInfo(m_path).absolutePath();
        QVERIFY(QFile::remove(m_path));
        // A directory now stands where the file was, and its subdirectory keeps it from being
        // empty, so a finished temporary file cannot be renamed over it. The write itself works;
        // only the last step fails.
        QVERIFY(QDir().mkpath(m_path + QStringLiteral("/keep")));
        Config c;
        c.overrideDns = true;
        QVERIFY(!runTask(m_store->saveConfig(c)));
        // The one entry is the directory made above. A temporary file left by the failed save
        // would show up as a second.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"preferences.json"});
        QVERIFY(QFileInfo(m_path + QStringLiteral("/keep")).isDir());
        // The store keeps what it had: the failed value is not reported back.
        QCOMPARE(configFromStoredMap(runTask(m_store->getConfigMap())), Config{});
    }

    void fullDiskKeepsTheStoredSettings()
    {
        test::FullDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        // The store from init() still points to the ordinary directory, so the path is changed
        // first and reopen() then builds a store on the small disk.
        m_path = disk.filePath(QStringLiteral("preferences.json"));
        reopen();
        QVERIFY(runTask(m_store->saveConfig(Config{})));
        const QByteArray before = storedBytes(m_path);
        QVERIFY(!before.isEmpty());
        // The argument is the space to leave, here none, so even a small new file cannot be
        // written beside the old one.
        QVERIFY(disk.fill(0));
        Config c;
        c.overrideDns = true;
        QVERIFY(!runTask(m_store->saveConfig(c)));
        QVERIFY(!m_store->lastWriteError().isEmpty());
        QCOMPARE(storedBytes(m_path), before);
        // The change taken back before its save (a port the core refused):
        // the file holds these settings already, so there is nothing to
        // write and nothing the full disk refuses.
        QVERIFY(runTask(m_store->saveConfig(Config{})));
        // A save that succeeds clears the error of the one before it, even when it had nothing to
        // write.
        QVERIFY(m_store->lastWriteError().isEmpty());
        QCOMPARE(storedBytes(m_path), before);
    }

    void dnsDefaults_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        auto row = [](const char *name, const Json &in, const Json &out) {
            QTest::newRow(name) << dumpJson(in) << dumpJson(out);
        };
        const Json fresh = kFresh;
        // Makes the expected document: takes its own copy, sets the generation to 3 and puts the
        // given list in place of whatever dnsDoc() wrote, which is why the rows can pass an empty
        // list there.
        auto withVersion3 = [](Json doc, const Json &dnsList, const char *key = "default-nameserver") {
            doc["nodeDnsDefaultsVersion"] = 3;
            doc["patchClashConfig"]["dns"][key] = dnsList;
            return doc;
        };
        // Generation 3 and later are left alone, even with a list that would be replaced in an
        // older document. The text "3" counts as 3 and is not rewritten as a number.
        for (const Json &v : {Json(3), Json(7), Json("3")}) {
            const Json doc = dnsDoc(v, {"223.5.5.5"});
            QTest::newRow(qPrintable(QStringLiteral("generation %1 unchanged").arg(QString::fromUtf8(dumpJson(v)))))
                << dumpJson(doc) << dumpJson(doc);
        }
        row("absent, bare A", dnsDoc(nullptr, {"223.5.5.5"}), withVersion3(dnsDoc(nullptr, {}), fresh));
        row("absent, tcp A", dnsDoc(nullptr, {"tcp://223.5.5.5"}), withVersion3(dnsDoc(nullptr, {}), fresh));
        row("zero, bare A", dnsDoc(0, {"223.5.5.5"}), withVersion3(dnsDoc(0, {}), fresh));
        // From generation 1 on, a single bare address is no longer taken for an old default, so
        // the list stays and only the generation moves to 3.
        row("1, bare A stays", dnsDoc(1, {"223.5.5.5"}), withVersion3(dnsDoc(1, {}), Json{"223.5.5.5"}));
        row("2, bare A stays", dnsDoc(2, {"223.5.5.5"}), withVersion3(dnsDoc(2, {}), Json{"223.5.5.5"}));
        row("1, first two", dnsDoc(1, {kFresh[0], kFresh[1]}), withVersion3(dnsDoc(1, {}), fresh));
        row("2, first two stay", dnsDoc(2, {kFresh[0], kFresh[1]}),
            withVersion3(dnsDoc(2, {}), Json{kFresh[0], kFresh[1]}));
        // Which list counts as an untouched default depends on the generation: the first two
        // entries for 1, the first three for 2. It must match in order too, so the same three
        // rearranged are kept as the user's own choice.
        row("2, first three", dnsDoc(2, {kFresh[0], kFresh[1], kFresh[2]}), withVersion3(dnsDoc(2, {}), fresh));
        row("2, three reordered stay", dnsDoc(2, {kFresh[1], kFresh[0], kFresh[2]}),
            withVersion3(dnsDoc(2, {}), Json{kFresh[1], kFresh[0], kFresh[2]}));
        // The generation is recorded even when there is no DNS section to update, or when it is
        // not an object; a wrong value such as 5 is left in place.
        row("no patch", Json{{"overrideDns", true}}, Json{{"overrideDns", true}, {"nodeDnsDefaultsVersion", 3}});
        row("dns not an object", Json{{"patchClashConfig", {{"dns", 5}}}},
            Json{{"patchClashConfig", {{"dns", 5}}}, {"nodeDnsDefaultsVersion", 3}});
        const Json proxyFresh{"https://223.5.5.5/dns-query", "https://doh.pub/dns-query"};
        // The "custom" list matches no old default, so the proxy list is all that can change. It
        // grows from one entry to two only when the generation is absent; the same list at
        // generation 1 stays.
        Json legacyProxy = dnsDoc(nullptr, {"custom"}, {"https://doh.pub/dns-query"});
        Json legacyProxyOut = withVersion3(dnsDoc(nullptr, {}), Json{"custom"});
        legacyProxyOut["patchClashConfig"]["dns"]["proxy-server-nameserver"] = proxyFresh;
        row("legacy proxy-server widened", legacyProxy, legacyProxyOut);
        Json v1Proxy = dnsDoc(1, {"custom"}, {"https://doh.pub/dns-query"});
        Json v1ProxyOut = v1Proxy;
        v1ProxyOut["nodeDnsDefaultsVersion"] = 3;
        row("version 1 proxy-server stays", v1Proxy, v1ProxyOut);
    }
    void dnsDefaults()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE_JSON(updateNodeDnsDefaults(parseJson(input)), parseJson(expected));
    }

    void storedDefaultsReadAsGeneration3()
    {
        // Reading a stored map runs the DNS update on the way, so a caller gets generation 3 and
        // the current defaults without asking for them. No map at all gives a default Config.
        const Config c = configFromStoredMap(dnsDoc(nullptr, {"223.5.5.5"}));
        QCOMPARE(c.nodeDnsDefaultsVersion, 3);
        QCOMPARE(c.patchClashConfig.dns.defaultNameserver, Dns{}.defaultNameserver);
        QCOMPARE(configFromStoredMap(std::nullopt), Config{});
    }

    void schemaStep_data()
    {
        QTest::addColumn<bool>("autoCheck");
        QTest::addColumn<bool>("saveOk");
        QTest::addColumn<bool>("expectSaved");
        QTest::addColumn<qint64>("expectStep");
        QTest::addColumn<bool>("expectAutoCheck");
        QTest::newRow("already on") << true << true << false << qint64(1) << true;
        QTest::newRow("turned on") << false << true << true << qint64(1) << true;
        // A failed save must leave the step unrecorded and hand back the old setting, so that a
        // later start can try again. Compare the first row, where nothing needs saving and the
        // step is recorded all the same.
        QTest::newRow("save fails") << false << false << true << qint64(0) << false;
    }
    void schemaStep()
    {
        QFETCH(bool, autoCheck);
        QFETCH(bool, saveOk);
        QFETCH(bool, expectSaved);
        QFETCH(qint64, expectStep);
        QFETCH(bool, expectAutoCheck);
        Config c;
        c.appSettingProps.autoCheckUpdate = autoCheck;
        bool saved = false;
        // The captures live in the lambda object, not in the coroutine it starts, so the lambda
        // must outlast the task. It does here because runTask() finishes within the same
        // statement.
        const Config out = runTask(updatePreferenceSchema(*m_store, c, [&](Config) -> QCoro::Task<bool> {
            saved = true;
            co_return saveOk;
        }));
        QCOMPARE(saved, expectSaved);
        QCOMPARE(runTask(m_store->getPreferenceSchemaVersion()), expectStep);
        QCOMPARE(out.appSettingProps.autoCheckUpdate, expectAutoCheck);
        // Once recorded, the step never runs again.
        if (expectStep == 1) {
            // Someone who turns the check off after the step has run must keep it off. The save
            // callback would succeed, so a second run of the step would show up as a changed
            // result.
            Config off;
            off.appSettingProps.autoCheckUpdate = false;
            QCOMPARE(runTask(updatePreferenceSchema(*m_store, off, [](Config) -> QCoro::Task<bool> { co_return true; })),
                     off);
        }
    }
};

// The moc include below goes with this: a Q_OBJECT class declared in a .cpp file needs its
// generated code included there.
QV_TEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
