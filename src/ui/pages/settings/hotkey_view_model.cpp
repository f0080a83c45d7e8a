/*
 * Drives the hotkey page between the stored shortcut list and the recorder. attach subscribes to
 * the list, and items renders it afresh on each read. A recording lives in State::edited:
 * beginRecording fills it from the stored entry, recordKey rewrites it, and confirm or remove
 * empties it and writes the list back through the container. Calls that arrive with no recording
 * open leave the list alone.
 */
#include "ui/pages/settings/hotkey_view_model.h"

#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "model/enum_traits.h"
#include "model/messages.h"
#include "ui/controls/context.h"
#include "ui/pages/settings/hotkey_logic.h"

namespace qv {

struct HotkeyViewModel::State {
    std::vector<state::Subscription> subscriptions;
    // Set exactly while a recording is open; its action says which binding confirm and remove will
    // change.
    std::optional<HotKeyAction> edited;
    // Physical keys down while recording (Caps Lock and Fn have no Qt flag).
    std::vector<qint64> heldKeys;
};

HotkeyViewModel::HotkeyViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
HotkeyViewModel::~HotkeyViewModel() = default;

void HotkeyViewModel::classBegin() { attach(UiContext::of(this)); }

void HotkeyViewModel::attach(UiContext *context)
{
    m_context = context;
    // Emptied before the null check, so detaching drops the old listener and attaching again does
    // not keep two.
    m_state->subscriptions.clear();
    if (!context)
        return;
    m_state->subscriptions.push_back(
        context->container().listen(state::hotKeyActionsProvider, [this](const auto &) { emit changed(); }));
    emit changed();
}

QVariantList HotkeyViewModel::items() const
{
    if (!m_context)
        return {};
    const auto &list = m_context->container().read(state::hotKeyActionsProvider);
    QVariantList out;
    for (const HotAction action : enumValues<HotAction>()) {
        const HotKeyAction entry = settings::hotKeyFor(list, action);
        const QString text = settings::hotkeyText(entry);
        out << QVariantMap{{QStringLiteral("action"), enumName(action)},
                           {QStringLiteral("title"), Messages::text(QStringLiteral("action_") + enumName(action))},
                           {QStringLiteral("subtitle"), text.isEmpty() ? Messages::text(QStringLiteral("noHotKey")) : text}};
    }
    return out;
}

QString HotkeyViewModel::recordingTitle() const
{
    return m_state->edited ? Messages::text(QStringLiteral("action_") + enumName(m_state->edited->action)) : QString();
}

QStringList HotkeyViewModel::recordedCaps() const
{
    return m_state->edited ? settings::hotkeyCaps(*m_state->edited) : QStringList();
}

void HotkeyViewModel::beginRecording(const QString &action)
{
    const auto value = tryEnumFromName<HotAction>(action);
    if (!m_context || !value)
        return;
    // A key whose release was not reported during an earlier recording must not count as held in
    // this one.
    m_state->heldKeys.clear();
    m_state->edited = settings::hotKeyFor(m_context->container().read(state::hotKeyActionsProvider), *value);
    emit recordingChanged();
}

void HotkeyViewModel::recordKey(int qtKey, int modifiers, quint32 nativeScanCode)
{
    if (!m_state->edited)
        return;
    const qint64 key = settings::physicalKeyOfEvent(qtKey, nativeScanCode);
    m_state->edited = settings::recordKeyEvent(*m_state->edited, key, Qt::KeyboardModifiers::fromInt(modifiers),
                                               m_state->heldKeys);
    // Auto-repeat sends the same press again, so the key is added only once. It is passed to
    // recordKeyEvent as held from the next event on.
    if (std::find(m_state->heldKeys.begin(), m_state->heldKeys.end(), key) == m_state->heldKeys.end())
        m_state->heldKeys.push_back(key);
    emit recordingChanged();
}

void HotkeyViewModel::releaseKey(int qtKey, quint32 nativeScanCode)
{
    const qint64 key = settings::physicalKeyOfEvent(qtKey, nativeScanCode);
    // Leaves edited untouched, so the recorded shortcut stays on display after the keys are let
    // go. No signal is needed, as no property reads heldKeys.
    std::erase(m_state->heldKeys, key);
}

void HotkeyViewModel::confirm()
{
    if (!m_context || !m_state->edited)
        return;
    // Copied before the reset, which destroys the original. The recording is closed before the
    // check, so a refused shortcut ends it too and the list keeps its old entry.
    const HotKeyAction edited = *m_state->edited;
    m_state->edited.reset();
    emit recordingChanged();
    auto &c = m_context->container();
    const auto stored = settings::storeHotKey(c.read(state::hotKeyActionsProvider), edited);
    if (!stored.isSuccess()) {
        auto telling = m_context->global().dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")),
                                                                       stored.message, false);
        Q_UNUSED(telling);
        return;
    }
    c.updateIfChanged(state::hotKeyActionsProvider, [&](const auto &) { return *stored.data; });
}

void HotkeyViewModel::remove()
{
    if (!m_context || !m_state->edited)
        return;
    // Taken out before the reset, since the action is stored inside edited.
    const HotAction action = m_state->edited->action;
    m_state->edited.reset();
    emit recordingChanged();
    m_context->container().updateIfChanged(state::hotKeyActionsProvider, [action](std::vector<HotKeyAction> list) {
        return settings::removeHotKey(std::move(list), action);
    });
}

} // namespace qv
