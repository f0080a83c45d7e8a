#pragma once
// Profile downloads: the subscription URL's body becomes the profile's
// configuration file once the core has accepted it; the answer's headers give
// the label and the traffic and expiry figures. Also the automatic update
// pass, adding a profile from a file, and the file and QR-image dialogs.

#include "net/http_client.h"
#include "model/profile.h"
#include "model/timer_source.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

inline constexpr std::chrono::minutes kAutoUpdateInterval{20};
// A dialog left open this long counts as cancelled, so no wait is unbounded.
inline constexpr std::chrono::hours kPickerLimit{1};

// ---- user agent ----------------------------------------------------------------

// The default user agent of this version (defaultUserAgent): subscription
// servers pick the configuration format from this text.
[[nodiscard]] QString buildProfileUserAgent(const QString &appVersion);
// The user's `globalUa` when it is not blank (trimmed), else the default.
[[nodiscard]] QString profileUserAgent(const std::optional<QString> &globalUa, const QString &appVersion);
// A download ends when no data came for 30 s. The whole download may take
// 10 minutes, so a large profile on a slow link still arrives while a
// server that trickles a byte now and then cannot hold it forever.
inline constexpr std::chrono::seconds kProfileDownloadIdleLimit{30};
inline constexpr std::chrono::minutes kProfileDownloadTotalLimit{10};
// The download client: raw bytes, 16 MiB at most, the limits above,
// `userAgent` read for every request.
[[nodiscard]] HttpClientOptions profileDownloadClientOptions(std::function<QString()> userAgent);

// ---- headers -----------------------------------------------------------------

// "upload=1; download=2; total=3; expire=4". Parts are split at ";" and
// trimmed; the key is the text before the first "=" (not trimmed again), the
// value a decimal integer. A part without "=" contributes nothing; a missing
// key or an unreadable value gives 0; a repeated key keeps its last value.
[[nodiscard]] SubscriptionInfo parseSubscriptionInfo(const std::optional<QString> &header);

// A new profile as the add actions make it: a fresh time-based id, automatic
// update every day.
[[nodiscard]] Profile newProfile(const QString &label = {}, const QString &url = {});

// ---- what the download needs from the rest of the application ------------------

struct ProfileFiles {
    std::function<QString(qint64)> profilePath;              // <home>/profiles/<id>.yaml
    std::function<QString()> tempDir;                       // private folder for the file the core validates
    std::function<QCoro::Task<QString>(QString path)> validateConfig; // "" when the core accepts the file
};

// The application state the updates read and write; every member may be empty.
struct ProfileStateHooks {
    std::function<std::vector<Profile>()> profiles;         // the profile list in order
    std::function<void(const Profile &)> putProfile;        // store one profile in the list
    std::function<std::optional<qint64>()> currentProfileId;
    std::function<void()> applyProfile;                     // the debounced apply of the current profile
    std::function<void(qint64 id, bool updating)> setUpdating; // the "profile_<id>" flag
};

// A file the user picked.
struct PickedFile {
    QString name; // the file name people see
    QString path;
};

// The platform's dialogs, implemented by the interface shell.
class FilePickerBackend {
public:
    virtual ~FilePickerBackend() = default;
    virtual QCoro::Task<std::optional<PickedFile>> pickFile() = 0;
    virtual QCoro::Task<std::optional<QString>> pickImage() = 0; // a path
    virtual QCoro::Task<std::optional<QString>> pickSavePath(QString startDir, QString fileName) = 0;
};

class FileDialogs {
public:
    // `downloadsDir` is where the save dialog starts (may give nothing).
    FileDialogs(FilePickerBackend &backend, std::function<std::optional<QString>()> downloadsDir = {});

    QCoro::Task<std::optional<PickedFile>> pickFile();
    // The bytes of a picked file, 16 MiB at most (larger files fail with a clear message).
    static QCoro::Task<QByteArray> readPickedFile(PickedFile file);
    // The http or https URL of the first QR code in the picked image; nothing
    // when no image was picked; fails with "Please upload a valid QR code"
    // when the image holds no QR code or the first one is something else.
    QCoro::Task<std::optional<QString>> scanQrImage();
    // Writes `bytes` where the user chose (missing folders are created).
    QCoro::Task<std::optional<QString>> saveFile(QString fileName, QByteArray bytes);

private:
    FilePickerBackend &m_backend;
    std::function<std::optional<QString>()> m_downloadsDir;
};

// ---- downloads -----------------------------------------------------------------

class ProfileDownloader {
public:
    ProfileDownloader(HttpClient &client, ProfileFiles files, ProfileStateHooks state = {});

    // GET with the download client. Errors: a server that refused the
    // connection or whose name was not found says so, naming the server; a
    // bad URL gives "Unknown network error"; an answer outside 2xx gives
    // "Network exception, please check your connection and try again"; time
    // limits, cancellation, certificate, size and redirect errors keep their
    // own texts.
    QCoro::Task<HttpResponse> getFileResponseForUrl(QString url);
    // Downloads `profile.url`, saves the body (after the core accepted it)
    // and returns the profile with its new label, subscription information
    // and update time.
    QCoro::Task<Profile> fetchProfile(Profile profile);
    // Validates `bytes` with the core, then replaces the profile's file
    // atomically; a rejected configuration leaves the file untouched and
    // fails with the core's message.
    QCoro::Task<Profile> saveProfileFile(Profile profile, QByteArray bytes);
    // Stores `profile`, downloads it, stores the result and asks for the
    // current profile to be applied again; failures reach the caller.
    QCoro::Task<> updateProfile(Profile profile, bool showProgress = false);
    // Updates every profile that is due, one after another; never fails.
    // A pass asked for while one runs returns at once.
    QCoro::Task<> autoUpdateProfiles();
    // Whether `profile` is due at `now`.
    [[nodiscard]] static bool isDue(const Profile &profile, const QDateTime &now);

    // Picks a file and validates it as a new profile labelled with the file's
    // name; nothing when the user cancelled. Storing it is the caller's.
    QCoro::Task<std::optional<Profile>> addProfileFromFile(FileDialogs &dialogs);
    // Reads a subscription URL from a QR-code image the user picks and
    // downloads it as a new profile; nothing when the user cancelled.
    QCoro::Task<std::optional<Profile>> addProfileFromQrImage(FileDialogs &dialogs);

private:
    HttpClient &m_client;
    ProfileFiles m_files;
    ProfileStateHooks m_state;
    bool m_passRunning = false;
};

// Runs the automatic update pass `interval` after the previous one ended
// (one single-shot timer re-armed after each pass, so passes never overlap).
// The timer comes from `timers`, else from the process-wide source.
class ProfileAutoUpdateJob : public QObject {
    Q_OBJECT
public:
    explicit ProfileAutoUpdateJob(ProfileDownloader &downloader,
                                  std::chrono::milliseconds interval = kAutoUpdateInterval, QObject *parent = nullptr,
                                  TimerSource *timers = nullptr);

    void start();
    void stop();
    [[nodiscard]] bool isActive() const { return m_active; }
    [[nodiscard]] int passCount() const { return m_passes; }

signals:
    void passFinished();

private:
    QCoro::Task<> runPass();
    void arm();

    ProfileDownloader &m_downloader;
    std::chrono::milliseconds m_interval;
    TimerSource *m_timers;
    std::unique_ptr<TimerSource::Timer> m_timer;
    bool m_active = false;
    int m_passes = 0;
};

} // namespace qv
