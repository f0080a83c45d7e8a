#pragma once
// A profile's override script: user-written JavaScript whose top-level
// `main(config)` rewrites the profile's configuration before the user's
// settings are laid over it.
//
// The script runs in a JavaScript engine of its own on a worker thread, so
// a slow or endless script never blocks the interface. The waiting side
// interrupts the engine once the time limit has passed and the run fails
// like any other script error.

#include "model/json.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <mutex>

class QJSEngine;

namespace qv {

inline constexpr std::chrono::milliseconds kOverrideScriptLimit = std::chrono::seconds(10);

// The template the script editor offers.
inline constexpr char kOverrideScriptTemplate[] = "const main = (config) => {\n  return config;\n}";

// The script's failure: "ERROR: <message> \n  at <stack>".
class OverrideScriptError : public std::runtime_error {
public:
    explicit OverrideScriptError(QString text) : std::runtime_error(text.toStdString()), m_text(std::move(text)) {}
    [[nodiscard]] const QString &text() const { return m_text; }

private:
    QString m_text;
};

// Runs `main` of `script` on `config` and answers the configuration it
// returned, read back through JSON. A missing or null "proxy-providers"
// becomes an empty map first; when what `main` returns does not read back as
// a JSON object (a number, a list, a promise, a cyclic value) that map is the
// answer. Fails with
// OverrideScriptError when the script does not compile, throws, has no
// `main`, or runs longer than `limit`.
QCoro::Task<Json> runOverrideScript(QString script, Json config,
                                    std::chrono::milliseconds limit = kOverrideScriptLimit);

// Stops a running evaluation from another thread. Shared by the worker
// that evaluates and the side that waits for it.
class ScriptInterrupter {
public:
    // Stops the engine now, or as soon as it exists; any thread. `reason`
    // becomes the message of the run's failure.
    void interrupt(QString reason);
    [[nodiscard]] bool interrupted() const;
    [[nodiscard]] QString reason() const;

private:
    friend class ScriptEngineScope;
    mutable std::mutex m_mutex;
    QJSEngine *m_engine = nullptr;
    bool m_interrupted = false;
    QString m_reason;
};

// The evaluation itself, blocking the calling thread; for workers only.
Json evaluateOverrideScript(const QString &script, Json config, ScriptInterrupter *interrupter = nullptr);

} // namespace qv
