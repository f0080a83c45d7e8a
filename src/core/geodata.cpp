/*
 * Puts the geodata files the core needs into its home directory, doing the disk work away from the
 * calling thread. initGeoData hands both paths to installGeoData on a worker and awaits it, so an
 * exception thrown there surfaces at the co_await, is logged and goes on to the caller. The list
 * from geoDataFileNames sets which files are handled and in what order.
 */
#include "core/geodata.h"

#include "model/l10n/msg.h"
#include "model/off_thread.h"
#include "model/util_files.h"
#include "model/utils.h"

#include <QDir>
#include <QFile>

namespace qv {

const QStringList &geoDataFileNames()
{
    static const QStringList names{QStringLiteral("GEOIP.metadb"), QStringLiteral("GEOIP.dat"),
                                   QStringLiteral("GEOSITE.dat"), QStringLiteral("ASN.mmdb")};
    return names;
}

QString geoResourceUpdatingKey(GeoResource resource) { return QStringLiteral("geo_resource_") + enumName(resource); }

static void installGeoData(const QString &homeDir, const QString &assetsDir)
{
    // mkpath also succeeds when the directory already exists, so repeated runs pass here.
    if (!QDir().mkpath(homeDir))
        throw FileError(QStringLiteral("mkdir_failed"), msg::cannotCreateFolder(homeDir), homeDir);
    for (const QString &name : geoDataFileNames()) {
        const QString target = QDir(homeDir).filePath(name);
        // Presence alone decides, so a later run after a failure copies just the files still
        // missing.
        if (QFile::exists(target))
            continue;
        const QString source = QDir(assetsDir).filePath(QStringLiteral("data/") + name);
        QFile in(source);
        if (!in.exists())
            continue;
        if (!in.open(QIODevice::ReadOnly))
            throw FileError(QStringLiteral("read_failed"), msg::cannotReadFile(source), source);
        if (!saveWholeFile(target, in.readAll()))
            throw FileError(QStringLiteral("write_failed"), msg::cannotWriteFile(target), target);
    }
}

QCoro::Task<> initGeoData(QString homeDir, QString assetsDir)
{
    try {
        // The lambda holds its own copies of both paths, so the worker refers to nothing in this
        // coroutine.
        auto installing = runOffThread([homeDir, assetsDir] { installGeoData(homeDir, assetsDir); });
        co_await std::move(installing);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("Failed to initialize geo data: ") + QString::fromUtf8(e.what()),
                                  LogLevel::error);
        throw;
    }
}

} // namespace qv
