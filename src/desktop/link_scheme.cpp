/*
 * Claims the link scheme in steps: ask `xdg-mime` for the current handler, stop if it is another
 * program's, make sure a desktop entry exists, then set that entry as the default. The entry
 * carries a key naming the program it was written for, which is how a later run tells its own
 * entries from installed ones and notices that the program has moved. A failed command or entry
 * write is logged and returned as an outcome.
 */
#include "desktop/link_scheme.h"

#include "desktop/command_runner.h"
#include "desktop/desktop_entry.h"
#include "desktop/links.h"
#include "model/result.h"
#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "model/util_files.h"
#include "model/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv {

namespace {

// Marks an entry the program wrote for itself, and names what it starts.
constexpr auto kGeneratedKey = "X-Quorvel-Link-Handler-For";

// The query, the entry's MimeType line and the default setting all use this text, so they cannot
// drift apart.
QString mimeType(const LinkSchemeSettings &s) { return QStringLiteral("x-scheme-handler/") + s.scheme; }

QString entryUnder(const QString &dataDir, const QString &id)
{
    return QDir(dataDir).filePath(QStringLiteral("applications/") + id);
}

// Reads at most 64 KiB. A file that cannot be opened gives an empty text, which `ensureEntry`
// takes for an entry without our key and leaves alone.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(64 * 1024)) : QString();
}

void log(const QString &text, LogLevel level = LogLevel::info)
{
    AppLogger::instance().log(QStringLiteral("link scheme: ") + text, level);
}

// Where an entry of our id is found, in the order the desktop searches.
QString installedEntry(const LinkSchemeSettings &s)
{
    QStringList dirs{s.dataHome};
    dirs += s.dataDirs;
    for (const QString &dir : dirs) {
        // An empty directory would turn this into a relative path, looked up in the working
        // directory, so the test below skips it.
        const QString path = entryUnder(dir, s.desktopId);
        if (!dir.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// Writes our own entry when none of our id exists, or rewrites the one we
// wrote earlier when the program it starts is gone (the build moved).
QCoro::Task<> ensureEntry(LinkSchemeSettings s)
{
    const QString existing = installedEntry(s);
    if (!existing.isEmpty()) {
        const QString startedBefore = desktopEntryValue(readText(existing), QString::fromLatin1(kGeneratedKey));
        // No key means an entry installed by other means. With the key set to "/old/app", the
        // entry stays while that file exists, even if this program runs from "/new/app"; once it
        // is gone, the entry is rewritten.
        if (startedBefore.isEmpty() || startedBefore == s.executable || QFileInfo::exists(startedBefore))
            co_return; // installed, or ours and still good
        // Both paths come from `entryUnder`, so comparing the texts is enough to tell whether the
        // entry lies in the user's own directory.
        if (existing != entryUnder(s.dataHome, s.desktopId))
            co_return; // not the user's to rewrite
    }
    auto writing = writeFileCreating(entryUnder(s.dataHome, s.desktopId), linkHandlerEntry(s));
    co_await std::move(writing);
}

} // namespace

LinkSchemeSettings LinkSchemeSettings::forThisProgram()
{
    LinkSchemeSettings s;
    s.scheme = QString::fromLatin1(kLinkScheme);
    s.desktopId = QString::fromLatin1(kDesktopEntryId);
    s.executable = QCoreApplication::applicationFilePath();
    // The XDG defaults, as the desktop itself resolves them.
    s.dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (s.dataHome.isEmpty())
        s.dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // Empty parts are dropped: "/a::/b" gives two directories.
    s.dataDirs = (dirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : dirs).split(u':', Qt::SkipEmptyParts);
    return s;
}

QString linkHandlerEntry(const LinkSchemeSettings &s)
{
    // The path goes into two lines of the entry, and a line break in it would add keys of its own.
    if (hasControlCharacters(s.executable))
        throw AppError(QStringLiteral("invalid_executable"),
                       msg::executableNotInDesktopEntry(s.executable));
    // Exec takes the path as `execProgram` renders it, with %u standing for the clicked link. The
    // generated key holds the path as it is, because `ensureEntry` compares it with `executable`
    // and looks it up on disk.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Quorvel\n"
                          "Icon=com.quorvel.client\n"
                          "Exec=")
           + execProgram(s.executable)
           + QStringLiteral(" %u\n"
                            "Terminal=false\n"
                            "NoDisplay=true\n"
                            "StartupWMClass=Quorvel\n"
                            "MimeType=")
           + mimeType(s) + QStringLiteral(";\n") + QString::fromLatin1(kGeneratedKey) + u'=' + s.executable + u'\n';
}

// The settings are taken by value, so they stay alive while the coroutine waits for the commands.
QCoro::Task<LinkSchemeOutcome> registerLinkScheme(LinkSchemeSettings s)
{
    auto asking = runCommand({s.xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType(s)}});
    const CommandResult query = co_await std::move(asking);
    if (!query.started || query.timedOut || query.crashed) {
        log(QStringLiteral("cannot ask the desktop who handles links (") + query.errorText + u')', LogLevel::warning);
        co_return LinkSchemeOutcome::failed;
    }
    // No handler is an empty answer, with status 0 or not, by version.
    const QString current = query.standardOutput.trimmed();
    // Returning here, before `ensureEntry`, means that no file is written while another program
    // handles the scheme.
    if (!current.isEmpty() && current != s.desktopId) {
        log(current + QStringLiteral(" handles ") + mimeType(s) + QStringLiteral("; left as it is"));
        co_return LinkSchemeOutcome::otherHandler;
    }
    // This runs even when the scheme is already ours, since our entry may start a program that is
    // gone. It also comes before the default is set, so that the id given to `xdg-mime` names an
    // existing entry.
    try {
        auto writing = ensureEntry(s);
        co_await std::move(writing);
    } catch (...) {
        log(QStringLiteral("cannot write the desktop entry: ") + describeFailure(std::current_exception()).message, LogLevel::warning);
        co_return LinkSchemeOutcome::failed;
    }
    if (current == s.desktopId)
        co_return LinkSchemeOutcome::alreadyOurs;
    auto setting = runCommand({s.xdgMime, {QStringLiteral("default"), s.desktopId, mimeType(s)}});
    const CommandResult set = co_await std::move(setting);
    // An entry written above stays in place after a failure here; the next run finds it and only
    // has to set the default.
    if (!set.ok()) {
        log(QStringLiteral("cannot register as the handler of ") + mimeType(s) + QStringLiteral(": ") + set.errorText
                + set.standardError.trimmed(),
            LogLevel::warning);
        co_return LinkSchemeOutcome::failed;
    }
    log(s.desktopId + QStringLiteral(" now handles ") + mimeType(s));
    co_return LinkSchemeOutcome::registered;
}

} // namespace qv
