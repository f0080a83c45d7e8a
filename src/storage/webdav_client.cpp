/*
 * Backs up one file to a WebDAV server and fetches it back, and keeps a connected flag for that
 * server. DavClient sends its requests through `send`, which turns the reply into an Answer; the
 * callers judge that Answer and hand a bad one to `fail`, which throws. Transfers check the
 * address, create the remote folder, then move the file, and report through a sink whether the
 * server was reached. DavConnection owns the current client and feeds its flag from that sink and
 * from a check of its own. A generation number drops results that belong to replaced server
 * settings.
 */
#include "storage/webdav_client.h"

#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "model/util_files.h"
#include "model/util_net.h"
#include "model/utils.h"
#include "platform/http_access.h"

#include <QCoro/QCoroNetworkReply>
#include <QAuthenticator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

Q_LOGGING_CATEGORY(lcWebDav, "quorvel.webdav")

namespace qv {

namespace {

// How much of an answer is kept for an error text; `fail` shows at most 300 characters of it.
constexpr qsizetype kKeptAnswerBytes = 2048;
// What Qt may hold of an answer before the client has read it.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// Dynamic property set on a reply once it has been given the credentials, so the mark lives and
// dies with that one request.
const char *const kAuthGiven = "quorvelAuthGiven";

// "host:port" of a server, the port the scheme implies when none is given;
// an IPv6 address in brackets.
QString serverOf(const QUrl &url)
{
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return host + u':' + QString::number(url.port(url.scheme() == u"https" ? 443 : 80));
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The address with a path that ends in "/", without user information (the
// account's credentials are the only ones sent).
QUrl baseOf(const QString &uri)
{
    QUrl url(uri.trimmed());
    url.setUserInfo({});
    url.setQuery(QString());
    url.setFragment(QString());
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path);
    return url;
}

} // namespace

// The name becomes the last segment of the remote path, so a separator, "." or ".." would make it
// address something else: "a/b.zip" is refused, while "..a" is an ordinary name and passes.
bool davFileNameOk(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool davAddressOk(const QUrl &address)
{
    const QString scheme = address.scheme();
    return address.isValid() && !address.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// What is left of a request once its reply is released: `fail` and `reportOutcome` work from this
// alone. A status of 0 means that no HTTP status arrived. Several flags can hold beside a status,
// since a limit may strike after the header was read.
struct DavClient::Answer {
    int status = 0;
    QString reason;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QByteArray body; // the start of an error answer
    bool connectTimedOut = false;
    bool stopped = false; // onData refused more
    bool tooLarge = false; // an answer other than the file passed kDavMaxAnswerBytes
    bool pastDeadline = false;
    bool headOverdue = false; // the header block did not end in time
    bool headTooLarge = false; // the header block passed kMaxAnswerHeadBytes
};

DavClient::DavClient(DAVProps props, DavTimeouts timeouts)
    : m_props(std::move(props)), m_timeouts(timeouts), m_base(baseOf(m_props.uri)),
      m_network(std::make_unique<HttpAccessManager>())
{
    // A redirect to another scheme, host or port ends the request with an error instead of being
    // followed.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    QObject::connect(m_network.get(), &QNetworkAccessManager::authenticationRequired, m_network.get(),
                     [this](QNetworkReply *reply, QAuthenticator *auth) {
                         // Only the server the user named gets the password, and
                         // only once per request: a second challenge means it
                         // was refused, and the request fails with 401.
                         if (!sameOrigin(reply->url(), m_base) || reply->property(kAuthGiven).toBool())
                             return;
                         reply->setProperty(kAuthGiven, true);
                         auth->setUser(m_props.user);
                         auth->setPassword(m_props.password);
                     });
}

DavClient::~DavClient() = default;

QUrl DavClient::folderUrl() const
{
    QUrl url = m_base;
    url.setPath(m_base.path() + kDavFolder + QLatin1Char('/'));
    return url;
}

// setPath takes decoded text, so a "?" or "#" in the file name stays part of the path and does not
// start a query or fragment.
QUrl DavClient::fileUrl() const
{
    QUrl url = m_base;
    url.setPath(m_base.path() + kDavFolder + QLatin1Char('/') + m_props.fileName);
    return url;
}

// Throws AppError before anything is sent. Upload and download call it first, because ensureFolder
// and `send` do not check the address themselves.
void DavClient::checkAddress() const
{
    if (!davAddressOk(m_base))
        throw AppError(QStringLiteral("webdav_address"), msg::webDavAddressInvalid(m_base.toString(QUrl::RemoveUserInfo)));
    if (!davFileNameOk(m_props.fileName))
        throw AppError(QStringLiteral("webdav_address"), msg::webDavFileNameInvalid(m_props.fileName));
}

// Runs one request to its end and returns what happened; HTTP and network failures come back in
// the Answer, not as exceptions. Parameters are taken by value because the coroutine outlives the
// call expression. `body` is a bare pointer: the caller must keep the device open until the task
// is done.
QCoro::Task<DavClient::Answer> DavClient::send(QByteArray verb, QUrl url, QIODevice *body,
                                                std::function<void(qint64, qint64)> up,
                                                std::function<bool(QNetworkReply *)> onData,
                                                QList<QPair<QByteArray, QByteArray>> headers)
{
    QNetworkRequest request(url);
    request.setRawHeader("accept-charset", "utf-8");
    request.setRawHeader("Content-Type", "text/xml");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // Qt has one limit for a transfer that stands still, whichever way the
    // bytes go.
    request.setTransferTimeout(int(std::max(m_timeouts.send, m_timeouts.receive).count()));
    QNetworkReply *reply = m_network->sendCustomRequest(request, verb, body);
    // deleteLater, because the coroutine may be resumed from inside the reply's own finished()
    // signal, where deleting it outright would destroy an object still in use.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });
    // Qt reads no further ahead of us than this, however fast the server sends.
    reply->setReadBufferSize(kReadBufferBytes);

    Answer answer;
    QTimer deadline;
    deadline.setSingleShot(true);
    // Each limit sets its flag before abort(), since abort() emits finished() and may resume the
    // coroutine that reads the flag. The flag also tells `fail` which limit struck; the reply
    // itself only reports a cancellation.
    QObject::connect(&deadline, &QTimer::timeout, reply, [&answer, reply] {
        answer.pastDeadline = true;
        reply->abort();
    });
    // Requests that carry a file (PUT has `body`, GET has `onData`) get the transfer time;
    // PROPFIND and MKCOL get the shorter-lived request limit.
    deadline.start(onData || body ? m_timeouts.transfer : m_timeouts.request);
    qint64 answerBytes = 0;
    QTimer connectLimit;
    connectLimit.setSingleShot(true);
    QObject::connect(&connectLimit, &QTimer::timeout, reply, [&answer, reply] {
        answer.connectTimedOut = true;
        reply->abort();
    });
    // Any sign that the request went out ends the connection phase.
    const auto connected = [&connectLimit] { connectLimit.stop(); };
    QObject::connect(reply, &QNetworkReply::requestSent, &connectLimit, connected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &connectLimit, connected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &connectLimit, [&connectLimit, up](qint64 sent, qint64 total) {
        // A report of 0 bytes sent proves no connection, so it must not end the connection phase.
        if (sent > 0)
            connectLimit.stop();
        if (up)
            up(sent, total);
    });
    // The context object is the local timer, which is destroyed before `answer`, so this handler
    // cannot write into a frame that is gone.
    QObject::connect(reply, &QNetworkReply::readyRead, &connectLimit, [&answer, &answerBytes, reply, onData] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a 2xx body goes to the consumer; the page of a 404 must not end up in the
        // downloaded file.
        if (onData && status >= 200 && status < 300 && !answer.stopped) {
            if (!onData(reply)) {
                answer.stopped = true;
                reply->abort();
            }
            return;
        }
        if (answer.tooLarge)
            return;
        // Keeps the start and discards the rest, counting both: a piece of 5000 bytes adds 2048 to
        // the body, skips 2952 and raises the count by 5000. Skipping also frees the bounded read
        // buffer so that the transfer can go on.
        if (answer.body.size() < kKeptAnswerBytes) {
            const QByteArray piece = reply->read(kKeptAnswerBytes - answer.body.size());
            answer.body += piece;
            answerBytes += piece.size();
        }
        answerBytes += reply->skip(reply->bytesAvailable());
        if (answerBytes > kDavMaxAnswerBytes) {
            answer.tooLarge = true;
            reply->abort();
        }
    });
    connectLimit.start(m_timeouts.connect);
    // The header block's time runs from the last byte of the request.
    QTimer headLimit;
    headLimit.setSingleShot(true);
    headLimit.setInterval(int(m_timeouts.head.count()));
    QObject::connect(&headLimit, &QTimer::timeout, reply, [&answer, reply] {
        answer.headOverdue = true;
        reply->abort();
    });
    // start() on a running timer begins its interval again, so each upload report pushes the limit
    // back and a long upload does not use up the time meant for the header block.
    QObject::connect(reply, &QNetworkReply::requestSent, &headLimit, qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::uploadProgress, &headLimit, [&headLimit](qint64 sent) {
        if (sent > 0)
            headLimit.start();
    });
    QObject::connect(reply, &QNetworkReply::redirected, &headLimit, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &headLimit, &QTimer::stop);

    // A wait of -1 has no limit of its own; the timers above and the transfer timeout are what end
    // a silent request.
    co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    connectLimit.stop();
    headLimit.stop();
    deadline.stop();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.error = reply->error();
    answer.errorText = reply->errorString();
    answer.headTooLarge = HttpAccessManager::headTooLarge(reply);
    // Picks up the end of an error answer that no readyRead handler has taken yet. It leaves a 2xx
    // body alone.
    if (answer.body.size() < kKeptAnswerBytes && answer.status >= 300 && !answer.tooLarge)
        answer.body += reply->read(kKeptAnswerBytes - answer.body.size());
    co_return answer;
}

// Throws on every path, so callers need no return after it. The order of the tests matters: our
// own limits come first, because they also show up as a cancelled request and may stand beside a
// valid status.
void DavClient::fail(const QByteArray &verb, const QUrl &url, const Answer &answer) const
{
    // The texts are the catalogue's; what the server or the system said
    // (its reason, the start of its answer, Qt's error) goes inside them.
    const QString where = url.toString(QUrl::RemoveUserInfo);
    const QString method = QString::fromLatin1(verb);
    if (answer.connectTimedOut)
        throw AppError(QStringLiteral("webdav_timeout"),
                       msg::webDavNoAnswer(serverOf(url), QString::number(double(m_timeouts.connect.count()) / 1000.0)));
    if (answer.pastDeadline)
        throw AppError(QStringLiteral("webdav_timeout"), msg::webDavRequestTooLong(method, where));
    if (answer.headOverdue)
        throw AppError(QStringLiteral("webdav_timeout"),
                       msg::webDavNoAnswer(serverOf(url), QString::number(double(m_timeouts.head.count()) / 1000.0)));
    if (answer.headTooLarge)
        throw AppError(QStringLiteral("webdav_failed"),
                       msg::webDavHeadTooLarge(method, where, byteLimitText(kMaxAnswerHeadBytes)));
    if (answer.status == 401)
        throw AppError(QStringLiteral("webdav_unauthorized"), msg::webDavCredentialsRefused(answer.reason));
    // A 500 whose page grew too large is still reported as a 500 with the start of that page; a
    // 207 that grew too large falls through to the size message, since its status is no failure.
    if (answer.status > 0 && (answer.status >= 300 || !answer.tooLarge)) {
        QString said = answer.reason;
        const QString body = QString::fromUtf8(answer.body).simplified();
        if (!body.isEmpty())
            said += QStringLiteral(": ") + body.left(300);
        throw AppError(QStringLiteral("webdav_failed"),
                       msg::webDavRequestFailed(method, where, QString::number(answer.status), said).trimmed());
    }
    if (answer.tooLarge)
        throw AppError(QStringLiteral("webdav_failed"),
                       msg::webDavAnswerTooLarge(method, where, QString::number(kDavMaxAnswerBytes)));
    // Cancellations by our own timers were sorted out above, so what remains here is Qt's transfer
    // timeout.
    if (answer.error == QNetworkReply::OperationCanceledError || answer.error == QNetworkReply::TimeoutError)
        throw AppError(QStringLiteral("webdav_timeout"), msg::webDavStalled(serverOf(url)));
    // Our HTTP reply names the rule an answer broke in the catalogue's words.
    const QString reason =
        answer.error == QNetworkReply::ProtocolFailure ? answer.errorText : networkReasonText(answer.error);
    throw AppError(QStringLiteral("webdav_unreachable"),
                   msg::webDavUnreachable(serverOf(url), reason.isEmpty() ? answer.errorText : reason));
}

// Tells whether the server lists the base address for these credentials. It does not throw for a
// bad address or file name, and it does not use the outcome sink: the caller acts on the result.
QCoro::Task<bool> DavClient::pingOk()
{
    try {
        checkAddress();
    } catch (const AppError &) {
        co_return false;
    }
    // OPTIONS alone proves nothing: many servers answer it without asking
    // for the password, so a wrong one would pass for connected.
    auto asking = send("PROPFIND", m_base, nullptr, {}, {}, {{"Depth", "0"}});
    const Answer answer = co_await std::move(asking);
    // 207 (Multi-Status) is the answer to a successful PROPFIND; a plain 200, as from a server
    // without WebDAV, does not count.
    const bool listed = answer.status == 207 && !answer.tooLarge && answer.error == QNetworkReply::NoError;
    if (!listed)
        qCInfo(lcWebDav) << "WebDAV check of" << m_base.host() << "answered" << answer.status << answer.errorText;
    co_return listed;
}

// Tells the sink whether the server was there and took the credentials, not whether the request
// succeeded. A 404 counts as reached, a 401 does not, and neither does a 200 whose connection
// broke midway.
void DavClient::reportOutcome(const Answer &answer) const
{
    if (!m_outcome)
        return;
    // An error below the HTTP layer (refused, reset, stalled) is the
    // server's absence; our own stop of an answer that grew too large is not.
    const bool networkFailed = answer.error != QNetworkReply::NoError && int(answer.error) < 100
        && !answer.stopped && !answer.tooLarge;
    m_outcome(answer.status > 0 && answer.status != 401 && !answer.connectTimedOut && !answer.pastDeadline
              && !networkFailed);
}

QCoro::Task<> DavClient::ensureFolder()
{
    const QUrl url = folderUrl();
    auto making = send("MKCOL", url, nullptr, {}, {});
    const Answer answer = co_await std::move(making);
    reportOutcome(answer);
    // 201 means the folder was created, 405 that something already exists at this address, so
    // calling this before each transfer is harmless.
    if ((answer.status == 201 || answer.status == 405) && !answer.tooLarge && !answer.pastDeadline)
        co_return;
    fail("MKCOL", url, answer);
}

QCoro::Task<> DavClient::upload(QString localPath, BackupProgress progress)
{
    checkAddress();
    co_await ensureFolder();
    // Lives in this coroutine's frame, which outlasts the awaited PUT that reads from it.
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("open_failed"), msg::cannotReadFileReason(localPath, file.errorString()), localPath);
    std::function<void(qint64, qint64)> up;
    if (progress)
        up = [progress](qint64 sent, qint64 total) {
            if (total > 0) // Qt ends with (0, 0)
                progress(BackupStep::uploading, sent, total);
        };
    const QUrl url = fileUrl();
    auto putting = send("PUT", url, &file, up, {});
    const Answer answer = co_await std::move(putting);
    reportOutcome(answer);
    if (answer.status >= 200 && answer.status < 300 && !answer.tooLarge && !answer.pastDeadline)
        co_return;
    fail("PUT", url, answer);
}

QCoro::Task<> DavClient::download(QString targetPath, qint64 maxBytes, BackupProgress progress)
{
    checkAddress();
    co_await ensureFolder();
    // QSaveFile writes to a temporary file and drops it if never committed, so a failure during
    // the transfer leaves an existing target as it was.
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("open_failed"), msg::cannotWriteFileReason(targetPath, file.errorString()), targetPath);
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    QString writeReason; // taken at once, while the partly written file still holds the space
    // Returning false makes `send` abort the reply. The captured references stay valid because
    // this coroutine awaits `send` to its end.
    const auto onData = [&](QNetworkReply *reply) {
        // A server that announces more than the limit is stopped at once.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes) {
            tooLarge = true;
            return false;
        }
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        // Needed beside the announced length, which reads as 0 when the server gives none: with a
        // limit of 100, two chunks of 60 stop at 120. Exactly 100 is accepted.
        if (received > maxBytes) {
            tooLarge = true;
            return false;
        }
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            writeReason = writeErrorText(file);
            return false;
        }
        if (progress)
            progress(BackupStep::downloading, received, std::max<qint64>(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 0));
        return true;
    };
    const QUrl url = fileUrl();
    auto getting = send("GET", url, nullptr, {}, onData);
    const Answer answer = co_await std::move(getting);
    reportOutcome(answer);
    // These two come before the general test: our own stop leaves a cancelled reply, which `fail`
    // would report as a stalled server.
    if (tooLarge)
        throw AppError(QStringLiteral("webdav_failed"), msg::webDavBackupTooLarge(QString::number(maxBytes)));
    if (writeFailed)
        throw FileError(QStringLiteral("write_failed"), msg::cannotWriteFileReason(targetPath, writeReason), targetPath);
    if (answer.status != 200 || answer.error != QNetworkReply::NoError || answer.pastDeadline) {
        Answer failed = answer;
        // With status 0 `fail` passes over its status branch and names the network error;
        // otherwise the text would say that the request failed with 200.
        if (failed.status == 200)
            failed.status = 0; // the file began but did not arrive whole
        fail("GET", url, failed);
    }
    if (QString reason; !commitFully(file, &reason))
        throw FileError(QStringLiteral("commit_failed"), msg::cannotWriteFileReason(targetPath, reason), targetPath);
}

// ---- DavConnection ----------------------------------------------------------------

DavConnection::DavConnection(DavTimeouts timeouts, QObject *parent) : QObject(parent), m_timeouts(timeouts) {}

DavConnection::~DavConnection() = default;

// The comparison leaves out the file name. Going from "a.zip" to "b.zip" on the same server builds
// a new client but keeps the generation and the flag and runs no check; a new address, user or
// password does both.
void DavConnection::apply(const std::optional<DAVProps> &props)
{
    m_client = props ? std::make_shared<DavClient>(*props, m_timeouts) : nullptr;
    std::optional<DAVProps> blanked = props;
    if (blanked)
        blanked->fileName.clear();
    const bool sameServer = m_checked && *m_checked == blanked;
    if (!sameServer) {
        m_checked = blanked;
        ++m_generation;
    }
    if (m_client) {
        // Transfers of a client that newer settings replaced change nothing.
        QPointer<DavConnection> alive(this);
        // The sink may be called after this object is gone, so it tests the guarded pointer before
        // reading the generation.
        m_client->setOutcomeSink([alive, generation = m_generation](bool reached) {
            if (alive && generation == alive->m_generation)
                alive->setConnected(reached);
        });
    }
    if (sameServer)
        return;
    if (!m_client) {
        setConnected(false);
        return;
    }
    // The task is not awaited: QCoro starts it at once and lets it run on by itself. It holds the
    // client by shared pointer, so a later apply() cannot destroy the client under it.
    check(m_client, m_generation);
}

void DavConnection::setConnected(bool connected)
{
    if (m_connected == connected)
        return;
    // Stored before the signal, so a listener that reads the flag sees the new value.
    m_connected = connected;
    emit connectedChanged();
}

QCoro::Task<> DavConnection::check(std::shared_ptr<DavClient> client, quint64 generation)
{
    QPointer<DavConnection> alive(this);
    bool ok = false;
    try {
        ok = co_await client->pingOk();
    } catch (...) {
        // Nobody awaits this task, so an exception has no one to receive it and counts as not
        // connected.
        ok = false;
    }
    // `alive` must be tested first: after the wait this object may be gone, and m_generation is
    // one of its members.
    if (!alive || generation != m_generation)
        co_return;
    setConnected(ok);
}

} // namespace qv
