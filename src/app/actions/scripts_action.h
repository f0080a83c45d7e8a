#pragma once
// The override scripts: a record in the database (id, name, time of the
// last change) and the script's text in its file under "scripts". Saving
// settles and checks the name before anything is written, so a refused save
// leaves the disk as it was.

#include "model/profile.h"
#include "model/result.h"

#include <functional>
#include <optional>
#include <vector>

namespace qv {

namespace state {
class DbProviders;
}

// The text a new script starts with.
[[nodiscard]] QString scriptTemplate();
// Why `label` cannot name the script whose stored name is `initialLabel`
// (none: a new script): empty, or another script's name; empty: it can.
[[nodiscard]] QString scriptNameError(const std::vector<Script> &scripts, const QString &label,
                                      const std::optional<QString> &initialLabel);

class ScriptsAction {
public:
    // `scriptPath` gives the file of a script id.
    ScriptsAction(state::DbProviders &providers, std::function<QString(qint64)> scriptPath);

    // The stored script's text; none without a file.
    [[nodiscard]] std::optional<QString> readScriptContent(qint64 id) const;
    // Checks the name, writes the file (replaced whole or not at all), then
    // stores the record; a new script when `initial` is none. A refused
    // record goes to `refused` (else where the database's failures go),
    // `written` runs once it is stored.
    Result<Script> save(const std::optional<Script> &initial, const QString &label, const QString &text,
                        std::function<void(const Result<void> &)> refused = {}, std::function<void()> written = {});
    // Removes the record, then, once it is gone, the file. A refused delete
    // brings the script back and keeps its file.
    Result<void> remove(qint64 id);

private:
    state::DbProviders &m_providers;
    std::function<QString(qint64)> m_scriptPath;
};

} // namespace qv
