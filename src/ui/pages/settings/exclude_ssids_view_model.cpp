/*
 * Backs the page of excluded Wi-Fi names and the location permission that goes with it. The list
 * and the permission status live in providers, while the selection is kept in this object. Changes
 * in either provider are passed on as changed through the listeners set up in attach(); changes to
 * the selection emit it directly. List edits run through helpers that return a new list, and
 * authorize() asks for the permission in a coroutine and writes the answer back to its provider.
 */
#include "ui/pages/settings/exclude_ssids_view_model.h"

#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "desktop/watchers.h"
#include "model/messages.h"
#include "platform/channels.h"
#include "ui/controls/context.h"
#include "ui/pages/settings/ssid_logic.h"

#include <QPointer>
#include <QSet>

namespace qv {

struct ExcludeSsidsViewModel::State {
    std::vector<state::Subscription> subscriptions;
    QSet<QString> selected; // lives as long as the view
    PermissionRequest request;
};

ExcludeSsidsViewModel::ExcludeSsidsViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}

ExcludeSsidsViewModel::~ExcludeSsidsViewModel() = default;

void ExcludeSsidsViewModel::classBegin() { attach(UiContext::of(this)); }

void ExcludeSsidsViewModel::attach(UiContext *context, PermissionRequest request)
{
    m_context = context;
    m_state->subscriptions.clear();
    m_state->request = std::move(request);
    // The fallback is set before the context is checked, so the request can be called after any
    // attach().
    if (!m_state->request)
        m_state->request = [] { return requestPermission(&ChannelRegistry::instance()); };
    if (!context)
        return;
    auto &c = context->container();
    m_state->subscriptions.push_back(c.listen(state::excludeSSIDsProvider, [this](const auto &) { emit changed(); }));
    m_state->subscriptions.push_back(c.listen(state::locationPermissionsProvider, [this](const auto &) { emit changed(); }));
    emit changed();
}

QStringList ExcludeSsidsViewModel::ssids() const
{
    if (!m_context)
        return {};
    const auto &list = m_context->container().read(state::excludeSSIDsProvider);
    return QStringList(list.begin(), list.end());
}

// Walks the list and not the set, so the result follows the list's order and leaves out names that
// are no longer in it. With a, b, c listed and c, a, x selected, it gives a, c.
QStringList ExcludeSsidsViewModel::selected() const
{
    QStringList out;
    for (const QString &s : ssids())
        if (m_state->selected.contains(s))
            out << s;
    return out;
}

bool ExcludeSsidsViewModel::granted() const
{
    return m_context && m_context->container().read(state::locationPermissionsProvider) == NetLabelPermission::granted;
}

QString ExcludeSsidsViewModel::ssidError(const QString &text, const QString &editing) const
{
    if (!m_context)
        return {};
    return settings::ssidError(text, m_context->container().read(state::excludeSSIDsProvider),
                               editing.isEmpty() ? std::nullopt : std::optional<QString>(editing));
}

void ExcludeSsidsViewModel::store(const QString &editing, const QString &text)
{
    // Checks again what the dialog can show through ssidError(), so a refused text is dropped
    // without a change. An unchanged text ends here too, as does an empty text for an added name,
    // because editing is then empty as well.
    if (!m_context || text == editing || !ssidError(text, editing).isEmpty())
        return;
    const std::optional<QString> old = editing.isEmpty() ? std::nullopt : std::optional<QString>(editing);
    m_context->container().updateIfChanged(state::excludeSSIDsProvider, [&](const std::vector<QString> &list) {
        return settings::storeSsid(list, old, text);
    });
}

void ExcludeSsidsViewModel::move(int from, int to)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::excludeSSIDsProvider, [&](std::vector<QString> list) {
        return settings::moveSsid(std::move(list), from, to);
    });
}

void ExcludeSsidsViewModel::toggleSelected(const QString &ssid)
{
    // remove() tells whether the name was there, so one call both tests and unselects; only a name
    // that was absent is inserted.
    if (!m_state->selected.remove(ssid))
        m_state->selected.insert(ssid);
    emit changed();
}

void ExcludeSsidsViewModel::selectAll()
{
    if (!m_context)
        return;
    m_state->selected = settings::toggleSelectAll(m_context->container().read(state::excludeSSIDsProvider), m_state->selected);
    emit changed();
}

void ExcludeSsidsViewModel::deleteSelected()
{
    if (!m_context)
        return;
    // The lambda works on a copy, so a handler that changes the selection during the update cannot
    // alter what is being removed.
    const QSet<QString> selected = m_state->selected;
    m_context->container().updateIfChanged(state::excludeSSIDsProvider, [&](const std::vector<QString> &list) {
        return settings::withoutSelected(list, selected);
    });
    m_state->selected.clear();
    emit changed();
}

bool ExcludeSsidsViewModel::back()
{
    // Asks the filtered selection, not the raw set. With one listed name selected, the first call
    // clears it and returns false, and the next returns true.
    if (selected().isEmpty()) {
        m_state->selected.clear(); // SSIDs removed meanwhile are no selection
        return true;
    }
    m_state->selected.clear();
    emit changed();
    return false;
}

void ExcludeSsidsViewModel::authorize()
{
    if (!m_context)
        return;
    const NetLabelPermission status = m_context->container().read(state::locationPermissionsProvider);
    if (status == NetLabelPermission::granted)
        return;
    // The status is passed in by value, as read before the coroutine starts, and the QPointer
    // shows after a wait whether the view model still exists.
    [](QPointer<ExcludeSsidsViewModel> self, NetLabelPermission status) -> QCoro::Task<> {
        DialogPresenter &dialogs = self->m_context->global().dialogs();
        const QString title = Messages::text(QStringLiteral("locationPermissionRequired"));
        // After a permanent denial no new request is made; the user only gets the guide text.
        if (status == NetLabelPermission::permanentlyDenied) {
            auto telling = dialogs.showMessageDialog(
                title, Messages::format(QStringLiteral("locationPermissionGuide"), {QStringLiteral("Quorvel")}), false);
            co_await std::move(telling);
            co_return;
        }
        auto requesting = self->m_state->request();
        const NetLabelPermission answer = co_await std::move(requesting);
        // The permission prompt can outlast the page, so both the object and its context are
        // checked before the answer is stored.
        if (!self || !self->m_context)
            co_return;
        // Stored whatever the answer is; the listener on this provider then makes QML read granted
        // again.
        self->m_context->container().set(state::locationPermissionsProvider, answer);
        // A grant or a plain denial needs no further message.
        if (answer != NetLabelPermission::permanentlyDenied)
            co_return;
        auto telling = self->m_context->global().dialogs().showQuestion(
            title, Messages::text(QStringLiteral("locationPermissionDeniedMessage")), Messages::text(QStringLiteral("go")));
        co_await std::move(telling);
    }(this, status);
}

} // namespace qv
