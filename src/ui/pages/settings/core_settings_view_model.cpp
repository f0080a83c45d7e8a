/*
 * Lets QML read and edit the core configuration patch, some application and network settings
 * beside it, and the ports, user-agent and reset dialogs. attach() subscribes to four providers,
 * and a change in one of them encodes the patch as JSON again, raises the revision and emits
 * changed. Reads by path come from that JSON copy, while writes go to the providers and come back
 * through the same subscriptions. A context has to be attached first: without one the setters
 * store nothing.
 */
#include "ui/pages/settings/core_settings_view_model.h"

#include "ui/controls/frame_texts.h"

#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "app/state/app_state_providers.h"
#include "core/listener_ports.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "ui/controls/context.h"
#include "ui/pages/settings/settings_logic.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcCoreSettingsPage, "quorvel.ui.settings")

namespace qv {

struct CoreSettingsViewModel::State {
    // Emptied by each attach(), so handles for an earlier context are not kept beside the new
    // ones.
    std::vector<state::Subscription> subscriptions;
    // Written only by the refresh in attach(). value() and keepAliveText() read it, and store()
    // builds the next configuration from it.
    Json patch;
    // Stores the settings with one value replaced, when they still decode.
    bool store(UiContext *context, const QString &path, const Json &value);
};

CoreSettingsViewModel::CoreSettingsViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}

// Defined here because the unique_ptr can delete State only where its full definition is known.
CoreSettingsViewModel::~CoreSettingsViewModel() = default;

// QML calls this before it sets the object's properties, so the context is in place when bindings
// are first evaluated.
void CoreSettingsViewModel::classBegin() { attach(UiContext::of(this)); }

void CoreSettingsViewModel::attach(UiContext *context)
{
    m_context = context;
    m_state->subscriptions.clear();
    if (!context)
        return;
    auto &c = context->container();
    // The parameter is generic because the four providers hold different types. Its value is
    // ignored: the patch is read from the container whichever provider changed.
    auto refresh = [this](const auto &) {
        m_state->patch = toJson(m_context->container().read(state::patchClashConfigProvider));
        ++m_revision;
        emit changed();
    };
    m_state->subscriptions.push_back(c.listen(state::patchClashConfigProvider, refresh));
    m_state->subscriptions.push_back(c.listen(state::appSettingProvider, refresh));
    m_state->subscriptions.push_back(c.listen(state::networkSettingProvider, refresh));
    m_state->subscriptions.push_back(c.listen(state::overrideDnsProvider, refresh));
    // Fills the patch at once instead of waiting for a first change; the 0 is only a placeholder
    // argument.
    refresh(0);
}

QString CoreSettingsViewModel::testUrl() const
{
    return m_context ? m_context->container().read(state::appSettingProvider).testUrl : QString();
}

QString CoreSettingsViewModel::defaultTestUrl() const { return kDefaultTestUrl; }

bool CoreSettingsViewModel::appendSystemDns() const
{
    return m_context && m_context->container().read(state::networkSettingProvider).appendSystemDns;
}

bool CoreSettingsViewModel::overrideDns() const
{
    return m_context && m_context->container().read(state::overrideDnsProvider);
}

QStringList CoreSettingsViewModel::userAgentPresets() const { return settings::userAgentPresets(); }

// The order is shared with portTexts() and submitPorts(), and portError() uses its field number as
// an index into this list. A new or moved port has to change in all of them together.
QStringList CoreSettingsViewModel::portLabels() const
{
    return {Messages::text(QStringLiteral("mixedPort")), Messages::text(QStringLiteral("port")),
            Messages::text(QStringLiteral("socksPort")), Messages::text(QStringLiteral("redirPort")),
            Messages::text(QStringLiteral("tproxyPort"))};
}

QVariant CoreSettingsViewModel::value(const QString &path) const
{
    return settings::jsonToVariant(settings::jsonAt(m_state->patch, path));
}

bool CoreSettingsViewModel::setMapValue(const QString &path, const QVariantList &entries)
{
    return m_state->store(m_context, path, settings::entriesToJson(entries));
}

bool CoreSettingsViewModel::setValue(const QString &path, const QVariant &value)
{
    return m_state->store(m_context, path, settings::variantToJson(value));
}

// Puts the value into a copy of the patch and decodes the whole result, so a value that does not
// fit is refused before the provider is touched. True means that the result decoded, not that it
// differed from the stored configuration.
bool CoreSettingsViewModel::State::store(UiContext *context, const QString &path, const Json &value)
{
    if (!context)
        return false;
    const Json next = settings::withJsonAt(patch, path, value);
    PatchClashConfig decoded;
    try {
        decoded = fromJson<PatchClashConfig>(next);
    } catch (const std::exception &e) {
        qCWarning(lcCoreSettingsPage) << "refused" << path << e.what();
        return false;
    }
    // The lambda ignores the configuration it is handed, since decoded already holds every field.
    // An edit therefore builds on the patch as of the last refresh.
    context->container().updateIfChanged(state::patchClashConfigProvider, [&](const PatchClashConfig &) { return decoded; });
    return true;
}

void CoreSettingsViewModel::setTestUrl(const QString &url)
{
    if (!m_context)
        return;
    state::updateAppSettings(m_context->container(), [&](AppSettingProps app) {
        app.testUrl = url;
        return app;
    });
}

void CoreSettingsViewModel::setAppendSystemDns(bool on)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::networkSettingProvider, [on](NetworkProps n) {
        n.appendSystemDns = on;
        return n;
    });
}

void CoreSettingsViewModel::setOverrideDns(bool on)
{
    // set() is used here instead of updateIfChanged(), so the comparison with the stored value is
    // made by hand.
    if (m_context && m_context->container().read(state::overrideDnsProvider) != on)
        m_context->container().set(state::overrideDnsProvider, on);
}

void CoreSettingsViewModel::resetDns()
{
    if (!m_context)
        return;
    // The coroutine outlives this call and the temporary lambda. The pointer is passed as a
    // parameter, which is copied into the coroutine frame; a capture would be gone with the lambda
    // after the first suspension.
    [](QPointer<CoreSettingsViewModel> self) -> QCoro::Task<> {
        auto asking = self->m_context->global().dialogs().showMessageDialog(
            Messages::text(QStringLiteral("reset")), Messages::text(QStringLiteral("resetTip")), true);
        const std::optional<bool> confirmed = co_await std::move(asking);
        // The page may have been closed while the dialog was open, which leaves self null. A
        // dialog that gives no answer yields an empty optional, which also differs from true, so
        // only a clear yes resets.
        if (!self || !self->m_context || confirmed != true)
            co_return;
        self->m_context->container().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            // Only the DNS section is replaced; the override switch lives in its own provider and
            // keeps its state.
            p.dns = Dns{};
            return p;
        });
    }(this);
}

QString CoreSettingsViewModel::keepAliveText() const
{
    // The count goes in as text: a translator's count is a 32-bit number,
    // filled in only when it is not negative, and no bound keeps the stored
    // interval within either.
    const Json interval = settings::jsonAt(m_state->patch, QStringLiteral("keep-alive-interval"));
    // A missing or non-integer interval is shown as 0.
    const QString count = interval.is_number_integer() ? QString::number(interval.get<qint64>()) : QStringLiteral("0");
    return Messages::format(QStringLiteral("secondsCount"), {count});
}

QString CoreSettingsViewModel::keepAliveError(const QString &text) const
{
    return settings::keepAliveError(text, Messages::text(QStringLiteral("interval")));
}

QString CoreSettingsViewModel::testUrlError(const QString &text) const
{
    return ui::urlError(text, Messages::text(QStringLiteral("testUrl")));
}

QString CoreSettingsViewModel::emptyError(const QString &text, const QString &label) const
{
    // Only a text without any characters is refused; one made of spaces passes.
    return text.isEmpty() ? Messages::format(QStringLiteral("emptyTip"), {label}) : QString();
}

bool CoreSettingsViewModel::pageAvailable(const QString &url) const
{
    // QFile wants the ":/" form of a resource path, so the first three characters are dropped:
    // "qrc:/Quorvel/Page.qml" becomes ":/Quorvel/Page.qml". Addresses with another scheme are
    // reported as not available.
    return url.startsWith(u"qrc:/") && QFile::exists(url.mid(3));
}

QStringList CoreSettingsViewModel::portTexts() const
{
    if (!m_context)
        return {};
    const PatchClashConfig &p = m_context->container().read(state::patchClashConfigProvider);
    return {QString::number(p.mixedPort), QString::number(p.port), QString::number(p.socksPort),
            QString::number(p.redirPort), QString::number(p.tproxyPort)};
}

QString CoreSettingsViewModel::portError(int field, const QStringList &texts) const
{
    // The number comes from QML, so it is checked before it is cast to PortField and used as an
    // index.
    if (field < 0 || field >= settings::kPortFieldCount)
        return {};
    return settings::portError(settings::PortField(field), texts, portLabels().at(field));
}

bool CoreSettingsViewModel::submitPorts(const QStringList &texts)
{
    // Nothing is stored unless all five texts are valid, so false leaves the settings as they
    // were.
    const auto ports = settings::validPorts(texts, portLabels());
    if (!m_context || !ports)
        return false;
    // While the proxy runs, a mixed port another program holds is refused
    // here: the core could not take it, and the settings, the saved file and
    // the system proxy keep the port the core listens on. The notice says
    // which port is taken (the start names it the same way).
    const PatchClashConfig &now = m_context->container().read(state::patchClashConfigProvider);
    const qint64 mixed = (*ports)[0];
    // A port already configured as mixed, port or socks may be held by the running core itself,
    // and a check would then report it as taken. With 7891 stored as the socks port, choosing 7891
    // as the mixed port skips the check.
    const bool ours = mixed == now.mixedPort || mixed == now.port || mixed == now.socksPort;
    if (m_context->container().read(state::isStartProvider) && !ours) {
        if (const auto taken = occupiedMixedPort(mixed, now.allowLan)) {
            m_context->global().showTipMessage(msg::portInUse(QString::number(*taken)));
            return true;
        }
    }
    // All five ports go in with one update, so listeners do not see a mix of old and new ones. The
    // indices follow the order of portLabels().
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [&](PatchClashConfig p) {
        p.mixedPort = (*ports)[0];
        p.port = (*ports)[1];
        p.socksPort = (*ports)[2];
        p.redirPort = (*ports)[3];
        p.tproxyPort = (*ports)[4];
        return p;
    });
    return true;
}

void CoreSettingsViewModel::resetPorts()
{
    if (!m_context)
        return;
    [](QPointer<CoreSettingsViewModel> self) -> QCoro::Task<> {
        auto asking = self->m_context->global().dialogs().showMessageDialog(
            Messages::text(QStringLiteral("tip")), Messages::text(QStringLiteral("resetTip")), true);
        const std::optional<bool> confirmed = co_await std::move(asking);
        if (!self || !self->m_context || confirmed != true)
            co_return;
        self->m_context->container().updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig p) {
            p.mixedPort = 7890;
            p.port = p.socksPort = p.redirPort = p.tproxyPort = 0;
            return p;
        });
        // Sent after the update and only on a yes, so a handler that calls portTexts() gets 7890,
        // 0, 0, 0, 0.
        emit self->portsReset();
    }(this);
}

QVariantMap CoreSettingsViewModel::userAgentStart() const
{
    if (!m_context)
        return {};
    // Two stored values decide how the dialog opens: the agent in use, and the last custom text,
    // which is kept even while a preset is in use.
    const auto start = settings::userAgentStart(m_context->container().read(state::patchClashConfigProvider).globalUa,
                                                m_context->container().read(state::appSettingProvider).customUserAgent);
    return {{QStringLiteral("choice"), start.choice}, {QStringLiteral("customText"), start.customText}};
}

// A custom agent is stored twice, as the remembered text and as the agent in use: " Foo/1 "
// becomes "Foo/1" in both. Another choice changes only the agent in use, so the custom text is
// still there when the dialog opens again.
void CoreSettingsViewModel::applyUserAgent(const QString &value, bool isCustom)
{
    if (!m_context)
        return;
    const QString trimmed = value.trimmed();
    if (isCustom) {
        if (trimmed.isEmpty())
            return; // the dialog refuses it; never store an empty custom agent
        state::updateAppSettings(m_context->container(), [&](AppSettingProps app) {
            app.customUserAgent = trimmed;
            return app;
        });
    }
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [&](PatchClashConfig p) {
        // A blank value can get here only when it is not custom; it removes the global agent
        // instead of storing an empty one.
        p.globalUa = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        return p;
    });
}

} // namespace qv
