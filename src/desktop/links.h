#pragma once
// Links in and out of the application.
//
// Incoming: a link "quorvel://install-config?url=<profile URL>" (from the
// browser through the desktop's scheme handler, or from a second start of
// the program) hands a profile URL to the application. The link stream keeps
// links that arrive before anybody listens (the program may be started by
// the link itself) and gives them to the first listener.
//
// Outgoing: `openExternalLink` asks the user first and only then opens the
// link in the default browser.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

inline constexpr auto kLinkScheme = "quorvel";
inline constexpr auto kInstallConfigHost = "install-config";

// The decoded "url" parameter of an install-config link of our scheme, when
// it is an absolute http or https URL with a host; none for every other link.
[[nodiscard]] std::optional<QString> installConfigUrl(const QString &link);
// The link as the log shows it: the profile address of an install link, and
// any other link, without query, fragment or credentials, which carry a
// subscription's token.
[[nodiscard]] QString linkForLog(const QString &link);

class IncomingLinks : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString &profileUrl)>;

    static IncomingLinks &instance();

    // The platform side: a link handed to the application.
    void deliver(const QString &link);

    // Replaces any earlier subscription; links kept from before are handled
    // now. Only install-config links reach `handler`; every link is logged.
    void initIncomingLinksListen(Handler handler);
    void cancelIncomingLinksListen();
    [[nodiscard]] bool isListening() const { return bool(m_handler); }

signals:
    void linkReceived(const QString &link);

private:
    void handle(const QString &link);

    Handler m_handler;
    std::vector<QString> m_pending;
};

// Opens the URL in the user's browser through the desktop's opener
// (xdg-open found on the search path, the URL its one argument) and yields
// whether the opener ended with success; the window is not held up while it
// runs. An opener that cannot start, fails, or finds no browser yields false.
// Without xdg-open the toolkit's own opener is asked.
QCoro::Task<bool> openInBrowser(QUrl url);

// Asks `confirm` (the "External link" dialog, the URL as its message) and,
// when it answers true, parses the text and hands it to `opener`
// (`openInBrowser` when none is given). Nothing is parsed or opened after a
// refusal. A text that is not a valid URL fails with AppError "invalid_url"
// once confirmed. Yields whether the link was opened.
QCoro::Task<bool> openExternalLink(QString url, std::function<QCoro::Task<bool>(QString)> confirm,
                                   std::function<bool(const QUrl &)> opener = {});

} // namespace qv
