#pragma once
// Group icons: text that is empty, an inline image ("data:...;base64,...")
// or the address of a raster or SVG image. Remote icons go through one
// download cache on disk (a copy stays valid for 7 days, after which it is
// still shown while a fresh one downloads); the first download of an
// address is recorded through the record hook (the icon records the icon
// dialog lists). Failures are logged and leave the placeholder.

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace qv {

class AppDatabase;
class HttpClient;

class IconCache : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::hours kValidity{24 * 7};

    // `dir` holds the cached files; `http` may be none (cached copies only).
    IconCache(QString dir, HttpClient *http, QObject *parent = nullptr);
    ~IconCache() override;

    // The one cache of the application, in its cache directory.
    static IconCache &shared();

    // Called with an address the first time it is downloaded.
    void setRecordHook(std::function<void(const QString &url)> hook) { m_record = std::move(hook); }
    // The hook of the shared cache: logs the address and enters it in the
    // database's icon records (an address already there stays as it is).
    // The write runs on its own; its failure is only logged.
    [[nodiscard]] static std::function<void(const QString &url)> databaseRecordHook(AppDatabase &db);

    [[nodiscard]] QString pathFor(const QString &url) const;
    // The cached copy's path (empty when none) and whether it is still valid.
    [[nodiscard]] std::pair<QString, bool> cached(const QString &url) const;
    // Emits `fileReady` with the cached copy when there is one, then, when
    // there was none or it expired, downloads it and emits again.
    QCoro::Task<> load(QString url);
    // Writes inline image data to a file of its own (once) and answers its
    // path; empty when `payload` is not valid Base64.
    [[nodiscard]] QString inlineFile(const QString &payload);

signals:
    void fileReady(const QString &url, const QString &path);

private:
    QString m_dir;
    HttpClient *m_http;
    std::function<void(const QString &)> m_record;
};

// What a `TargetIcon` shows for its `src`: `source` is the file to draw
// (empty: the placeholder), `svg` tells the image kind.
class IconImageSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString src READ src WRITE setSrc NOTIFY srcChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
    Q_PROPERTY(bool svg READ svg NOTIFY sourceChanged)
public:
    explicit IconImageSource(QObject *parent = nullptr);
    // Tests give their own cache; QML uses the shared one.
    void setCache(IconCache *cache) { m_cache = cache; }

    [[nodiscard]] QString src() const { return m_src; }
    void setSrc(const QString &src);
    [[nodiscard]] QUrl source() const { return m_source; }
    [[nodiscard]] bool svg() const { return m_svg; }

signals:
    void srcChanged();
    void sourceChanged();

private:
    IconCache &cache();
    void show(const QString &path, bool svg);

    QString m_src;
    QUrl m_source;
    bool m_svg = false;
    IconCache *m_cache = nullptr;
    QMetaObject::Connection m_ready;
};

} // namespace qv
