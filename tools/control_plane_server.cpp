// quorvel-control-plane: a control plane on this machine for a local build
// (not shipped). It serves the five routes over TLS on 127.0.0.1 with one
// demo account, keeping its CA and server certificate in a directory so a
// build configured for it keeps trusting it. README.md says how to use it.
//
//   quorvel-control-plane --dir DIR [--port 8443] [--cmake-args]
//
// --cmake-args prints the CMake settings that point a build at the server
// (a sealed entry bundle with https://127.0.0.1:PORT/api/v1/ as the primary
// address, profile key, support pages and the CA file) and exits.

#include "cloud/build_config.h"

#include "control_plane_test_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace qv;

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
    parser.addOptions({dirOption, portOption, cmakeOption});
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
    if (parser.isSet(cmakeOption)) {
        const SealedEntryBundle sealed = sealProtectedEntryBundle(
            {{QString::fromLatin1(kBundleApiPrimary), QStringLiteral("https://127.0.0.1:%1/api/v1/").arg(port)},
             {QString::fromLatin1(kBundleApiBackup), QString()},
             {QString::fromLatin1(kBundleDirectIp), QString()},
             {QString::fromLatin1(kBundleDirectTlsName), QString()},
             {QString::fromLatin1(kBundleManifestUrls), manifestUrlsMemberText({})}});
        const QString key = QString::fromLatin1(QByteArray(32, 'q').toBase64());
        out << "-DQUORVEL_ENTRY_BUNDLE=" << sealed.sealedBundle << " -DQUORVEL_ENTRY_BUNDLE_KEY_A=" << sealed.keyPieceA
            << " -DQUORVEL_ENTRY_BUNDLE_KEY_B=" << sealed.keyPieceB
            << " -DQUORVEL_PROFILE_KEY_ID=local-1 -DQUORVEL_PROFILE_VERIFICATION_KEY=" << key
            << " -DQUORVEL_SUPPORT_URL=https://support.quorvel.test/"
            << " -DQUORVEL_UPDATE_DOWNLOAD_URL=https://download.quorvel.test/"
            << " -DQUORVEL_LOCAL_CONTROL_PLANE_CA=" << pki.path(QStringLiteral("ca.pem")) << '\n';
        return 0;
    }
    test::ControlPlaneTestServer server;
    server.server.useTls(pki.server, pki.serverKey);
    if (!server.server.listen(QHostAddress::LocalHost, port)) {
        err << "quorvel-control-plane: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    out << "control plane on https://127.0.0.1:" << port << "/api/v1/ - demo account " << server.account << " / "
        << server.password << Qt::endl;
    return app.exec();
}
