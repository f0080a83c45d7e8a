// The WebDAV password is never lost on its way between the preference file
// and the keychain: a password left in the clear by an earlier build (or by
// the legacy layout) leaves the file only once a keychain that outlives the
// run has taken it, and a keychain that could not be read is never
// overwritten with the empty value that stood in for it.
#include "model/util_error.h"
#include "platform/secret_store.h"
#include "storage/legacy_migration.h"
#include "storage/preferences_store.h"

#include "coro_test.h"
#include "model_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

namespace {

// A keychain whose values outlive the store object (they live in the test)
// and whose reads can be made to fail, as a locked or refusing keychain does.
class TestKeychain final : public SecretStore {
public:
    QHash<QString, QString> values;
    bool persistent = true;
    bool failReads = false;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failReads)
            throw AppError(QStringLiteral("secret_read_failed"), QStringLiteral("the keychain is locked"));
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        values.remove(key);
        co_return;
    }
    [[nodiscard]] bool isPersistent() const override { return persistent; }
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A preference file with `doc` as its settings document.
void writeSettings(const QString &path, const Json &doc, qint64 version)
{
    Json file = Json::object();
    file["config"] = dumpJson(doc).toStdString();
    if (version)
        file["version"] = version;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(dumpJson(file));
}

DAVProps dav(const QString &password)
{
    return DAVProps{QStringLiteral("https://dav.example"), QStringLiteral("me"), password, QStringLiteral("b.zip")};
}

} // namespace

class TestWebDavPassword : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<TestKeychain> m_keychain;
    QString m_path;

    std::unique_ptr<PreferencesStore> open() { return std::make_unique<PreferencesStore>(m_path, m_keychain); }

private slots:
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("%1/preferences.json").arg(QTest::currentTestFunction()) +
                                QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        m_keychain = std::make_shared<TestKeychain>();
    }

    // Where the clear copy sits: "davProps" of an earlier build, "dav" of
    // the legacy layout (converted by the start-up migration).
    void clearCopyLeavesTheFileOnlyForAKeychain_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<bool>("persistent");
        QTest::newRow("earlier build, keychain") << false << true;
        QTest::newRow("earlier build, memory only") << false << false;
        QTest::newRow("legacy layout, keychain") << true << true;
        QTest::newRow("legacy layout, memory only") << true << false;
    }
    void clearCopyLeavesTheFileOnlyForAKeychain()
    {
        QFETCH(bool, legacy);
        QFETCH(bool, persistent);
        m_keychain->persistent = persistent;
        Json doc = legacy ? Json{{"proxiesStyle", Json::object()}} : toJson(Config{});
        doc[legacy ? "dav" : "davProps"] = toJson(dav(QStringLiteral("old-clear")));
        writeSettings(m_path, doc, legacy ? 0 : 1);

        // One run: read the settings as the start-up does, save them back.
        {
            auto store = open();
            std::optional<Json> map = runTask(store->getConfigMap());
            const Config config = legacy ? configFromStoredMap(migrateLegacyConfig(*map, m_dir.path(), m_dir.path()).configMap)
                                         : configFromStoredMap(map);
            QCOMPARE(config.davProps->password, QStringLiteral("old-clear"));
            QVERIFY(runTask(store->saveConfig(config)));
            QVERIFY(runTask(store->saveConfig(config))); // the debounced saves repeat
        }
        QCOMPARE(readAll(m_path).contains("old-clear"), !persistent);
        if (!persistent)
            m_keychain->values.clear(); // memory does not outlive the run

        // The next run still has the password.
        auto store = open();
        QCOMPARE(configFromStoredMap(runTask(store->getConfigMap())).davProps->password, QStringLiteral("old-clear"));
    }

    // A new password without a keychain lives in memory only: the stale
    // clear copy does not stay behind.
    void changedPasswordDropsTheClearCopy()
    {
        m_keychain->persistent = false;
        Json doc = toJson(Config{});
        doc["davProps"] = toJson(dav(QStringLiteral("old-clear")));
        writeSettings(m_path, doc, 1);
        auto store = open();
        Config config = configFromStoredMap(runTask(store->getConfigMap()));
        config.davProps = dav(QStringLiteral("brand-new"));
        QVERIFY(runTask(store->saveConfig(config)));
        const QByteArray file = readAll(m_path);
        QVERIFY(!file.contains("old-clear"));
        QVERIFY(!file.contains("brand-new"));
        QCOMPARE(m_keychain->values.value(kDavPasswordSecretKey), QStringLiteral("brand-new"));
    }

    void passwordKeptAcrossAFailedKeychainRead()
    {
        {
            auto store = open();
            Config config;
            config.davProps = dav(QStringLiteral("in-keychain"));
            QVERIFY(runTask(store->saveConfig(config)));
        }
        QCOMPARE(m_keychain->values.value(kDavPasswordSecretKey), QStringLiteral("in-keychain"));

        // A run whose read fails sees an empty password and saves, more than once.
        m_keychain->failReads = true;
        {
            auto store = open();
            Config config = configFromStoredMap(runTask(store->getConfigMap()));
            QCOMPARE(config.davProps->password, QString());
            QVERIFY(runTask(store->saveConfig(config)));
            config.currentProfileId = 3;
            QVERIFY(runTask(store->saveConfig(config)));
            QCOMPARE(m_keychain->values.value(kDavPasswordSecretKey), QStringLiteral("in-keychain"));

            // A password the user types in that run is the user's choice.
            config.davProps->password = QStringLiteral("typed");
            QVERIFY(runTask(store->saveConfig(config)));
            QCOMPARE(m_keychain->values.value(kDavPasswordSecretKey), QStringLiteral("typed"));
        }

        m_keychain->failReads = false;
        auto store = open();
        QCOMPARE(configFromStoredMap(runTask(store->getConfigMap())).davProps->password, QStringLiteral("typed"));
        QVERIFY(!readAll(m_path).contains("typed"));
    }
};

QV_TEST_GUILESS_MAIN(TestWebDavPassword)
#include "tst_webdav_password.moc"
