/*
 * Wipes the stored data as one coroutine: preferences, database files, profile files, the
 * preferences once more, then the exit step. A step that throws a std::exception or a file that
 * cannot be removed goes into a list, and the run goes on. That list is logged before exit is
 * awaited and returned after it.
 */
#include "ui/pages/settings/clear_data.h"

#include "model/utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace qv::settings {

namespace {

QCoro::Task<bool> clearPreferencesStep(const ClearDataSteps &steps)
{
    // A step that was not supplied counts as done, not as failed.
    if (!steps.clearPreferences)
        co_return true;
    try {
        auto clearing = steps.clearPreferences();
        co_return co_await std::move(clearing);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("clear preferences failed: ") + QString::fromUtf8(e.what()), LogLevel::warning);
        co_return false;
    }
}

} // namespace

QCoro::Task<QStringList> clearAllData(ClearDataSteps steps)
{
    QStringList failed;
    if (!co_await clearPreferencesStep(steps))
        failed << QStringLiteral("preferences");
    // Through the application logger, so the line reaches the log file and
    // the logs page like every other of the program's own.
    AppLogger::instance().log(QStringLiteral("clear preferences"));

    if (steps.closeDatabase) {
        try {
            auto closing = steps.closeDatabase();
            co_await std::move(closing);
        } catch (const std::exception &e) {
            AppLogger::instance().log(QStringLiteral("close database failed: ") + QString::fromUtf8(e.what()),
                                      LogLevel::warning);
            failed << QStringLiteral("close database");
        }
    }
    // The write-ahead log and shared memory go with the database file.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        // With an empty database path the suffix alone would name a file such as "-wal" in the
        // working directory, so the test below skips it.
        const QString path = steps.databasePath + suffix;
        if (!steps.databasePath.isEmpty() && QFile::exists(path) && !QFile::remove(path))
            failed << path;
    }

    if (!steps.profilesDir.isEmpty()) {
        QDirIterator it(steps.profilesDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        // The paths are collected before the first removal, so the iterator does not walk a tree
        // that is changing under it. Directories themselves stay.
        QStringList files;
        while (it.hasNext())
            files << it.next();
        for (const QString &file : files)
            if (!QFile::remove(file))
                failed << file;
    }

    // Clears what was written since the first pass, for instance while the database closed. If
    // both passes fail, "preferences" is listed twice.
    if (!co_await clearPreferencesStep(steps))
        failed << QStringLiteral("preferences");
    if (!failed.isEmpty())
        AppLogger::instance().log(QStringLiteral("not cleared: ") + failed.join(QStringLiteral(", ")), LogLevel::warning);
    if (steps.exit) {
        auto exiting = steps.exit();
        co_await std::move(exiting);
    }
    co_return failed;
}

} // namespace qv::settings
