/*
 * Turns a small set of optional platform directories into the full path of each file and directory
 * the application uses. A location inside the home passes two gates: required() turns an absent
 * directory into an AppError, then childPath() refuses a name that would leave its parent. The
 * layout itself is one process-wide object, created or replaced under a mutex. Nothing here
 * creates or deletes anything on disk: paths are only computed, and the sweep for unused files
 * only reports what it finds, from a worker thread.
 */
#include "storage/app_paths.h"

#include "model/profile.h"
#include "model/util_error.h"
#include "model/util_files.h"
#include "storage/restore_journal.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <mutex>

namespace qv {

namespace {

// QStandardPaths answers an empty string for a location it cannot determine. That becomes nullopt
// here, so the failure appears only when that path is asked for, and a missing downloads directory
// does not stop the rest.
std::optional<QString> platformDir(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(path);
}

// Built on the first call, so it does not depend on the order of static initialisation. Hold
// slotMutex() while touching the slot.
std::unique_ptr<AppPaths> &pathsSlot()
{
    static std::unique_ptr<AppPaths> paths;
    return paths;
}

std::mutex &slotMutex()
{
    static std::mutex m;
    return m;
}

QString required(const std::optional<QString> &dir, const char *what)
{
    // Empty counts as missing because childPath() would join "" and "profiles" into "/profiles", a
    // path at the file system root.
    if (!dir || dir->isEmpty())
        throw AppError(QStringLiteral("path_unavailable"), QString::fromLatin1(what));
    return *dir;
}

} // namespace

AppDirs AppDirs::fromPlatform()
{
    AppDirs d;
    d.home = platformDir(QStandardPaths::AppDataLocation);
    d.temporary = platformDir(QStandardPaths::TempLocation);
    d.cache = platformDir(QStandardPaths::CacheLocation);
    d.downloads = platformDir(QStandardPaths::DownloadLocation);
    return d;
}

AppDirs AppDirs::under(const QString &root)
{
    const QDir r(root);
    return AppDirs{r.filePath(QStringLiteral("home")), r.filePath(QStringLiteral("tmp")),
                   r.filePath(QStringLiteral("cache")), r.filePath(QStringLiteral("downloads"))};
}

AppPaths::AppPaths(AppDirs dirs) : m_dirs(std::move(dirs)) {}

AppPaths &AppPaths::instance()
{
    // The lock covers both the test and the creation, so two threads asking first cannot build two
    // layouts.
    std::lock_guard lock(slotMutex());
    auto &s = pathsSlot();
    if (!s)
        s = std::make_unique<AppPaths>(AppDirs::fromPlatform());
    return *s;
}

// Destroys the previous layout, so a reference obtained earlier from instance() must not be used
// afterwards.
void AppPaths::installInstance(AppDirs dirs)
{
    std::lock_guard lock(slotMutex());
    pathsSlot() = std::make_unique<AppPaths>(std::move(dirs));
}

QString AppPaths::homeDirPath() const { return required(m_dirs.home, "Unable to get application support directory"); }
QString AppPaths::tempDirPath() const { return required(m_dirs.temporary, "Unable to get temporary directory"); }
QString AppPaths::cacheDirPath() const { return required(m_dirs.cache, "Unable to get application cache directory"); }

QString AppPaths::profilesDirPath() const { return childPath(homeDirPath(), QStringLiteral("profiles")); }
QString AppPaths::providersDirPath() const { return childPath(profilesDirPath(), QStringLiteral("providers")); }
QString AppPaths::scriptsDirPath() const { return childPath(homeDirPath(), QStringLiteral("scripts")); }
QString AppPaths::profilePath(qint64 id) const { return profilePath(QString::number(id)); }
// The suffix is added before the check: "../x" fails for its slash, and ".." becomes "...yaml",
// which fails for its two leading points.
QString AppPaths::profilePath(const QString &id) const { return childPath(profilesDirPath(), id + QStringLiteral(".yaml")); }
QString AppPaths::scriptPath(const QString &id) const { return childPath(scriptsDirPath(), id + QStringLiteral(".js")); }
QString AppPaths::scriptPathOf(qint64 id) const { return scriptPath(QString::number(id)); }
QString AppPaths::configYamlPath() const { return childPath(homeDirPath(), QStringLiteral("config.yaml")); }
QString AppPaths::backupFilePath() const { return childPath(homeDirPath(), QStringLiteral("backup.zip")); }
QString AppPaths::restoreDirPath() const { return childPath(homeDirPath(), QStringLiteral("restore")); }
QString AppPaths::validationDirPath() const { return childPath(homeDirPath(), QStringLiteral("validating")); }
QString AppPaths::databaseFilePath() const { return childPath(homeDirPath(), QStringLiteral("database.sqlite")); }
QString AppPaths::preferencesFilePath() const { return childPath(homeDirPath(), QStringLiteral("preferences.json")); }
QString AppPaths::lockFilePath() const { return childPath(homeDirPath(), QStringLiteral("Quorvel.lock")); }

namespace {
QCoro::Task<std::vector<QString>> awaitSweep(QFuture<std::vector<QString>> sweep)
{
    co_return co_await sweep;
}
} // namespace

QCoro::Task<std::vector<QString>> AppPaths::listUnusedFiles(QSet<qint64> profileIds, QSet<qint64> scriptIds) const
{
    // Started here, outside any coroutine frame: GCC 12 mishandles lambdas
    // built inside a co_await expression.
    const QString profiles = profilesDirPath();
    const QString providers = providersDirPath();
    const QString scripts = scriptsDirPath();
    // The paths were resolved on the calling thread, so "path_unavailable" reaches the caller
    // directly. The lambda copies paths and id sets and does not use this object.
    return awaitSweep(QtConcurrent::run([=] {
        return listUnusedFilesIn(profiles, providers, scripts, profileIds, scriptIds);
    }));
}

QString childPath(const QString &dir, const QString &name)
{
    // Any name starting with two points is refused, even "..notes", while "a..b" passes.
    const bool bad = name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
                     name.contains(u'\\') || name.contains(QChar(0)) || name.startsWith(QStringLiteral(".."));
    const QString joined = QDir::cleanPath(dir + u'/' + name);
    const QString base = QDir::cleanPath(dir);
    // The slash after the base matters: without it "/h/profiles-old" would count as inside
    // "/h/profiles". The comparison is textual and does not resolve symbolic links.
    if (bad || !joined.startsWith(base + u'/'))
        throw AppError(QStringLiteral("unsafe_path"),
                       QStringLiteral("Refusing a file name that leaves its directory: ") + name);
    return joined;
}

std::vector<QString> listUnusedFilesIn(const QString &profilesDir, const QString &providersDir,
                                       const QString &scriptsDir, const QSet<qint64> &profileIds,
                                       const QSet<qint64> &scriptIds)
{
    std::vector<QString> out;
    // Provider files are matched against the profile ids too.
    const std::pair<QString, const QSet<qint64> *> dirs[] = {
        {profilesDir, &profileIds}, {providersDir, &profileIds}, {scriptsDir, &scriptIds}};
    for (const auto &[dir, keep] : dirs) {
        const QFileInfo info(dir);
        // A directory that does not exist yet contributes nothing and is no error.
        if (!info.isDir())
            continue;
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
        for (const QFileInfo &entry : entries) {
            // Only regular files are ours to sweep. A symbolic link is left
            // alone whatever it points at (a file, a directory, nothing), as
            // are directories and special files.
            if (entry.isSymLink() || !entry.isFile())
                continue;
            // "12.yaml" and "12.old.yaml" both give 12. "notes.txt", a hidden ".x" (empty stem) or
            // a number too large for 64 bits fails to parse and is reported as unused.
            const QString stem = entry.fileName().section(u'.', 0, 0);
            bool ok = false;
            const qint64 id = stem.toLongLong(&ok, 10);
            // What a restore stages or keeps beside a row's file holds the
            // archive's (or the replaced) contents, not the row's own.
            if (!ok || !keep->contains(id) || isRestoreStagingName(entry.fileName()))
                out.push_back(entry.absoluteFilePath());
        }
    }
    return out;
}

} // namespace qv
