#pragma once
// The client side of the privileged helper that TUN mode needs: its status,
// its registration (with the user's approval in System Settings when the
// system asks for it) and the one-step `authorizeCore` used before TUN is
// switched on. Every outcome other than "enabled" becomes one of four
// user-facing messages, with the plug-in's error details appended where
// support needs them.

#include "model/enums.h"
#include "platform/channels.h"
#include "platform/helper_client.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace qv {

class DesktopCoreTransport;

// A registration that did not end with a usable helper; `what()` is the
// text to show.
class HelperRegistrationError : public std::runtime_error {
public:
    HelperRegistrationError(QString key, QString text, QString cause = {})
        : std::runtime_error(text.toStdString()), m_key(std::move(key)), m_text(std::move(text)),
          m_cause(std::move(cause))
    {
    }
    // The message key ("macosTunServiceUnavailable", ...).
    [[nodiscard]] const QString &key() const { return m_key; }
    [[nodiscard]] const QString &text() const { return m_text; }
    // What the registration gave as its cause: the plug-in's own text (the
    // installer's output, a build without the helper) or the status it
    // answered; empty when it gave none (no plug-in, no answer in time).
    [[nodiscard]] const QString &cause() const { return m_cause; }
    // The message with its cause on the next line: what the user sends to
    // support.
    [[nodiscard]] QString fullText() const { return m_cause.isEmpty() ? m_text : m_text + u'\n' + m_cause; }
    // The helper was installed and started, yet cannot serve this client
    // (a client run as root): the registration did its part.
    [[nodiscard]] bool installed() const { return m_installed; }
    HelperRegistrationError &markInstalled()
    {
        m_installed = true;
        return *this;
    }

private:
    QString m_key;
    QString m_text;
    QString m_cause;
    bool m_installed = false;
};

// Installing or removing the helper: longer than the plug-in lets the
// installer wait for the administrator's password, so the plug-in's own
// answer (done, failed or stopped) always comes first.
inline constexpr std::chrono::milliseconds kHelperRegistrationLimit = kHelperInstallLimit + std::chrono::seconds(10);
// A status query or the approval pane that does not answer in this time
// counts as "unavailable": nothing on the set-up path waits without end.
inline constexpr std::chrono::milliseconds kHelperStatusLimit = std::chrono::seconds(10);

class TunHelperClient {
public:
    explicit TunHelperClient(ChannelRegistry &registry = ChannelRegistry::instance(),
                             std::chrono::milliseconds actionLimit = kHelperRegistrationLimit)
        : m_registry(registry), m_actionLimit(actionLimit)
    {
    }

    // "enabled", "requires_approval", "unavailable" (also for no answer), ...
    // A failed call reaches the caller.
    QCoro::Task<QString> tunStatus();
    // Returns only when the helper is enabled; otherwise fails with
    // HelperRegistrationError. Run as root, the plug-in installs the helper
    // and then answers that it does not serve this client: that failure is
    // marked installed().
    QCoro::Task<> registerHelper();
    // none: nothing to register (the helper is enabled, or sound and held by
    // another user's program); success: it was registered now. A client
    // that runs as root is told that the helper does not serve it
    // (HelperRegistrationError), and nothing is installed.
    QCoro::Task<AuthorizeCode> authorizeCore();
    // Removes the helper (the TUN service page); false: nothing was
    // installed, so nothing was removed. Fails with HelperRegistrationError,
    // a late answer with "Timeout" as its cause.
    QCoro::Task<bool> unregisterHelper();

private:
    QCoro::Task<QVariant> invokeLimited(QString method);

    ChannelRegistry &m_registry;
    std::chrono::milliseconds m_actionLimit;
};

// The message key for a status under which a sound helper cannot be used by
// this client, and which no registration changes: another user's program
// holds its core, or the client runs as root. None for any other status.
[[nodiscard]] std::optional<QString> unusableStatusKey(const QString &status);

// "code; Domain:1; Underlying:2; status:0->2" from a plug-in error.
[[nodiscard]] QString helperErrorDetails(const ChannelError &error);

// Appended to "QuorvelCore" to name the core executable.
[[nodiscard]] QString coreExecutableSuffix();

} // namespace qv
