#pragma once
// The one process-wide object of the application layer: the state container,
// what start-up read from the platform, and the operations several
// subsystems share (safe runs with error display, dialogs, the user agent).

#include "app/state/app_state_providers.h"
#include "app/state/provider_container.h"
#include "model/messages.h"
#include "model/result.h"
#include "model/utils.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// One run of a dialog message in one of the theme's text styles; `link` is
// an address the user is asked about, in the primary colour and underlined.
enum class DialogTextStyle { body, headlineSmall, bodyMedium, link };
struct StyledRun {
    QString text;
    DialogTextStyle style = DialogTextStyle::body;
    bool operator==(const StyledRun &) const = default;
};
struct StyledMessageDialog {
    QString title;
    std::vector<StyledRun> message;
    QString confirmText;
    std::optional<QString> cancelText; // none: no cancel button
    // False: only the buttons answer; Escape and a press beside the dialog
    // leave it open.
    bool dismissible = true;
};

// The dialogs; the interface shell implements them, tests answer them.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    // A short, self-dismissing message in the common message list.
    virtual void showTipMessage(const QString &text) = 0;
    // The same for a text the log already holds (a core error, a failed
    // operation), so one event stays one log line.
    virtual void showLoggedTipMessage(const QString &text) { showTipMessage(text); }
    // A logged text that nobody asked for (a core error): it waits behind the
    // user's own tips and a burst of it shows once.
    virtual void showBackgroundTipMessage(const QString &text) { showLoggedTipMessage(text); }
    // Confirm answers true, cancel false, dismissing none.
    virtual QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool cancelButton) = 0;
    virtual QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList options, QString current) = 0;
    // The same under a title of the caller's; presenters without titles
    // show the plain options dialog.
    virtual QCoro::Task<std::optional<QString>> showTitledOptionsDialog(QString title, QStringList options,
                                                                        QString current)
    {
        (void)title;
        return showOptionsDialog(std::move(options), std::move(current));
    }
    // A message dialog whose message is made of styled runs and whose buttons
    // carry the caller's texts. Presenters without styling show the plain
    // text with their own buttons.
    virtual QCoro::Task<std::optional<bool>> showStyledMessageDialog(StyledMessageDialog dialog)
    {
        QString text;
        for (const auto &run : dialog.message)
            text += run.text;
        return showMessageDialog(dialog.title, text, dialog.cancelText.has_value());
    }
    // A question whose confirm button reads `confirmText` (an external link's
    // "Go"), beside Cancel.
    QCoro::Task<std::optional<bool>> showQuestion(QString title, QString message, QString confirmText)
    {
        StyledMessageDialog dialog;
        dialog.title = std::move(title);
        dialog.message = {StyledRun{std::move(message)}};
        dialog.confirmText = std::move(confirmText);
        dialog.cancelText = Messages::text(QStringLiteral("cancel"));
        return showStyledMessageDialog(std::move(dialog));
    }
};

// Stands in until the shell exists: tips go to the log, dialogs answer none.
class LoggingDialogPresenter : public DialogPresenter {
public:
    void showTipMessage(const QString &text) override;
    void showLoggedTipMessage(const QString &) override {}
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool cancelButton) override;
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList options, QString current) override;
};

// The interface shell's root navigator: the home page with pages and dialogs
// pushed over it. Actions that take the user somewhere else close those first.
class Navigator {
public:
    virtual ~Navigator() = default;
    [[nodiscard]] virtual bool canPop() const = 0;
    // Pops routes until the first one is on top.
    virtual void popToFirst() = 0;
    // Whether what is open over the pages lets the window go (the program
    // exits): each guard asked, newest first; one that refuses has asked
    // its question and keeps the window.
    [[nodiscard]] virtual bool mayLeave() { return true; }
};

struct SafeRunOptions {
    std::function<void()> onStart;
    std::function<void()> onEnd;
    std::optional<QString> title;
    bool silent = true;

    // A failure shown in the message dialog titled "Tip", not a passing tip.
    [[nodiscard]] static SafeRunOptions tipDialog()
    {
        SafeRunOptions options;
        options.silent = false;
        return options;
    }
};

class GlobalState {
public:
    static GlobalState &instance();
    GlobalState();
    ~GlobalState();

    // Creates the container with the start-up overrides (application state
    // first, then the settings).
    state::Container &initApp(qint64 osMajorVersion, const Config &loadedConfig,
                              std::optional<Brightness> brightness = std::nullopt);
    [[nodiscard]] state::Container &container();
    [[nodiscard]] bool hasContainer() const { return bool(m_container); }

    void setDialogs(std::shared_ptr<DialogPresenter> dialogs) { m_dialogs = std::move(dialogs); }
    [[nodiscard]] DialogPresenter &dialogs() { return *m_dialogs; }
    [[nodiscard]] state::LoadingFlags &loadingFlags();
    // Installed by the interface shell once its navigator exists; none before.
    void setNavigator(std::shared_ptr<Navigator> navigator) { m_navigator = std::move(navigator); }
    [[nodiscard]] Navigator *navigator() const { return m_navigator.get(); }

    // Runs a user-started action; a failure is logged and shown, never thrown.
    template <class T>
    QCoro::Task<std::optional<T>> safeRun(std::function<QCoro::Task<T>()> action, SafeRunOptions options = {});
    QCoro::Task<bool> safeRunVoid(std::function<QCoro::Task<>()> action, SafeRunOptions options = {});
    template <class T>
    QCoro::Task<std::optional<T>> safeRunWithLoading(std::function<QCoro::Task<T>()> action,
                                                     std::optional<LoadingTag> tag,
                                                     std::optional<QString> title = std::nullopt, bool silent = false);
    void showTipMessage(const QString &text) { m_dialogs->showTipMessage(text); }
    void showLoggedTipMessage(const QString &text) { m_dialogs->showLoggedTipMessage(text); }
    void showBackgroundTipMessage(const QString &text) { m_dialogs->showBackgroundTipMessage(text); }
    // Opens a message dialog (titled "Tip" when `title` is empty) without
    // waiting for it to close.
    void openMessageDialog(const QString &title, const QString &text);
    // Shows a failed result the way a safe run shows a failure (logged, then
    // a tip, or a dialog under `options.title` when not silent); answers
    // whether the result was a success. Only the top of a user's operation
    // calls it (docs/architecture.md, "Failures").
    template <class T>
    bool showResult(const Result<T> &result, const SafeRunOptions &options = {})
    {
        if (result.isSuccess())
            return true;
        reportFailure(options, result.message, failureTrace(result.failure()));
        return false;
    }
    // A safe run of an action that answers a Result: a thrown fault becomes a
    // failed result, and either kind of failure is shown as by showResult.
    template <class T>
    QCoro::Task<Result<T>> safeRunResult(std::function<QCoro::Task<Result<T>>()> action, SafeRunOptions options = {});

    // The stored core settings' global user agent, else the client's own.
    [[nodiscard]] QString userAgent();
    void toPage(PageLabel label);


    // This build's application version.
    QString packageVersion;
    // Set once during start-up.
    std::optional<QString> coreBuildIdentity;
    double textScale = 1.0;
    bool showPreReleaseBanner = true;
    bool initStatusPending = true;
    std::optional<QString> lastConfigDigest;
    // The desktop's palette read at start (roles to ARGB colours); empty when
    // the platform gave none.
    QVariantMap corePalette;

    [[nodiscard]] bool appInitDone() const { return m_appInitDone; }
    // Once set, the application logger's lines also go to the logs provider.
    void setAppInitDone(bool done);

private:
    // Logs "<title> ===> <error>, <trace>", then shows the error.
    void reportFailure(const SafeRunOptions &options, const QString &error, const QString &trace);

    std::unique_ptr<state::Container> m_container;
    std::unique_ptr<state::LoadingFlags> m_loading;
    std::shared_ptr<DialogPresenter> m_dialogs = std::make_shared<LoggingDialogPresenter>();
    std::shared_ptr<Navigator> m_navigator;
    bool m_appInitDone = false;
};


template <class T>
QCoro::Task<std::optional<T>> GlobalState::safeRun(std::function<QCoro::Task<T>()> action, SafeRunOptions options)
{
    if (options.onStart)
        options.onStart();
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        auto task = action();
        result = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reportFailure(options, errorText(failure), failureTrace(failure));
    if (options.onEnd)
        options.onEnd();
    co_return result;
}

template <class T>
QCoro::Task<Result<T>> GlobalState::safeRunResult(std::function<QCoro::Task<Result<T>>()> action,
                                                  SafeRunOptions options)
{
    if (options.onStart)
        options.onStart();
    Result<T> result;
    QString trace; // a thrown fault's; a returned failure's is its result's
    try {
        auto task = action();
        result = co_await std::move(task);
    } catch (...) {
        result = Result<T>::error(std::current_exception());
        trace = failureTrace(std::current_exception());
    }
    if (!result.isSuccess())
        reportFailure(options, result.message, trace.isEmpty() ? failureTrace(result.failure()) : trace);
    if (options.onEnd)
        options.onEnd();
    co_return result;
}

template <class T>
QCoro::Task<std::optional<T>> GlobalState::safeRunWithLoading(std::function<QCoro::Task<T>()> action,
                                                              std::optional<LoadingTag> tag,
                                                              std::optional<QString> title, bool silent)
{
    SafeRunOptions options;
    options.title = std::move(title);
    options.silent = silent;
    if (tag) {
        const LoadingTag t = *tag;
        options.onStart = [this, t] { loadingFlags().start(t); };
        options.onEnd = [this, t] { loadingFlags().stop(t); };
    }
    auto run = safeRun<T>(std::move(action), std::move(options));
    co_return co_await std::move(run);
}

} // namespace qv
