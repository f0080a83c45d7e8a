// The build configuration: the sealed entry bundle opened with its two key
// pieces, the loader's failure codes, the validity rules, and the build's
// own architecture and release channel.

#include "cloud/account_client.h"
#include "cloud/build_config.h"
#include "cloud/cloud_crypto.h"
#include "cloud/cloud_errors.h"
#include "cloud/control_endpoint.h"
#include "model/json.h"

#include "coro_test.h"
#include "test_main.h"

#include <QSysInfo>
#include <QTest>

#include <functional>

using namespace qv;

// Qt Test keeps column values as QVariant, so both function types must be declared as metatypes
// before they can serve as data columns and be fetched.
Q_DECLARE_METATYPE(std::function<void(qv::EmbeddedBuildSettings &)>)
Q_DECLARE_METATYPE(std::function<void(qv::QuorvelBuildConfig &)>)

namespace {

using SettingsEdit = std::function<void(EmbeddedBuildSettings &)>;
using ConfigEdit = std::function<void(QuorvelBuildConfig &)>;

// The map that is sealed and also the map expected back after opening. Tests change a copy of it,
// so each case starts from the same five values.
QMap<QString, QString> bundleMembers()
{
    return {{QString::fromLatin1(kBundleApiPrimary), QStringLiteral("https://api.example.com/api/v1/quorvel/")},
            {QString::fromLatin1(kBundleApiBackup), QStringLiteral("https://api2.example.net/api/v1/quorvel/")},
            {QString::fromLatin1(kBundleDirectIp), QStringLiteral("8.8.8.8")},
            {QString::fromLatin1(kBundleDirectTlsName), QStringLiteral("origin.example.com")},
            {QString::fromLatin1(kBundleManifestUrls),
             manifestUrlsMemberText({QStringLiteral("https://entry.example.org/manifest.json")})}};
}

// Takes the bundle and both key pieces from one sealing, because the pieces only open the bundle
// they were made with. The other settings are plain values that pass the validity rules.
EmbeddedBuildSettings settingsWith(const SealedEntryBundle &sealed)
{
    EmbeddedBuildSettings s;
    s.sealedBundle = sealed.sealedBundle;
    s.keyPieceA = sealed.keyPieceA;
    s.keyPieceB = sealed.keyPieceB;
    // The key can be placed between the quotes without escaping, since base64 text has no quote or
    // backslash.
    s.trustedManifestKeysJson = QStringLiteral("{\"k1\": \"%1\"}").arg(cloudcrypto::encodeBase64(QByteArray(32, 'k')));
    s.profileKeyId = QStringLiteral("profile-1");
    s.profileVerificationKey = cloudcrypto::encodeBase64(QByteArray(32, 'p'));
    s.architecture = QStringLiteral("x86_64");
    s.applicationVersion = QStringLiteral("0.1.0");
    s.releaseChannel = QStringLiteral("beta");
    s.supportUrl = QStringLiteral("https://support.example.com/");
    s.updateDownloadUrl = QStringLiteral("https://download.example.com/");
    return s;
}

// Seals any plain text with the settings' own key pieces, for bundles the
// sealing tool would never make.
void resealPlaintext(EmbeddedBuildSettings &s, const QByteArray &plain)
{
    // Both pieces are dereferenced unchecked, so they must still be valid base64 of 32 bytes here:
    // reseal before a case damages them.
    const auto a = *cloudcrypto::decodeBase64(s.keyPieceA);
    const auto b = *cloudcrypto::decodeBase64(s.keyPieceB);
    QByteArray key(32, Qt::Uninitialized);
    // The bundle key is the XOR of the two pieces, for example 0x0f and 0xf0 give 0xff. A wrong
    // key here would still produce the expected refusal in most cases, but for the wrong reason.
    for (int i = 0; i < 32; ++i)
        key[i] = char(a[i] ^ b[i]);
    s.sealedBundle = cloudcrypto::encodeBase64(
        cloudcrypto::sealAes256Gcm(key, plain, QByteArrayLiteral("quorvel-entry-bundle-v1")));
}

// Writes the members as the JSON object that is sealed, with every value a string; the cases then
// add to it or change it.
QByteArray plaintextOf(const QMap<QString, QString> &members)
{
    Json object = Json::object();
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return dumpJson(object);
}

} // namespace

class TestBuildConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, as nearly all cases seal or open a bundle.
        if (!cloudcrypto::aes256GcmAvailable())
            QSKIP("AES-256-GCM needs the processor's AES instructions");
    }

    void bundleOpensToItsFiveMembers()
    {
        const auto members = bundleMembers();
        const auto settings = settingsWith(sealProtectedEntryBundle(members));
        QCOMPARE(decodeProtectedEntryBundle(settings), members);

        const QuorvelBuildConfig config = BuildConfig::load(settings);
        QCOMPARE(config.primaryApiUrl, QUrl(QStringLiteral("https://api.example.com/api/v1/quorvel/")));
        // The bundle has only the TLS name origin.example.com; the loaded URL adds the https
        // scheme and the API path to it.
        QCOMPARE(config.directApiUrl, QUrl(QStringLiteral("https://origin.example.com/api/v1/quorvel/")));
        QCOMPARE(config.directIp, QStringLiteral("8.8.8.8"));
        QCOMPARE(config.manifestUrls, QList<QUrl>{QUrl(QStringLiteral("https://entry.example.org/manifest.json"))});
        // settingsWith sets no purchase address, and the loaded one then equals the support
        // address.
        QCOMPARE(config.purchaseUrl, config.supportUrl);
        QCOMPARE(config.passwordResetUrl->fragment(), QStringLiteral("/forgetpassword"));
        QVERIFY(BuildConfig::isValid(config));

        const auto seeds = seedEndpoints(config);
        QCOMPARE(seeds.size(), 3);
        QCOMPARE(seeds.at(0).id, QStringLiteral("seed-primary"));
        QCOMPARE(seeds.at(1).priority, 100);
        QCOMPARE(seeds.at(2).connectAddress, QStringLiteral("8.8.8.8"));
        QCOMPARE(seeds.at(2).providerGroup, QStringLiteral("origin"));
    }

    void refusedBundles_data()
    {
        QTest::addColumn<SettingsEdit>("edit");
        // An empty decodeMessage means the bundle itself opens and only the loader refuses the
        // settings.
        QTest::addColumn<QString>("decodeMessage");
        QTest::addColumn<QString>("loadCode");
        const QString invalid = QStringLiteral("invalid_protected_entry_bundle");
        const QString entries = QStringLiteral("invalid_protected_entries");
        const QString discovery = QStringLiteral("invalid_entry_discovery_configuration");

        QTest::newRow("last byte flipped") << SettingsEdit([](EmbeddedBuildSettings &s) {
            QByteArray sealed = *cloudcrypto::decodeBase64(s.sealedBundle);
            // Changing a single bit is enough, because GCM authenticates the whole sealed text.
            sealed[sealed.size() - 1] = char(sealed.back() ^ 1);
            s.sealedBundle = cloudcrypto::encodeBase64(sealed);
        }) << invalid << entries;
        QTest::newRow("pieces of another bundle") << SettingsEdit([](EmbeddedBuildSettings &s) {
            // A random second piece still has the right length, so the refusal comes from the
            // wrong XOR key and not from the length check.
            s.keyPieceB = cloudcrypto::encodeBase64(cloudcrypto::randomBytes(32));
        }) << invalid << entries;
        QTest::newRow("shorter than nonce and tag") << SettingsEdit([](EmbeddedBuildSettings &s) {
            // AES-GCM with a 12-byte nonce and a 16-byte tag needs at least 28 bytes, so 27 is one
            // too few.
            s.sealedBundle = cloudcrypto::encodeBase64(QByteArray(27, 'x'));
        }) << invalid << entries;
        QTest::newRow("a sixth member") << SettingsEdit([](EmbeddedBuildSettings &s) {
            // The five known members are all correct here; the extra one alone must cause the
            // refusal.
            auto members = bundleMembers();
            members.insert(QStringLiteral("QUORVEL_EXTRA"), QStringLiteral("x"));
            resealPlaintext(s, plaintextOf(members));
        }) << invalid << entries;
        QTest::newRow("backup as a number") << SettingsEdit([](EmbeddedBuildSettings &s) {
            Json object = parseJson(plaintextOf(bundleMembers()));
            // The bundle still has five members with the right names, so this reaches the check
            // that each value is a string.
            object["QUORVEL_API_BACKUP"] = 7;
            resealPlaintext(s, dumpJson(object));
        }) << invalid << entries;
        QTest::newRow("plain text not UTF-8") << SettingsEdit([](EmbeddedBuildSettings &s) {
            // The byte 0xff never occurs in UTF-8. The hex escape ends at the backslash that
            // follows it, so the closing quote stays part of the JSON.
            resealPlaintext(s, QByteArray("{\"a\":\"\xff\"}"));
        }) << invalid << entries;
        QTest::newRow("key piece of 31 bytes") << SettingsEdit([](EmbeddedBuildSettings &s) {
            // The length is reported with its own message when decoding, while the loader gives
            // the same code as for other unusable bundles.
            s.keyPieceA = cloudcrypto::encodeBase64(QByteArray(31, 'a'));
        }) << QStringLiteral("protected entry bundle key pieces must be 32 bytes each") << entries;
        QTest::newRow("no bundle in this build") << SettingsEdit([](EmbeddedBuildSettings &s) {
            // Empty pieces fail the same length check as the 31-byte one. The empty bundle also
            // selects the signed-out expectations at the end of refusedBundles.
            s.sealedBundle.clear();
            s.keyPieceA.clear();
            s.keyPieceB.clear();
        }) << QStringLiteral("protected entry bundle key pieces must be 32 bytes each") << entries;
        QTest::newRow("manifest URLs not a list") << SettingsEdit([](EmbeddedBuildSettings &s) {
            auto members = bundleMembers();
            // The member is still a string, so the bundle opens; only reading that string as a
            // list of URLs fails, which changes the code to the discovery one.
            members[QString::fromLatin1(kBundleManifestUrls)] = QStringLiteral("{\"a\":1}");
            resealPlaintext(s, plaintextOf(members));
        }) << QString() << discovery;
        QTest::newRow("trusted keys not JSON") << SettingsEdit([](EmbeddedBuildSettings &s) {
            // These keys lie outside the sealed bundle, so decoding is not affected and only the
            // loader can refuse them.
            s.trustedManifestKeysJson = QStringLiteral("{k1:");
        }) << QString() << discovery;
    }

    void refusedBundles()
    {
        QFETCH(SettingsEdit, edit);
        QFETCH(QString, decodeMessage);
        QFETCH(QString, loadCode);
        auto settings = settingsWith(sealProtectedEntryBundle(bundleMembers()));
        // The edit runs after sealing, so it can damage the sealed text, swap a key piece or
        // replace the content with resealPlaintext.
        edit(settings);
        if (!decodeMessage.isEmpty()) {
            try {
                (void)decodeProtectedEntryBundle(settings);
                QFAIL("the bundle opened");
            } catch (const DecodeError &e) {
                QCOMPARE(e.message(), decodeMessage);
                QCOMPARE(e.kind(), DecodeError::Kind::Format);
            }
        }
        try {
            (void)BuildConfig::load(settings);
            QFAIL("the configuration loaded");
        } catch (const QuorvelConfigurationException &e) {
            QCOMPARE(e.code(), loadCode);
            QCOMPARE(e.failure(), QuorvelApiFailure::invalidResponse);
            QVERIFY(!e.retryable());
        }
        // The program builds no account from such settings: the log and the
        // stand-in's state name the code (unconfigured); a build without any
        // settings is signed out.
        const bool noSettings = settings.sealedBundle.isEmpty();
        // Must be set before the account is made. Qt Test also fails a case whose ignored message
        // never comes, so it is left out when there are no settings to complain about.
        if (!noSettings)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable("no cloud account in this build: QuorvelConfigurationException(code: "
                                            + loadCode + ")"));
        std::optional<QString> unusable;
        const auto account = makeAccountCloudClient({}, {}, QString(64, u'a'), {}, nullptr, &unusable, settings);
        QVERIFY(!account);
        // The code comes back through the out parameter: none for a build without settings,
        // otherwise the loader's code.
        QCOMPARE(unusable, noSettings ? std::nullopt : std::optional<QString>(loadCode));
        QList<QuorvelAuthState> published;
        SignedOutCloudClient standIn([&published](const QuorvelAuthState &s) { published << s; }, unusable);
        qv::test::runTask(standIn.restoreSession());
        QVERIFY(!published.isEmpty());
        QCOMPARE(published.last().phase, noSettings ? QuorvelAuthPhase::signedOut : QuorvelAuthPhase::unconfigured);
        QCOMPARE(published.last().errorCode, unusable);
    }

    void validity_data()
    {
        QTest::addColumn<ConfigEdit>("edit");
        QTest::addColumn<bool>("valid");
        const QString key = cloudcrypto::encodeBase64(QByteArray(32, 'k'));
        QTest::newRow("as loaded") << ConfigEdit([](QuorvelBuildConfig &) {}) << true;
        // Discovery is optional as a whole: no URLs and no keys is valid, while the next row shows
        // that keys alone are not.
        QTest::newRow("no discovery at all") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.manifestUrls.clear();
            c.trustedManifestKeys.clear();
        }) << true;
        QTest::newRow("keys without manifest URLs") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.manifestUrls.clear();
        }) << false;
        QTest::newRow("five trusted keys") << ConfigEdit([key](QuorvelBuildConfig &c) {
            // The loaded configuration already has k1, so k2 to k5 make five keys, one above the
            // limit of four.
            for (int i = 2; i <= 5; ++i)
                c.trustedManifestKeys.insert(QStringLiteral("k%1").arg(i), key);
        }) << false;
        QTest::newRow("four trusted keys") << ConfigEdit([key](QuorvelBuildConfig &c) {
            // With k1 already there, k2 to k4 make exactly four, the largest count allowed.
            for (int i = 2; i <= 4; ++i)
                c.trustedManifestKeys.insert(QStringLiteral("k%1").arg(i), key);
        }) << true;
        QTest::newRow("manifest URL on port 8443") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.manifestUrls = {QUrl(QStringLiteral("https://entry.example.org:8443/m.json"))};
        }) << false;
        QTest::newRow("primary with a query") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.primaryApiUrl = QUrl(QStringLiteral("https://api.example.com/api/v1/quorvel/?x=1"));
        }) << false;
        QTest::newRow("no primary") << ConfigEdit([](QuorvelBuildConfig &c) { c.primaryApiUrl.reset(); }) << false;
        QTest::newRow("backup over http") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.backupApiUrl = QUrl(QStringLiteral("http://api2.example.net/"));
        }) << false;
        QTest::newRow("TLS name without IP") << ConfigEdit([](QuorvelBuildConfig &c) { c.directIp.reset(); }) << false;
        QTest::newRow("direct IP not an address") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.directIp = QStringLiteral("origin.example.com");
        }) << false;
        QTest::newRow("direct host literal differs") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.directApiUrl = QUrl(QStringLiteral("https://8.8.4.4/api/v1/quorvel/"));
        }) << false;
        QTest::newRow("profile key of 31 bytes") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.profileVerificationKey = cloudcrypto::encodeBase64(QByteArray(31, 'p'));
        }) << false;
        QTest::newRow("unknown architecture") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.architecture = QStringLiteral("riscv64");
        }) << false;
        QTest::newRow("stable channel") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.releaseChannel = QStringLiteral("stable");
        }) << true;
        QTest::newRow("nightly channel") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.releaseChannel = QStringLiteral("nightly");
        }) << false;
        QTest::newRow("no update address") << ConfigEdit([](QuorvelBuildConfig &c) {
            c.updateDownloadUrl.reset();
        }) << false;
    }

    void validity()
    {
        QFETCH(ConfigEdit, edit);
        QFETCH(bool, valid);
        // Each row starts from a configuration that loads and is valid, then changes one thing, so
        // a false result points at that change.
        QuorvelBuildConfig config = BuildConfig::load(settingsWith(sealProtectedEntryBundle(bundleMembers())));
        edit(config);
        QCOMPARE(BuildConfig::isValid(config), valid);
        // seedEndpoints applies the same rules itself and reports one code for every kind of
        // fault, so no seeds come from a configuration isValid refuses.
        if (!valid) {
            try {
                (void)seedEndpoints(config);
                QFAIL("seeds were built from an unusable configuration");
            } catch (const QuorvelConfigurationException &e) {
                QCOMPARE(e.code(), QStringLiteral("missing_or_invalid_build_configuration"));
            }
        }
    }

    void base64Keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("key32");
        // Base64 of 31, 32 and 33 bytes is 44 characters long each time, differing in padding, so
        // the length of the text alone cannot decide; the decoded size must be checked.
        QTest::newRow("32 bytes") << QString::fromLatin1(QByteArray(32, 'a').toBase64()) << true;
        QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'a').toBase64()) << false;
        QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'a').toBase64()) << false;
        // The star must cause a refusal. Qt's default decoding skips such characters, so the check
        // has to be strict.
        QTest::newRow("outside the alphabet") << QStringLiteral("YWFh*WFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=") << false;
        // Three bytes 0xfb encode to "-_v7" in the URL alphabet and "+/v7" in the standard one;
        // only the standard form counts as a key.
        QTest::newRow("URL alphabet") << QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding)) << false;
        QTest::newRow("empty") << QString() << false;
    }

    void base64Keys()
    {
        QFETCH(QString, text);
        QFETCH(bool, key32);
        QCOMPARE(isBase64Key32(text), key32);
    }

    void architectureIsTheBuilds_data()
    {
        QTest::addColumn<QString>("processor");
        QTest::addColumn<QString>("architecture");
        QTest::newRow("x86_64") << QStringLiteral("x86_64") << QStringLiteral("x86_64");
        QTest::newRow("AMD64") << QStringLiteral("AMD64") << QStringLiteral("x86_64");
        QTest::newRow("aarch64") << QStringLiteral("aarch64") << QStringLiteral("arm64");
        QTest::newRow("armv7l") << QStringLiteral("armv7l") << QStringLiteral("armv7");
        // An unknown processor name passes through unchanged. The mapping does not refuse it;
        // isValid does, as the "unknown architecture" row shows.
        QTest::newRow("riscv64") << QStringLiteral("riscv64") << QStringLiteral("riscv64");
    }

    void architectureIsTheBuilds()
    {
        QFETCH(QString, processor);
        QFETCH(QString, architecture);
        QCOMPARE(architectureForProcessor(processor), architecture);
    }

    void builtInSettingsDescribeThisBuild()
    {
        const auto &builtIn = EmbeddedBuildSettings::builtIn();
        // Compares with the architecture the build was made for, not that of the machine running
        // the test, which can differ under emulation.
        QCOMPARE(builtIn.architecture, architectureForProcessor(QSysInfo::buildCpuArchitecture()));
        QVERIFY2(builtIn.releaseChannel == QLatin1String("beta") || builtIn.releaseChannel == QLatin1String("stable"),
                 qPrintable(builtIn.releaseChannel));
        QVERIFY(!builtIn.applicationVersion.isEmpty());
    }
};

// The .moc file has to be included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QV_TEST_MAIN(TestBuildConfig)
#include "tst_build_config.moc"
