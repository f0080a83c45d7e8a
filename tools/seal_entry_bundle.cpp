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
//   quorvel-seal-bundle sign-profile --key-id ID --secret FILE --payload FILE --subject ACCOUNT
//                                    [--version N] [--valid-hours H]
//       prints a managed-profile envelope of the payload for that account,
//       issued now, valid H hours (24), with as many hours of grace after

#include "cloud/build_config.h"
#include "cloud/cloud_crypto.h"
#include "cloud/entry_manifest.h"
#include "cloud/profile_envelope.h"
#include "model/json.h"
#include "signing_secret.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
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
    if (!qv::tools::writeSigningSecret(path, pair.secretKey))
        return fail(QStringLiteral("cannot create %1 (it must not exist yet)").arg(path));
    qv::cloudcrypto::wipe(pair.secretKey);
    QTextStream(stdout) << qv::cloudcrypto::encodeBase64(pair.publicKey) << '\n';
    return 0;
}

// The key id, the secret key and the payload every signing command reads.
struct SigningInput {
    QString keyId;
    std::optional<QByteArray> secret;
    QByteArray payload;
};

std::optional<SigningInput> readSigningInput(const QCommandLineParser &args, int *status)
{
    const QString secretPath = args.value(QStringLiteral("secret"));
    QFile payloadFile(args.value(QStringLiteral("payload")));
    SigningInput input;
    input.keyId = args.value(QStringLiteral("key-id"));
    if (input.keyId.isEmpty() || !QFileInfo(secretPath).isReadable() || !payloadFile.open(QIODevice::ReadOnly)) {
        *status = fail(QStringLiteral("--key-id, --secret FILE and --payload FILE are required"));
        return std::nullopt;
    }
    input.secret = qv::tools::readSigningSecret(secretPath);
    if (!input.secret) {
        *status = fail(QStringLiteral("the secret file does not hold a key made by `keypair`"));
        return std::nullopt;
    }
    input.payload = payloadFile.readAll();
    return input;
}

int signProfile(const QCommandLineParser &args)
{
    int status = 0;
    auto input = readSigningInput(args, &status);
    if (!input)
        return status;
    bool versionOk = true, hoursOk = true;
    const QString versionText = args.value(QStringLiteral("version"));
    const QString hoursText = args.value(QStringLiteral("valid-hours"));
    const qint64 version = versionText.isEmpty() ? 1 : versionText.toLongLong(&versionOk);
    const qint64 hours = hoursText.isEmpty() ? 24 : hoursText.toLongLong(&hoursOk);
    if (args.value(QStringLiteral("subject")).isEmpty() || !versionOk || !hoursOk || hours < 1)
        return fail(QStringLiteral("--subject is required; --version and --valid-hours are whole numbers"));
    qv::ProfileEnvelopeDraft draft;
    draft.profileId = QStringLiteral("local-profile");
    draft.profileVersion = version;
    draft.subject = args.value(QStringLiteral("subject"));
    draft.issuedAt = QDateTime::currentDateTimeUtc();
    draft.expiresAt = draft.issuedAt.addSecs(hours * 3600);
    draft.graceUntil = draft.expiresAt.addSecs(hours * 3600);
    draft.keyId = input->keyId;
    try {
        const qv::Json payload = qv::parseJson(input->payload);
        if (payload.is_object() && payload.value("schema_version", qv::Json()).is_number_integer())
            draft.schemaVersion = payload["schema_version"].get<qint64>();
    } catch (const qv::DecodeError &) {
        // Not JSON: signed as it is, so a client's refusal of it can be tried.
    }
    const qv::Json envelope = qv::signProfileEnvelope(draft, input->payload, *input->secret);
    qv::cloudcrypto::wipe(*input->secret);
    QTextStream(stdout) << QString::fromUtf8(qv::dumpJson(envelope)) << '\n';
    return 0;
}

int signManifest(const QCommandLineParser &args)
{
    int status = 0;
    auto input = readSigningInput(args, &status);
    if (!input)
        return status;
    const QString keyId = input->keyId;
    auto &secret = input->secret;
    const QByteArray &payload = input->payload;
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
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("seal, keypair, sign-manifest or sign-profile"));
    for (const char *name : {"primary", "backup", "direct-ip", "direct-tls-name", "manifest-url", "secret",
                             "key-id", "payload", "subject", "version", "valid-hours"})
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
    if (command == QLatin1String("sign-profile"))
        return signProfile(parser);
    parser.showHelp(2);
}
