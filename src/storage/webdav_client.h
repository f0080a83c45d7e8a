#pragma once
// The WebDAV client that keeps the backup archive on a server: the file
// "<fileName>" in the folder "Quorvel/" below the address the user gave,
// created on first use (MKCOL; 201 created and 405 already there count as
// success). Every request carries "accept-charset: utf-8" and
// "Content-Type: text/xml"; a connection must be made within 8 s, a
// transfer that moves no bytes for 60 s (sending or receiving) is cut off,
// and every request has an overall deadline, so a server that sends a byte
// now and then cannot hold it open for ever.
//
// The server is not trusted with the client's memory: an answer's header
// block is refused beyond kMaxAnswerHeadBytes as it arrives, answers other
// than the file itself are read up to a small bound and then cut off, the
// file up to the caller's limit as it arrives, and no more than a bounded
// amount is buffered ahead of the reader.
//
// Credentials are given only to the server the user named: the client
// answers an authentication challenge (Basic or Digest) from that scheme,
// host and port only, and follows no redirect to another origin. The
// password lives in memory here and in the secret store, nowhere else.

#include "model/settings.h"
#include "storage/backup_archive.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace qv {

struct DavTimeouts {
    std::chrono::milliseconds connect{8000};
    std::chrono::milliseconds send{60000};
    std::chrono::milliseconds receive{60000};
    // The whole of one request: the check and the folder's creation, and
    // the archive's upload or download.
    std::chrono::milliseconds request{120000};
    std::chrono::milliseconds transfer{std::chrono::minutes(30)};
    // The answer's header block must be complete this long after the
    // request (its body included) went out: one sent slowly is stopped by
    // time, as a large one is by its size.
    std::chrono::milliseconds head{15000};
};

// How much of an answer other than the backup file is read at most.
inline constexpr qint64 kDavMaxAnswerBytes = 64 * 1024;

inline const QString kDavFolder = QStringLiteral("Quorvel");

// An address the client accepts: http or https with a host.
[[nodiscard]] bool davAddressOk(const QUrl &address);
// A remote file name the client accepts: one plain name, no folders.
[[nodiscard]] bool davFileNameOk(const QString &name);

// Failures are AppError with the codes "webdav_address" (not an http or
// https address, or a file name that is not a plain name),
// "webdav_unauthorized" (the server refused the user name or password),
// "webdav_unreachable" (no connection), "webdav_timeout" and
// "webdav_failed" (any other refusal: the status and the server's answer).
class DavClient {
public:
    explicit DavClient(DAVProps props, DavTimeouts timeouts = {});
    ~DavClient();
    DavClient(const DavClient &) = delete;
    DavClient &operator=(const DavClient &) = delete;

    [[nodiscard]] const DAVProps &props() const { return m_props; }
    [[nodiscard]] QUrl folderUrl() const;
    [[nodiscard]] QUrl fileUrl() const;

    // PROPFIND (depth 0) of the address with the account's credentials:
    // true only when the server lists it (207). A server that answers
    // without asking for the password, or that refuses it, is not connected.
    QCoro::Task<bool> pingOk();
    // Told how each transfer request (the folder, the file) went: true when
    // the server answered it and took the account, false when it could not
    // be reached, stalled, or refused the account.
    void setOutcomeSink(std::function<void(bool reached)> sink) { m_outcome = std::move(sink); }
    // Ensures the folder, then PUTs the file's bytes (streamed from disk).
    QCoro::Task<> upload(QString localPath, BackupProgress progress = {});
    // Ensures the folder, then GETs the remote file into `targetPath`,
    // replacing it only once all of it arrived (at most `maxBytes`).
    QCoro::Task<> download(QString targetPath, qint64 maxBytes, BackupProgress progress = {});

private:
    struct Answer;
    QCoro::Task<Answer> send(QByteArray verb, QUrl url, QIODevice *body, std::function<void(qint64, qint64)> up,
                             std::function<bool(QNetworkReply *)> onData, QList<QPair<QByteArray, QByteArray>> headers = {});
    QCoro::Task<> ensureFolder();
    [[noreturn]] void fail(const QByteArray &verb, const QUrl &url, const Answer &answer) const;
    void checkAddress() const;
    void reportOutcome(const Answer &answer) const;

    DAVProps m_props;
    DavTimeouts m_timeouts;
    QUrl m_base;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::function<void(bool)> m_outcome;
};

// The backup page's view of the WebDAV account: the current client (none
// without an account) and whether the server answered. Applying settings
// replaces the client; the connection is checked again unless only the file
// name changed. A check overtaken by newer settings is dropped. The
// current client's transfers tell it too: the status follows the last
// request's outcome, so a server that stopped after the check shows so
// once a backup or restore fails to reach it.
class DavConnection : public QObject {
    Q_OBJECT
public:
    explicit DavConnection(DavTimeouts timeouts = {}, QObject *parent = nullptr);
    ~DavConnection() override;

    void apply(const std::optional<DAVProps> &props);
    // Shared, so a transfer under way keeps its client when settings change.
    [[nodiscard]] std::shared_ptr<DavClient> client() const { return m_client; }
    // None until the first check answered; a new check keeps the last value
    // until it answers.
    [[nodiscard]] std::optional<bool> connected() const { return m_connected; }

signals:
    void connectedChanged();

private:
    QCoro::Task<> check(std::shared_ptr<DavClient> client, quint64 generation);
    void setConnected(bool connected);

    DavTimeouts m_timeouts;
    std::shared_ptr<DavClient> m_client;
    std::optional<std::optional<DAVProps>> m_checked; // settings of the last check (file name blanked)
    std::optional<bool> m_connected;
    quint64 m_generation = 0;
};

} // namespace qv
