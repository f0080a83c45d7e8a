#include "net/profile_download.h"

#include "model/web_url.h"
#include "model/one_shot.h"
#include "net/qr_decode.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/util_files.h"
#include "model/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <map>

namespace qv {

namespace {

const QString kUploadKey = QStringLiteral("upload");
const QString kDownloadKey = QStringLiteral("download");
const QString kTotalKey = QStringLiteral("total");
const QString kExpireKey = QStringLiteral("expire");

// Fields of "subscription-userinfo" are separated by ";" and, by some
// providers, by ",".
const QRegularExpression &subscriptionFieldSeparators()
{
    static const QRegularExpression separators(QStringLiteral("[;,]"));
    return separators;
}

// Qt folds a header that arrives more than once into one value joined by
// ", ", which reads the same as one header whose fields are separated by
// commas. Two headers are told apart by a key given again after such a
// comma: the copies would disagree on it, while a single header never
// needs to repeat a key. (Two headers with disjoint keys read as one;
// nothing is ambiguous then.)
bool isFoldedSubscriptionInfo(const QString &value)
{
    QSet<QString> before;
    for (const QString &copy : value.split(u',')) {
        QSet<QString> keys;
        for (const QString &part : copy.split(u';')) {
            const QString field = part.trimmed();
            const qsizetype eq = field.indexOf(u'=');
            if (eq > 0)
                keys.insert(field.left(eq));
        }
        if (before.intersects(keys))
            return true;
        before.unite(keys);
    }
    return false;
}

bool isFoldedContentDisposition(const QString &value)
{
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted && c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && c == u',') {
            const QString rest = value.mid(i + 1).trimmed().toLower();
            if (rest.startsWith(u"attachment") || rest.startsWith(u"inline") || rest.startsWith(u"form-data"))
                return true;
        }
    }
    return false;
}

std::optional<QString> singleHeader(const HttpResponse &response, const char *name,
                                    bool (*isFolded)(const QString &))
{
    const QList<QByteArray> values = response.headerValues(name);
    if (values.isEmpty())
        return std::nullopt;
    // A file name sent in Latin-1 reads as Latin-1, not as broken UTF-8.
    const QString value = headerValueText(values.first());
    if (values.size() > 1 || isFolded(value))
        throw AppError(QStringLiteral("repeated_header"), msg::repeatedHeader(QString::fromLatin1(name)));
    return value;
}

QString firstNonBlank(std::initializer_list<std::optional<QString>> candidates)
{
    for (const auto &c : candidates)
        if (c && !c->trimmed().isEmpty())
            return c->trimmed();
    return {};
}

QByteArray readFileBounded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("open_failed"), msg::fileNotOpened(file.errorString()), path);
    if (file.size() > kMaxDownloadBytes)
        throw FileError(QStringLiteral("too_large"), msg::fileOver16MiB(), path);
    QByteArray bytes = readAtMost(file, kMaxDownloadBytes);
    if (bytes.size() > kMaxDownloadBytes)
        throw FileError(QStringLiteral("too_large"), msg::fileOver16MiB(), path);
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("read_failed"), msg::fileNotReadReason(file.errorString()), path);
    return bytes;
}

struct ReadOutcome {
    QByteArray bytes;
    std::exception_ptr error;
};

ReadOutcome readFileOutcome(const QString &path)
{
    try {
        return {readFileBounded(path), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

QCoro::Task<ReadOutcome> awaitRead(QFuture<ReadOutcome> future) { co_return co_await future; }

// Waits for a dialog for at most kPickerLimit; nothing when it ran out.
template <class T>
QCoro::Task<std::optional<T>> awaitPicker(QCoro::Task<std::optional<T>> dialog)
{
    auto limited = awaitWithTimeout(std::move(dialog), std::chrono::milliseconds(kPickerLimit));
    std::optional<std::optional<T>> outcome = co_await std::move(limited);
    if (!outcome)
        co_return std::nullopt;
    co_return std::move(*outcome);
}

} // namespace

// ---- user agent ----------------------------------------------------------------

QString buildProfileUserAgent(const QString &appVersion)
{
    return defaultUserAgent(appVersion);
}

QString profileUserAgent(const std::optional<QString> &globalUa, const QString &appVersion)
{
    if (globalUa && !globalUa->trimmed().isEmpty())
        return globalUa->trimmed();
    return buildProfileUserAgent(appVersion);
}

HttpClientOptions profileDownloadClientOptions(std::function<QString()> userAgent)
{
    HttpClientOptions options;
    options.userAgent = std::move(userAgent);
    options.maxBodyBytes = kMaxDownloadBytes;
    options.idleLimit = kProfileDownloadIdleLimit;
    options.timeLimit = kProfileDownloadTotalLimit;
    return options;
}

// ---- headers -----------------------------------------------------------------

SubscriptionInfo parseSubscriptionInfo(const std::optional<QString> &header)
{
    if (!header)
        return {};
    std::map<QString, std::optional<qint64>> values;
    for (const QString &rawPart : header->split(subscriptionFieldSeparators())) {
        const QString part = rawPart.trimmed();
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0)
            continue;
        // Amounts and times are never negative: a value below zero is as
        // unusable as one that is not a number, and would show as a
        // negative traffic figure.
        bool ok = false;
        const qint64 value = part.mid(eq + 1).trimmed().toLongLong(&ok, 10);
        values[part.left(eq)] = ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
    }
    const auto read = [&](const QString &key) -> qint64 {
        const auto it = values.find(key);
        return it != values.end() && it->second ? *it->second : 0;
    };
    SubscriptionInfo info;
    info.upload = read(kUploadKey);
    info.download = read(kDownloadKey);
    info.total = read(kTotalKey);
    info.expire = read(kExpireKey);
    return info;
}

Profile newProfile(const QString &label, const QString &url)
{
    Profile p;
    p.id = generateTimeBasedId();
    p.label = label;
    p.url = url;
    p.autoUpdateDuration = std::chrono::hours(24);
    p.autoUpdate = true;
    p.overwriteType = OverwriteType::standard;
    return p;
}

// ---- dialogs -------------------------------------------------------------------

FileDialogs::FileDialogs(FilePickerBackend &backend, std::function<std::optional<QString>()> downloadsDir)
    : m_backend(backend), m_downloadsDir(std::move(downloadsDir))
{
}

QCoro::Task<std::optional<PickedFile>> FileDialogs::pickFile()
{
    auto dialog = m_backend.pickFile();
    auto waiting = awaitPicker<PickedFile>(std::move(dialog));
    co_return co_await std::move(waiting);
}

QCoro::Task<QByteArray> FileDialogs::readPickedFile(PickedFile file)
{
    QFuture<ReadOutcome> future = QtConcurrent::run(readFileOutcome, file.path);
    auto reading = awaitRead(future);
    // Local files: a minute means the disk or the share is not answering.
    auto limited = awaitWithTimeout(std::move(reading), std::chrono::milliseconds(std::chrono::minutes(1)));
    std::optional<ReadOutcome> outcome = co_await std::move(limited);
    if (!outcome)
        throw FileError(QStringLiteral("read_failed"), msg::fileReadTooSlow(), file.path);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(outcome->bytes);
}

QCoro::Task<std::optional<QString>> FileDialogs::scanQrImage()
{
    auto dialog = m_backend.pickImage();
    auto picking = awaitPicker<QString>(std::move(dialog));
    const std::optional<QString> path = co_await std::move(picking);
    if (!path)
        co_return std::nullopt;
    auto decoding = readQrCodeFile(*path);
    const std::optional<QString> text = co_await std::move(decoding);
    if (!text || !isHttpUrl(*text))
        throw AppError(QStringLiteral("invalid_qr_code"), Messages::text(QStringLiteral("pleaseUploadValidQrcode")));
    co_return text;
}

QCoro::Task<std::optional<QString>> FileDialogs::saveFile(QString fileName, QByteArray bytes)
{
    std::optional<QString> start = m_downloadsDir ? m_downloadsDir() : std::nullopt;
    auto dialog = m_backend.pickSavePath(start.value_or(QDir::homePath()), fileName);
    auto picking = awaitPicker<QString>(std::move(dialog));
    const std::optional<QString> path = co_await std::move(picking);
    if (!path)
        co_return std::nullopt;
    auto writing = writeBytesCreating(*path, std::move(bytes));
    co_await std::move(writing);
    co_return path;
}

// ---- downloads -----------------------------------------------------------------

ProfileDownloader::ProfileDownloader(HttpClient &client, ProfileFiles files, ProfileStateHooks state)
    : m_client(client), m_files(std::move(files)), m_state(std::move(state))
{
}

namespace {

// Why a server could not be reached, in the words of the catalogue: the
// refusal or the unknown name, naming the server (never the whole address,
// which may carry a token).
QString unreachableText(const QUrl &url, QNetworkReply::NetworkError error)
{
    const QString server = url.port() >= 0 ? url.host() + u':' + QString::number(url.port()) : url.host();
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return msg::serverRefusedConnection(server);
    case QNetworkReply::HostNotFoundError: return msg::serverNameNotFound(server);
    default: return Messages::text(QStringLiteral("unknownNetworkError"));
    }
}

} // namespace

QCoro::Task<HttpResponse> ProfileDownloader::getFileResponseForUrl(QString url)
{
    try {
        auto request = m_client.get(QUrl(url));
        co_return co_await std::move(request);
    } catch (const HttpError &e) {
        AppLogger::instance().log(QStringLiteral("getFileResponseForUrl error ") + e.message());
        switch (e.kind()) {
        case HttpError::Kind::noResponse:
            // The server that could not be reached, after any redirects.
            throw HttpError(e.kind(), unreachableText(e.url().isEmpty() ? QUrl(url) : e.url(), e.networkError()), 0,
                            e.networkError(), e.url());
        case HttpError::Kind::badUrl:
            throw HttpError(e.kind(), Messages::text(QStringLiteral("unknownNetworkError")));
        case HttpError::Kind::status:
            // A refusal (403 for an expired token, 404 for a wrong address)
            // is not a network fault: what the server said is what helps.
            throw HttpError(e.kind(), msg::serverAnsweredStatus(QString::number(e.status())), e.status());
        default:
            throw;
        }
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("getFileResponseForUrl error ") + QString::fromUtf8(e.what()));
        throw AppError(QStringLiteral("unknown_network_error"), Messages::text(QStringLiteral("unknownNetworkError")));
    }
}

QCoro::Task<Profile> ProfileDownloader::fetchProfile(Profile profile)
{
    auto download = getFileResponseForUrl(profile.url);
    HttpResponse response = co_await std::move(download);
    const auto disposition = singleHeader(response, "content-disposition", &isFoldedContentDisposition);
    const auto userInfo = singleHeader(response, "subscription-userinfo", &isFoldedSubscriptionInfo);
    // An empty answer would pass validation as an empty configuration and
    // wipe the profile; a broken subscription must not cost what is stored.
    if (response.body.trimmed().isEmpty())
        throw AppError(QStringLiteral("empty_subscription"), msg::emptySubscription(redactUrl(QUrl(profile.url))));
    profile.label = firstNonBlank({profile.label, fileNameFromContentDisposition(disposition), QString::number(profile.id)});
    profile.subscriptionInfo = parseSubscriptionInfo(userInfo);
    auto saving = saveProfileFile(std::move(profile), std::move(response.body));
    co_return co_await std::move(saving);
}

QCoro::Task<Profile> ProfileDownloader::saveProfileFile(Profile profile, QByteArray bytes)
{
    // No fallback to the shared temporary directory: the file holds the
    // profile's tokens and passwords.
    if (!m_files.profilePath || !m_files.validateConfig || !m_files.tempDir)
        throw AppError(QStringLiteral("not_configured"), QStringLiteral("Profile files are not set up"));
    const QString tempPath = getTempFilePath(m_files.tempDir());
    const QString target = m_files.profilePath(profile.id);
    auto writingTemp = writeBytesCreating(tempPath, bytes);
    co_await std::move(writingTemp);
    QString verdict;
    std::exception_ptr failure;
    try {
        auto validating = m_files.validateConfig(tempPath);
        verdict = co_await std::move(validating);
        if (verdict.isEmpty()) {
            // The bytes in memory are the ones the core checked; writing them
            // through a save file replaces the old file in one step.
            auto writing = writeBytesCreating(target, std::move(bytes));
            co_await std::move(writing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto removing = deleteIfExists(tempPath);
    co_await std::move(removing);
    if (failure)
        std::rethrow_exception(failure);
    if (!verdict.isEmpty())
        throw AppError(QStringLiteral("invalid_config"), verdict);
    profile.lastUpdateDate = QDateTime::currentDateTime();
    co_return profile;
}

namespace {

// The stored profile with what a download changed in it: the subscription's
// figures, the update time, and the label when it has none. The rest (the
// override mode, the script, the chosen nodes, the name the user gave) is
// the user's, who may have changed it while the download ran.
Profile withDownload(Profile stored, const Profile &downloaded)
{
    stored.label = firstNonBlank({stored.label, downloaded.label});
    stored.subscriptionInfo = downloaded.subscriptionInfo;
    stored.lastUpdateDate = downloaded.lastUpdateDate;
    return stored;
}

} // namespace

QCoro::Task<> ProfileDownloader::updateProfile(Profile profile, bool showProgress)
{
    const qint64 id = profile.id;
    if (showProgress && m_state.setUpdating)
        m_state.setUpdating(id, true);
    std::exception_ptr failure;
    try {
        if (m_state.putProfile)
            m_state.putProfile(profile);
        auto fetching = fetchProfile(std::move(profile));
        Profile updated = co_await std::move(fetching);
        // Stored into the profile as it is now, not as it was when the
        // download began; one deleted meanwhile stays deleted (and its new
        // file goes with it).
        bool gone = false;
        if (m_state.profiles) {
            const std::optional<Profile> latest = findById(m_state.profiles(), id);
            gone = !latest;
            if (latest)
                updated = withDownload(*latest, updated);
            else if (m_files.profilePath)
                QFile::remove(m_files.profilePath(id));
        }
        if (m_state.putProfile && !gone)
            m_state.putProfile(updated);
        const std::optional<qint64> current = m_state.currentProfileId ? m_state.currentProfileId() : std::nullopt;
        if (current && *current == id && m_state.applyProfile)
            m_state.applyProfile();
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_state.setUpdating)
        m_state.setUpdating(id, false);
    if (failure)
        std::rethrow_exception(failure);
}

bool ProfileDownloader::isDue(const Profile &profile, const QDateTime &now)
{
    if (!profile.autoUpdate || profile.url.isEmpty())
        return false;
    if (!profile.lastUpdateDate)
        return true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(profile.autoUpdateDuration);
    return profile.lastUpdateDate->addMSecs(ms.count()) < now;
}

QCoro::Task<> ProfileDownloader::autoUpdateProfiles()
{
    if (m_passRunning || !m_state.profiles)
        co_return;
    m_passRunning = true;
    std::vector<qint64> ids;
    for (const Profile &profile : m_state.profiles())
        ids.push_back(profile.id);
    for (const qint64 id : ids) {
        // Each profile as it is at its turn: the downloads before it take
        // their time, and the user may change or delete it meanwhile.
        const std::optional<Profile> profile = findById(m_state.profiles(), id);
        if (!profile || !isDue(*profile, QDateTime::currentDateTime()))
            continue;
        try {
            auto updating = updateProfile(*profile, false);
            co_await std::move(updating);
        } catch (const std::exception &e) {
            AppLogger::instance().log(QString::fromUtf8(e.what()), LogLevel::warning);
        } catch (...) {
            AppLogger::instance().log(QStringLiteral("profile update failed"), LogLevel::warning);
        }
    }
    m_passRunning = false;
}

QCoro::Task<std::optional<Profile>> ProfileDownloader::addProfileFromFile(FileDialogs &dialogs)
{
    auto picking = dialogs.pickFile();
    const std::optional<PickedFile> file = co_await std::move(picking);
    if (!file)
        co_return std::nullopt;
    auto reading = FileDialogs::readPickedFile(*file);
    QByteArray bytes = co_await std::move(reading);
    const QString label = file->name.isEmpty() ? QFileInfo(file->path).fileName() : file->name;
    auto saving = saveProfileFile(newProfile(label), std::move(bytes));
    co_return co_await std::move(saving);
}

QCoro::Task<std::optional<Profile>> ProfileDownloader::addProfileFromQrImage(FileDialogs &dialogs)
{
    auto scanning = dialogs.scanQrImage();
    const std::optional<QString> url = co_await std::move(scanning);
    if (!url)
        co_return std::nullopt;
    auto fetching = fetchProfile(newProfile(QString(), *url));
    co_return co_await std::move(fetching);
}

// ---- automatic updates ---------------------------------------------------------

ProfileAutoUpdateJob::ProfileAutoUpdateJob(ProfileDownloader &downloader, std::chrono::milliseconds interval,
                                           QObject *parent, TimerSource *timers)
    : QObject(parent), m_downloader(downloader), m_interval(interval), m_timers(timers)
{
}

void ProfileAutoUpdateJob::start()
{
    m_active = true;
    arm();
}

void ProfileAutoUpdateJob::stop()
{
    m_active = false;
    m_timer.reset();
}

void ProfileAutoUpdateJob::arm()
{
    TimerSource &timers = m_timers ? *m_timers : TimerSource::current();
    m_timer = timers.startOneShot(
        m_interval,
        [this] {
            auto pass = runPass();
            (void)pass;
        },
        Qt::CoarseTimer);
}

QCoro::Task<> ProfileAutoUpdateJob::runPass()
{
    QPointer<ProfileAutoUpdateJob> self(this);
    auto pass = m_downloader.autoUpdateProfiles();
    co_await std::move(pass);
    if (!self)
        co_return;
    ++m_passes;
    if (m_active)
        arm();
    emit passFinished();
}

} // namespace qv
