// quorvel-control-plane: a control plane on this machine for a local build
// (not shipped). It serves the five routes over TLS on 127.0.0.1 with one
// demo account, keeping its CA and server certificate in a directory so a
// build configured for it keeps trusting it. The demo account is offered a
// managed profile signed with the server's profile key. README.md says how
// to use it.
//
//   quorvel-control-plane --dir DIR [--port 8443] [--cmake-args]
//                         [--profile-key FILE] [--profile-payload FILE] [--profile-version N]
//
// --cmake-args prints the CMake settings that point a build at the server
// (a sealed entry bundle with https://127.0.0.1:PORT/api/v1/ as the primary
// address, the public half of the profile key, support pages and the CA
// file) and exits. --profile-key names a secret made by
// `quorvel-seal-bundle keypair`; without it the server makes one in DIR
// (profile-key.secret) the first time and keeps using it. The payload
// defaults to a demo profile of three nodes.

#include "cloud/build_config.h"
#include "cloud/cloud_crypto.h"

#include "control_plane_test_server.h"
#include "signing_secret.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

using namespace qv;

namespace {

const auto kProfileKeyId = QStringLiteral("local-1");

// The profile key at `path`; made there when missing and `mayCreate`.
std::optional<QByteArray> profileSecret(const QString &path, bool mayCreate, QString *error)
{
    if (!QFile::exists(path) && mayCreate) {
        auto pair = cloudcrypto::generateEd25519KeyPair();
        if (!tools::writeSigningSecret(path, pair.secretKey)) {
            *error = QStringLiteral("cannot create the profile key %1").arg(path);
            return std::nullopt;
        }
        return pair.secretKey;
    }
    std::optional<QByteArray> secret = tools::readSigningSecret(path);
    if (!secret)
        *error = QStringLiteral("%1 does not hold a key made by `quorvel-seal-bundle keypair`").arg(path);
    return secret;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Where the CA and certificates are kept"),
                                       QStringLiteral("dir"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1"),
                                        QStringLiteral("port"), QStringLiteral("8443"));
    const QCommandLineOption cmakeOption(QStringLiteral("cmake-args"),
                                         QStringLiteral("Print the CMake settings for a build that uses this server"));
    const QCommandLineOption keyOption(QStringLiteral("profile-key"),
                                      QStringLiteral("The Ed25519 secret that signs managed profiles (default DIR/profile-key.secret)"),
                                      QStringLiteral("file"));
    const QCommandLineOption payloadOption(QStringLiteral("profile-payload"),
                                          QStringLiteral("The managed-profile payload (JSON) offered to the demo account"),
                                          QStringLiteral("file"));
    const QCommandLineOption versionOption(QStringLiteral("profile-version"),
                                          QStringLiteral("The version of the offered profile"), QStringLiteral("n"),
                                          QStringLiteral("1"));
    parser.addOptions({dirOption, portOption, cmakeOption, keyOption, payloadOption, versionOption});
    parser.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parser.isSet(dirOption)) {
        err << "quorvel-control-plane: --dir is required\n";
        return 2;
    }
    const QString dir = QDir(parser.value(dirOption)).absolutePath();
    const quint16 port = quint16(parser.value(portOption).toUInt());
    test::TestPki pki(dir);
    if (!pki.error.isEmpty()) {
        err << "quorvel-control-plane: " << pki.error << '\n';
        return 1;
    }
    QString keyError;
    const QString keyPath =
        parser.isSet(keyOption) ? parser.value(keyOption) : QDir(dir).filePath(QStringLiteral("profile-key.secret"));
    auto secret = profileSecret(keyPath, !parser.isSet(keyOption), &keyError);
    if (!secret) {
        err << "quorvel-control-plane: " << keyError << '\n';
        return 1;
    }
    if (parser.isSet(cmakeOption)) {
        const SealedEntryBundle sealed = sealProtectedEntryBundle(
            {{QString::fromLatin1(kBundleApiPrimary), QStringLiteral("https://127.0.0.1:%1/api/v1/").arg(port)},
             {QString::fromLatin1(kBundleApiBackup), QString()},
             {QString::fromLatin1(kBundleDirectIp), QString()},
             {QString::fromLatin1(kBundleDirectTlsName), QString()},
             {QString::fromLatin1(kBundleManifestUrls), manifestUrlsMemberText({})}});
        // The public key is the second half of libsodium's secret key.
        const QString key = cloudcrypto::encodeBase64(secret->right(32));
        out << "-DQUORVEL_ENTRY_BUNDLE=" << sealed.sealedBundle << " -DQUORVEL_ENTRY_BUNDLE_KEY_A=" << sealed.keyPieceA
            << " -DQUORVEL_ENTRY_BUNDLE_KEY_B=" << sealed.keyPieceB
            << " -DQUORVEL_PROFILE_KEY_ID=" << kProfileKeyId << " -DQUORVEL_PROFILE_VERIFICATION_KEY=" << key
            << " -DQUORVEL_SUPPORT_URL=https://support.quorvel.test/"
            << " -DQUORVEL_UPDATE_DOWNLOAD_URL=https://download.quorvel.test/"
            << " -DQUORVEL_LOCAL_CONTROL_PLANE_CA=" << pki.path(QStringLiteral("ca.pem")) << '\n';
        return 0;
    }
    test::ControlPlaneTestServer server;
    test::ManagedProfileOffer offer;
    offer.keyId = kProfileKeyId;
    offer.secretKey = *secret;
    bool versionOk = false;
    offer.version = parser.value(versionOption).toLongLong(&versionOk);
    if (!versionOk || offer.version < 1) {
        err << "quorvel-control-plane: --profile-version is a positive whole number\n";
        return 2;
    }
    if (parser.isSet(payloadOption)) {
        QFile payload(parser.value(payloadOption));
        if (!payload.open(QIODevice::ReadOnly)) {
            err << "quorvel-control-plane: cannot read " << payload.fileName() << '\n';
            return 1;
        }
        offer.payload = payload.readAll();
    }
    server.managedProfile = offer;
    server.server.useTls(pki.server, pki.serverKey);
    if (!server.server.listen(QHostAddress::LocalHost, port)) {
        err << "quorvel-control-plane: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    out << "control plane on https://127.0.0.1:" << port << "/api/v1/ - demo account " << server.account << " / "
        << server.password << ", managed profile version " << offer.version << Qt::endl;
    return app.exec();
}
