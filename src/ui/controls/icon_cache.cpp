/*
 * Turns an icon's source text into a local file to draw. IconImageSource::setSrc hands inline data
 * to inlineFile, which answers with a path at once, and other text to IconCache::load, whose files
 * arrive through the fileReady signal, possibly twice. Sources on the same cache hear each other's
 * signals, so each compares the address with its own. File names are hashes of the address or
 * payload, so a copy is found again without any index in memory.
 */
#include "ui/controls/icon_cache.h"

#include "net/http_client.h"
#include "model/utils.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/daos.h"
#include "model/util_files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace qv {


namespace {

QString iconFileName(const QString &key)
{
    // The hash gives a name of fixed length in hex digits, whatever characters the address holds;
    // changing it would orphan the files already cached.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool writeIconFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return saveWholeFile(path, bytes);
}

// The hook drops the task, so nobody awaits it: the address is taken by value to outlive the call,
// and exceptions have to end here.
QCoro::Task<> enterIconRecord(AppDatabase *db, QString url)
{
    try {
        auto entering = db->iconRecords().ensure(url);
        co_await std::move(entering);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("The icon could not be recorded: ") + QString::fromUtf8(e.what()),
                                  LogLevel::warning);
    }
}

} // namespace

std::function<void(const QString &)> IconCache::databaseRecordHook(AppDatabase &db)
{
    // The hook keeps a pointer, so the database must outlive it.
    return [db = &db](const QString &url) {
        AppLogger::instance().log(QStringLiteral("The icon has been recorded: ") + url);
        (void)enterIconRecord(db, url);
    };
}

IconCache::IconCache(QString dir, HttpClient *http, QObject *parent)
    : QObject(parent), m_dir(std::move(dir)), m_http(http)
{
}

IconCache::~IconCache() = default;

IconCache &IconCache::shared()
{
    // Owned by the application object, so the network manager ends before
    // Qt's own objects do.
    static QPointer<IconCache> cache;
    // The QPointer turns null when the application object deletes the cache, so it never dangles.
    if (!cache) {
        auto *http = new HttpClient;
        cache = new IconCache(AppPaths::instance().cacheDirPath() + QStringLiteral("/icons"), http,
                              QCoreApplication::instance());
        // The client had to exist before the cache; from here on it is deleted together with it.
        http->setParent(cache);
        cache->setRecordHook(databaseRecordHook(AppDatabase::instance()));
    }
    return *cache;
}

QString IconCache::pathFor(const QString &url) const
{
    return m_dir + QLatin1Char('/') + iconFileName(url);
}

std::pair<QString, bool> IconCache::cached(const QString &url) const
{
    const QFileInfo info(pathFor(url));
    // An empty file counts as no copy, so load fetches the address again.
    if (!info.exists() || info.size() == 0)
        return {};
    // Age is counted from the file's modification time, so validity carries over between runs.
    const bool valid = info.lastModified().addSecs(std::chrono::seconds(kValidity).count()) > QDateTime::currentDateTime();
    return {info.absoluteFilePath(), valid};
}

QCoro::Task<> IconCache::load(QString url)
{
    // The cache may be destroyed while the download is awaited; this pointer tells, and no member
    // may be used after the wait until it is checked.
    QPointer<IconCache> self(this);
    const auto [path, valid] = cached(url);
    if (!path.isEmpty())
        emit fileReady(url, path);
    if (valid || !m_http)
        co_return;
    try {
        const QUrl address(url);
        auto task = m_http->get(address);
        const HttpResponse response = co_await std::move(task);
        if (!self)
            co_return;
        if (!writeIconFile(pathFor(url), response.body)) {
            AppLogger::instance().log(QStringLiteral("CacheManager: Failed to download file from ") + url
                                          + QStringLiteral(" with error:\nthe file could not be written"),
                                      LogLevel::warning);
            co_return;
        }
        emit fileReady(url, pathFor(url));
        // `path` dates from before the download, so refreshing an expired copy does not call the
        // hook.
        if (path.isEmpty() && m_record)
            m_record(url);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("CacheManager: Failed to download file from ") + url
                                      + QStringLiteral(" with error:\n") + QString::fromUtf8(e.what()),
                                  LogLevel::warning);
    }
}

QString IconCache::inlineFile(const QString &payload)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    // The name follows from the payload, so an existing file already holds this image and needs no
    // expiry.
    const QString path = m_dir + QStringLiteral("/inline-") + iconFileName(payload);
    if (!QFileInfo::exists(path) && !writeIconFile(path, decoded.decoded))
        return {};
    return path;
}

IconImageSource::IconImageSource(QObject *parent) : QObject(parent) {}

IconCache &IconImageSource::cache()
{
    return m_cache ? *m_cache : IconCache::shared();
}

void IconImageSource::show(const QString &path, bool svg)
{
    const QUrl source = path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
    // Both properties share one signal, which is sent only when at least one of them changes.
    if (source == m_source && svg == m_svg)
        return;
    m_source = source;
    m_svg = svg;
    emit sourceChanged();
}

void IconImageSource::setSrc(const QString &src)
{
    if (src == m_src)
        return;
    m_src = src;
    emit srcChanged();
    // The old connection goes first and the placeholder shows next, so a late file for the
    // previous address cannot replace the new icon.
    disconnect(m_ready);
    show({}, false);
    if (src.isEmpty())
        return;
    static const QRegularExpression inlinePayload(QStringLiteral("base64,(.*)"));
    const QString payload = inlinePayload.match(src).captured(1);
    if (!payload.isEmpty()) {
        show(cache().inlineFile(payload), false);
        return;
    }
    // Case-sensitive on purpose: ".SVG" is drawn as a raster image.
    const bool svg = src.endsWith(QStringLiteral(".svg"));
    // Connect before calling load, which emits an existing copy before its first wait; connecting
    // later would miss it.
    m_ready = connect(&cache(), &IconCache::fileReady, this, [this, svg](const QString &url, const QString &path) {
        if (url == m_src)
            show(path, svg);
    });
    [[maybe_unused]] auto loading = cache().load(src); // runs on; `m_ready` takes its files
}

} // namespace qv
