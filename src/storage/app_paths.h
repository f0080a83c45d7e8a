#pragma once
// The home directory layout: every file and directory the application keeps
// on disk is found through this service.
//
//   <home>/database.sqlite       the application database
//   <home>/preferences.json      the preference store (settings document, markers)
//   <home>/config.yaml           core configuration written before each set-up
//   <home>/profiles/<id>.yaml    one core configuration per profile
//   <home>/profiles/providers/   files the core downloads for providers
//   <home>/scripts/<id>.js       one override script per script record
//   <home>/backup.zip            archive to restore
//   <home>/restore/              scratch directory for unpacking a backup
//   <home>/validating/           downloads and texts while the core checks them
//                                (emptied at start: a run may have died mid-check)
//   <home>/Quorvel.lock          single-instance lock
//
// The home is private to its user (storage/private_files.h).
//
// Every path built from a stored id is checked to stay inside its directory:
// an id is data read from disk and must not be able to name "../..".

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

struct Profile;

// The platform directories the layout is built on.
struct AppDirs {
    std::optional<QString> home;      // application data directory
    std::optional<QString> temporary;
    std::optional<QString> cache;
    std::optional<QString> downloads; // may legitimately be missing

    // From QStandardPaths (AppDataLocation, TempLocation, CacheLocation, DownloadLocation).
    static AppDirs fromPlatform();
    // Everything below one root: <root>/home, <root>/tmp, <root>/cache, <root>/downloads.
    static AppDirs under(const QString &root);
};

class AppPaths {
public:
    explicit AppPaths(AppDirs dirs);

    // The process-wide layout, from the platform on first use unless
    // installInstance ran before.
    static AppPaths &instance();
    // Replaces the process-wide layout (tests point it at a temporary directory).
    static void installInstance(AppDirs dirs);

    // Each fails with AppError "path_unavailable" and the texts
    // "Unable to get application support directory", "Unable to get temporary
    // directory", "Unable to get application cache directory".
    [[nodiscard]] QString homeDirPath() const;
    [[nodiscard]] QString tempDirPath() const;
    [[nodiscard]] QString cacheDirPath() const;
    [[nodiscard]] std::optional<QString> downloadsDirPath() const { return m_dirs.downloads; }

    [[nodiscard]] QString profilesDirPath() const;
    [[nodiscard]] QString providersDirPath() const;
    [[nodiscard]] QString scriptsDirPath() const;
    [[nodiscard]] QString profilePath(qint64 id) const;
    // A text id (as the legacy layout and the editors carry them); fails with
    // AppError "unsafe_path" when it would leave the profiles directory.
    [[nodiscard]] QString profilePath(const QString &id) const;
    [[nodiscard]] QString scriptPath(const QString &id) const;
    [[nodiscard]] QString scriptPathOf(qint64 id) const;
    [[nodiscard]] QString configYamlPath() const;
    [[nodiscard]] QString backupFilePath() const;
    [[nodiscard]] QString restoreDirPath() const;
    // Where files wait while the core validates them: inside the private
    // home, not the shared temporary directory, since they hold profiles.
    [[nodiscard]] QString validationDirPath() const;
    [[nodiscard]] QString databaseFilePath() const;
    [[nodiscard]] QString preferencesFilePath() const;
    [[nodiscard]] QString lockFilePath() const;

    // Files in the profiles, providers and scripts directories whose base
    // name (up to the first point) is not the decimal id of a kept profile or
    // script. Only regular files are reported, never a directory, a symbolic
    // link (whatever it points at) or a special file. Runs off the calling
    // thread.
    QCoro::Task<std::vector<QString>> listUnusedFiles(QSet<qint64> profileIds, QSet<qint64> scriptIds) const;

private:
    AppDirs m_dirs;
};

// `dir` joined with `name`, refusing names that would leave `dir` (path
// separators, "..", empty names, NUL). Fails with AppError "unsafe_path".
QString childPath(const QString &dir, const QString &name);

// The blocking sweep behind AppPaths::listUnusedFiles.
std::vector<QString> listUnusedFilesIn(const QString &profilesDir, const QString &providersDir,
                                       const QString &scriptsDir, const QSet<qint64> &profileIds,
                                       const QSet<qint64> &scriptIds);

} // namespace qv
