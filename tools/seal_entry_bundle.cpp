// quorvel-seal-bundle: what a build needs to have a cloud account, made on
// the developer's machine so that nothing secret lives in the repository.
//
//   quorvel-seal-bundle seal --primary URL [--backup URL] [--direct-ip IP --direct-tls-name NAME]
//                            [--manifest-url URL]...
//       prints the -D settings of a sealed entry bundle with fresh key pieces
//   quorvel-seal-bundle keypair --secret FILE
//       makes an Ed25519 key pair, writes the secret key (Base64) to FILE
//       (mode 0600) and prints the public key
//   quorvel-seal-bundle sign-manifest --key-id ID --secret FILE --payload FILE
//       prints the entry-manifest envelope of the payload, signed with FILE's key

#include "cloud/build_config.h"
#include "cloud/cloud_crypto.h"
#include "cloud/entry_manifest.h"
#include "model/json.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

int fail(const QString &message)
{
    QTextStream(stderr) << "quorvel-seal-bundle: " << message << '\n';
    return 2;
}

int seal(const QCommandLineParser &args)
{
    if (!qv::cloudcrypto::aes256GcmAvailable())
        return fail(QStringLiteral("this processor lacks the AES instructions AES-256-GCM needs here"));
    QMap<QString, QString> members;
    members.insert(QString::fromLatin1(qv::kBundleApiPrimary), args.value(QStringLiteral("primary")));
    members.insert(QString::fromLatin1(qv::kBundleApiBackup), args.value(QStringLiteral("backup")));
    members.insert(QString::fromLatin1(qv::kBundleDirectIp), args.value(QStringLiteral("direct-ip")));
    members.insert(QString::fromLatin1(qv::kBundleDirectTlsName), args.value(QStringLiteral("direct-tls-name")));
    members.insert(QString::fromLatin1(qv::kBundleManifestUrls),
                   qv::manifestUrlsMemberText(args.values(QStringLiteral("manifest-url"))));
    if (members.value(QString::fromLatin1(qv::kBundleApiPrimary)).isEmpty())
        return fail(QStringLiteral("--primary is required"));
    const auto sealed = qv::sealProtectedEntryBundle(members);
    QTextStream out(stdout);
    out << "-DQUORVEL_ENTRY_BUNDLE=" << sealed.sealedBundle << '\n'
        << "-DQUORVEL_ENTRY_BUNDLE_KEY_A=" << sealed.keyPieceA << '\n'
        << "-DQUORVEL_ENTRY_BUNDLE_KEY_B=" << sealed.keyPieceB << '\n';
    return 0;
}

int keypair(const QCommandLineParser &args)
{
    const QString path = args.value(QStringLiteral("secret"));
    if (path.isEmpty())
        return fail(QStringLiteral("--secret FILE is required"));
    auto pair = qv::cloudcrypto::generateEd25519KeyPair();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot create %1 (it must not exist yet)").arg(path));
    file.write(pair.secretKey.toBase64() + '\n');
    file.close();
    qv::cloudcrypto::wipe(pair.secretKey);
    QTextStream(stdout) << qv::cloudcrypto::encodeBase64(pair.publicKey) << '\n';
    return 0;
}

int signManifest(const QCommandLineParser &args)
{
    QFile secretFile(args.value(QStringLiteral("secret")));
    QFile payloadFile(args.value(QStringLiteral("payload")));
    const QString keyId = args.value(QStringLiteral("key-id"));
    if (keyId.isEmpty() || !secretFile.open(QIODevice::ReadOnly) || !payloadFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("--key-id, --secret FILE and --payload FILE are required"));
    auto secret = qv::cloudcrypto::decodeBase64(QString::fromLatin1(secretFile.readAll().trimmed()));
    if (!secret || secret->size() != 64)
        return fail(QStringLiteral("the secret file does not hold a key made by `keypair`"));
    const QByteArray payload = payloadFile.readAll();
    const QByteArray signature = qv::cloudcrypto::signEd25519(*secret, QByteArray(qv::kManifestSignaturePrefix) + payload);
    qv::cloudcrypto::wipe(*secret);
    qv::Json envelope = qv::Json::object();
    envelope["format"] = "quorvel-entry-envelope-v1";
    envelope["key_id"] = keyId.toStdString();
    envelope["payload_b64"] = payload.toBase64().toStdString();
    envelope["signature_b64"] = signature.toBase64().toStdString();
    QTextStream(stdout) << QString::fromUtf8(qv::dumpJson(envelope)) << '\n';
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Seals the entry bundle and makes keys and manifests for a build"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("seal, keypair or sign-manifest"));
    for (const char *name : {"primary", "backup", "direct-ip", "direct-tls-name", "manifest-url", "secret",
                             "key-id", "payload"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(name),
                                            QStringLiteral("value")));
    parser.process(app);
    const QString command = parser.positionalArguments().value(0);
    if (command == QLatin1String("seal"))
        return seal(parser);
    if (command == QLatin1String("keypair"))
        return keypair(parser);
    if (command == QLatin1String("sign-manifest"))
        return signManifest(parser);
    parser.showHelp(2);
}
