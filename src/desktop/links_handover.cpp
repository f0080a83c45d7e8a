/*
 * Works out where the hand-over socket lives and tells whose process or file is there. The path
 * follows from the home, the uid and the runtime directory, so two starts that agree on these
 * arrive at the same place without talking first. checkSocketOwner looks at a path and needs no
 * connection, while checkPeer asks the kernel about a descriptor that is already connected.
 * Nothing here creates the directory or the socket.
 */
#include "desktop/links_handover.h"

#include "storage/private_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>

namespace qv {

HandOverEndpoint handOverEndpoint(const QString &homeDir, uint uid)
{
    // One spelling per home: "/home/a/" and "/home/a/./" must give the same digest, or two copies
    // would miss each other.
    const QString home = QDir::cleanPath(QFileInfo(homeDir).absoluteFilePath());
    QString dir;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The session's runtime directory must be ours and closed to others, as
    // the XDG base directory rules require; one that is not is ignored.
    if (QDir::isAbsolutePath(runtime) && checkPrivateDir(runtime, uid).isSuccess()) {
        const QByteArray digest = QCryptographicHash::hash(home.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
        dir = QDir(runtime).filePath(QStringLiteral("quorvel-") + QString::fromLatin1(digest));
    } else {
        dir = QDir(home).filePath(QStringLiteral("run"));
    }
    return {dir, QDir(dir).filePath(QStringLiteral("handover"))};
}

std::optional<uint> peerUserId(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    // A shorter answer could leave the uid at its initial zero, which is root's.
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return std::nullopt;
    return uint(credentials.uid);
}

Result<void> checkPeer(qintptr descriptor, uint uid)
{
    const std::optional<uint> peer = peerUserId(descriptor);
    if (!peer)
        return Result<void>::error(QStringLiteral("The other end of the hand-over cannot be identified"),
                                   QStringLiteral("unknown_peer"));
    if (*peer != uid)
        return Result<void>::error(QStringLiteral("The other end of the hand-over is user %1, not user %2").arg(*peer).arg(uid),
                                   QStringLiteral("foreign_peer"));
    return Result<void>::success();
}

Result<void> checkSocketOwner(const QString &path, uint uid)
{
    struct stat info {};
    // lstat does not follow a link, so a link to a socket fails the S_ISSOCK test below.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Result<void>::error(QStringLiteral("No socket at %1").arg(path), QStringLiteral("no_socket"));
    if (!S_ISSOCK(info.st_mode))
        return Result<void>::error(QStringLiteral("%1 is not a socket").arg(path), QStringLiteral("not_private"));
    if (info.st_uid != uid)
        return Result<void>::error(QStringLiteral("The socket %1 belongs to another user").arg(path),
                                   QStringLiteral("not_private"));
    return Result<void>::success();
}

} // namespace qv
