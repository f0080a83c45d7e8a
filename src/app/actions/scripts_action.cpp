/*
 * Keeps a script's file and its database record in step by ordering the two changes: saving runs
 * name check, file, then record, while removing drops the record first and the file in a callback.
 * Names are checked against the list read from the container, and record changes go through a
 * state::Scripts built for that one call. Files are looked up by id, not label, so a rename
 * rewrites the same path.
 */
#include "app/actions/scripts_action.h"

#include "app/state/db_providers.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/util_ids.h"
#include "model/util_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace qv {

QString scriptTemplate()
{
    return QStringLiteral("const main = (config) => {\n  return config;\n}");
}

QString scriptNameError(const std::vector<Script> &scripts, const QString &label,
                        const std::optional<QString> &initialLabel)
{
    const QString name = Messages::text(QStringLiteral("name"));
    if (label.isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {name});
    // An unchanged name passes before the search, which would otherwise find the script's own
    // entry and report it as taken. A new script has no initial label, so it is always searched
    // for.
    if (initialLabel == std::optional<QString>(label))
        return {};
    const bool taken = std::any_of(scripts.begin(), scripts.end(), [&](const Script &s) { return s.label == label; });
    return taken ? Messages::format(QStringLiteral("existsTip"), {name}) : QString();
}

namespace {

std::vector<Script> storedScripts(state::DbProviders &providers)
{
    return providers.container().read(state::scriptsProvider).valueOr();
}

} // namespace

ScriptsAction::ScriptsAction(state::DbProviders &providers, std::function<QString(qint64)> scriptPath)
    : m_providers(providers), m_scriptPath(std::move(scriptPath))
{
}

std::optional<QString> ScriptsAction::readScriptContent(qint64 id) const
{
    QFile file(m_scriptPath(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file gives an empty string, distinct from the none of a file that cannot be opened;
    // invalid UTF-8 becomes replacement characters instead of an error.
    return QString::fromUtf8(file.readAll());
}

Result<Script> ScriptsAction::save(const std::optional<Script> &initial, const QString &label, const QString &text,
                                   std::function<void(const Result<void> &)> refused, std::function<void()> written)
{
    const std::optional<QString> initialLabel = initial ? std::optional<QString>(initial->label) : std::nullopt;
    if (const QString error = scriptNameError(storedScripts(m_providers), label, initialLabel); !error.isEmpty())
        return Result<Script>::error(error, QStringLiteral("script_name"));
    // Copying the initial record keeps its id, and with it the file path; a new record needs its
    // id before the path is asked for.
    Script record = initial.value_or(Script{});
    if (!initial)
        record.id = generateTimeBasedId();
    record.label = label;
    const QString path = m_scriptPath(record.id);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QString reason; !saveWholeFile(path, text.toUtf8(), &reason)) {
        // The user reads which file; the system's reason is for the log.
        const QString shown = msg::scriptFileNotSaved(QDir::toNativeSeparators(path));
        qWarning().noquote() << shown << "-" << reason;
        return Result<Script>::error(shown, QStringLiteral("script_write"));
    }
    record.lastUpdateTime = QDateTime::currentDateTime();
    // The returned success covers the name and the file; the record's own outcome is reported
    // through the two callbacks.
    state::Scripts(m_providers, std::move(refused)).put(record, std::move(written));
    return Result<Script>::success(record);
}

Result<void> ScriptsAction::remove(qint64 id)
{
    // The file goes only once the row is gone: a refused delete brings the
    // script back, and it must come back with its text.
    const QString path = m_scriptPath(id);
    // The path is captured by value, so the callback needs neither this object nor the local
    // variable.
    state::Scripts(m_providers).remove(id, [path] {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            qWarning().noquote() << "Could not delete" << QDir::toNativeSeparators(path)
                                 << "(clean unused files removes it)";
    });
    return Result<void>::success();
}

} // namespace qv
