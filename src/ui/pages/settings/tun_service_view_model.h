#pragma once
// The virtual network adapter service page: the helper's state, and the
// actions that install or repair it, open the approval settings, check it
// again or remove it. Actions run one at a time (busy); the status shown is
// always the answer of a fresh query, and a failed action's text stays as
// the error until the next action starts. Under the status the page shows
// the last action's outcome: its error, unless the status line already says
// the same, or the word that the service was installed, was already
// running (a repair that found it ready), removed or that there was nothing
// to remove (also beside such a refusal when the action did its part: a
// root client's installation). That word goes as soon as
// anything starts, "Check status" included: it told what one action did,
// not the state.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace qv {
class UiContext;

// The message key of the status line: ready, approval required, held by
// another user's program, not serving a client run as root, or needs set-up
// for every other answer (none before the first one included).
[[nodiscard]] QString tunServiceStatusKey(const std::optional<QString> &status);

class TunServiceViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString outcome READ outcome NOTIFY changed)
    Q_PROPERTY(bool outcomeFailed READ outcomeFailed NOTIFY changed)
public:
    // What the page calls out to; each fails by throwing (its what() is the
    // text shown).
    struct Actions {
        std::function<QCoro::Task<QString>()> queryStatus;
        std::function<QCoro::Task<>()> registerHelper;
        std::function<QCoro::Task<>()> openSettings;
        // false: nothing was installed, so nothing was removed.
        std::function<QCoro::Task<bool>()> removeService;
    };

    // What the last action did, when it succeeded.
    // alreadyRunning: a repair that found the service ready.
    enum class Done { nothing, installed, alreadyRunning, removed, nothingToRemove };

    explicit TunServiceViewModel(QObject *parent = nullptr);
    ~TunServiceViewModel() override;
    void classBegin() override;
    void componentComplete() override {}
    // Runs the first status query. `actions` empty: those of the application.
    void attach(UiContext *context, Actions actions = {});

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString status() const { return m_status.value_or(QString()); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString error() const { return m_error.value_or(QString()); }
    // The line under the status, empty for none.
    [[nodiscard]] QString outcome() const;
    // The line is the last action's failure (in the error colour).
    [[nodiscard]] bool outcomeFailed() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void repair();
    Q_INVOKABLE void openSettings();
    // After the user confirmed the removal dialog.
    Q_INVOKABLE void remove();

signals:
    void changed();

private:
    QCoro::Task<> refreshStatus();
    QCoro::Task<> runAction(std::function<QCoro::Task<Done>()> action);
    void start(std::function<QCoro::Task<Done>()> action);

    Actions m_actions;
    bool m_busy = false;
    std::optional<QString> m_status;
    std::optional<QString> m_error;
    Done m_done = Done::nothing;
};

} // namespace qv
