#include "core/override_script.h"

#include <QCoro/QCoroFuture>
#include <QJSEngine>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

// Registers an engine with its interrupter for the engine's lifetime, so an
// interrupt never reaches an engine that is gone.
class ScriptEngineScope {
public:
    ScriptEngineScope(ScriptInterrupter *interrupter, QJSEngine *engine) : m_interrupter(interrupter)
    {
        if (!m_interrupter)
            return;
        std::lock_guard lock(m_interrupter->m_mutex);
        m_interrupter->m_engine = engine;
        if (m_interrupter->m_interrupted)
            engine->setInterrupted(true);
    }
    ~ScriptEngineScope()
    {
        if (!m_interrupter)
            return;
        std::lock_guard lock(m_interrupter->m_mutex);
        m_interrupter->m_engine = nullptr;
    }
    ScriptEngineScope(const ScriptEngineScope &) = delete;
    ScriptEngineScope &operator=(const ScriptEngineScope &) = delete;

private:
    ScriptInterrupter *m_interrupter;
};

void ScriptInterrupter::interrupt(QString reason)
{
    std::lock_guard lock(m_mutex);
    if (m_interrupted)
        return;
    m_interrupted = true;
    m_reason = std::move(reason);
    if (m_engine)
        m_engine->setInterrupted(true);
}

bool ScriptInterrupter::interrupted() const
{
    std::lock_guard lock(m_mutex);
    return m_interrupted;
}

QString ScriptInterrupter::reason() const
{
    std::lock_guard lock(m_mutex);
    return m_reason;
}

namespace {

QString errorText(const QString &message, const QString &stack)
{
    return QStringLiteral("ERROR: ") + message + QStringLiteral(" \n  at ") + stack;
}

// The result is read back through JSON, as the engine itself writes it: any
// object whose JSON text is an object is a configuration, whatever its
// prototype (a class instance, Object.create(...)), with its own enumerable
// fields and what toJSON gives. Lists, functions and other values are not;
// neither is a promise, which is not awaited: its JSON text "{}" would
// otherwise replace the configuration with an empty one. A cyclic value
// cannot be written out and leaves the configuration as it was.
constexpr char kReadBack[] = R"((function (v) {
  if (v === null || typeof v !== 'object' || Array.isArray(v) || v instanceof Promise) return undefined;
  try { return JSON.stringify(v); } catch (e) { return undefined; }
}))";

} // namespace

Json evaluateOverrideScript(const QString &script, Json config, ScriptInterrupter *interrupter)
{
    if (!config.is_object())
        throw typeError("Map<String, dynamic>", config);
    if (auto it = config.find("proxy-providers"); it == config.end() || it->is_null())
        config["proxy-providers"] = Json::object();

    // ASCII-only JSON: a raw U+2028 inside a string would end the line for
    // engines that predate ES2019.
    const std::string json = config.dump(-1, ' ', true);
    const QString source = QStringLiteral("      ") + script + QStringLiteral("\n      main(")
                           + QString::fromLatin1(json.data(), qsizetype(json.size())) + QStringLiteral(")\n    ");

    QJSEngine engine;
    engine.installExtensions(QJSEngine::ConsoleExtension);
    ScriptEngineScope scope(interrupter, &engine);

    QStringList trace;
    const QJSValue result = engine.evaluate(source, QStringLiteral("override.js"), 1, &trace);
    if (interrupter && interrupter->interrupted())
        throw OverrideScriptError(errorText(interrupter->reason(), trace.isEmpty() ? QStringLiteral("main") : trace.join(QStringLiteral("\n  at "))));
    if (!trace.isEmpty() || result.isError()) {
        const QString message = result.isError() ? result.property(QStringLiteral("message")).toString() : result.toString();
        QString stack = result.isError() ? result.property(QStringLiteral("stack")).toString() : QString();
        if (stack.isEmpty() || stack == u"undefined")
            stack = trace.join(QStringLiteral("\n  at "));
        throw OverrideScriptError(errorText(message, stack));
    }

    QJSValue reader = engine.evaluate(QString::fromLatin1(kReadBack));
    const QJSValue text = reader.call({result});
    if (!text.isString())
        return config;
    try {
        Json out = parseJson(text.toString());
        if (out.is_object())
            return out;
    } catch (const DecodeError &) {
    }
    return config;
}

namespace {
struct ScriptOutcome {
    Json value;
    std::exception_ptr error;
};
} // namespace

QCoro::Task<Json> runOverrideScript(QString script, Json config, std::chrono::milliseconds limit)
{
    auto interrupter = std::make_shared<ScriptInterrupter>();
    // The waiting side owns the clock: a script stuck in a loop cannot stop
    // itself, and the worker would otherwise hold a pool thread for ever.
    QTimer deadline;
    deadline.setSingleShot(true);
    const double seconds = double(limit.count()) / 1000.0;
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [interrupter, seconds] {
        interrupter->interrupt(QStringLiteral("Script timed out after %1 seconds").arg(seconds));
    });
    deadline.start(limit);

    auto future = QtConcurrent::run([interrupter, script = std::move(script), config = std::move(config)]() mutable {
        ScriptOutcome outcome;
        try {
            outcome.value = evaluateOverrideScript(script, std::move(config), interrupter.get());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    ScriptOutcome outcome = co_await std::move(future);
    deadline.stop();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.value);
}

} // namespace qv
