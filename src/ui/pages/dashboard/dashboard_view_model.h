#pragma once
// The dashboard's view model: the cards in the user's order and the grid's
// geometry, edit mode and its saving, the core status and restart, the start
// button, and what the cards show and change (speed, traffic, outbound mode,
// the switches, detection, local address, the current node).

#include "model/result.h"
#include "model/timer_source.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <tuple>

namespace QCoro {
template <typename T>
class Task;
}

namespace qv {
class CoreFacade;
class UiContext;

class DashboardViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // [{name, columns, rows}] of the cards shown, in the stored order.
    Q_PROPERTY(QVariantList widgets READ widgets NOTIFY widgetsChanged)
    Q_PROPERTY(QVariantList addableWidgets READ addableWidgets NOTIFY widgetsChanged)
    Q_PROPERTY(bool isEdit READ isEdit WRITE setEdit NOTIFY editChanged)
    // False while the window that shows the page is hidden (to the tray) or
    // minimised: the run time, the speed and the totals, which change every
    // second, are then not followed, and catch up when it shows again.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(QString coreStatus READ coreStatus NOTIFY stateChanged)
    // "connecting" while the core is really being reached: a first start
    // holds the status at "connecting" behind the disclaimer, where nothing
    // moves until the user answers.
    Q_PROPERTY(bool coreConnecting READ coreConnecting NOTIFY stateChanged)
    Q_PROPERTY(bool hasProfiles READ hasProfiles NOTIFY stateChanged)
    Q_PROPERTY(bool isStart READ isStart NOTIFY startChanged)
    Q_PROPERTY(bool isSwitching READ isSwitching NOTIFY startChanged)
    // "suspended", "connect" or "runtime".
    Q_PROPERTY(QString startLabel READ startLabel NOTIFY startChanged)
    Q_PROPERTY(QString runTimeText READ runTimeText NOTIFY runTimeChanged)
    // Each notified only when its value changed: a sample a second arrives
    // whether or not anything flows, and every notice redraws a chart.
    Q_PROPERTY(QString speedText READ speedText NOTIFY speedChanged)
    Q_PROPERTY(QVariantList speedPoints READ speedPoints NOTIFY speedChanged)
    Q_PROPERTY(double totalUp READ totalUp NOTIFY totalsChanged)
    Q_PROPERTY(double totalDown READ totalDown NOTIFY totalsChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY stateChanged)
    Q_PROPERTY(bool tunEnable READ tunEnable NOTIFY stateChanged)
    Q_PROPERTY(bool systemProxy READ systemProxy NOTIFY stateChanged)
    Q_PROPERTY(bool detectionLoading READ detectionLoading NOTIFY stateChanged)
    // Whether the loading mark turns: while the address is loading, except
    // behind the first start's disclaimer, where the window waits for the
    // user and draws nothing that moves.
    Q_PROPERTY(bool detectionTurning READ detectionTurning NOTIFY stateChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY stateChanged)
    Q_PROPERTY(QString flag READ flag NOTIFY stateChanged)
    // None (undefined) while unknown, "" without a network.
    Q_PROPERTY(QVariant localIp READ localIp NOTIFY stateChanged)
    Q_PROPERTY(QString currentNode READ currentNode NOTIFY stateChanged)

public:
    explicit DashboardViewModel(QObject *parent = nullptr);
    ~DashboardViewModel() override;

    // How the start button switches the proxy (tests hand in their own);
    // by default the runtime's set-up action.
    using SetRunning = std::function<QCoro::Task<Result<void>>(bool start, bool afterRestart)>;
    // How the restart flow restarts the core (by default the runtime's).
    using RestartCore = std::function<QCoro::Task<Result<void>>()>;
    void attach(UiContext *context, SetRunning setRunning = {}, RestartCore restartCore = {});
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] QVariantList widgets() const { return m_widgets; }
    [[nodiscard]] QVariantList addableWidgets() const { return m_addable; }
    [[nodiscard]] bool isEdit() const { return m_isEdit; }
    void setEdit(bool edit);
    [[nodiscard]] bool shown() const { return m_shown; }
    void setShown(bool shown);
    [[nodiscard]] QString coreStatus() const { return m_coreStatus; }
    [[nodiscard]] bool coreConnecting() const { return m_coreConnecting; }
    [[nodiscard]] bool hasProfiles() const { return m_hasProfiles; }
    [[nodiscard]] bool isStart() const { return m_isStart; }
    [[nodiscard]] bool isSwitching() const { return m_isSwitching; }
    [[nodiscard]] QString startLabel() const;
    [[nodiscard]] QString runTimeText() const { return m_runTimeText; }
    [[nodiscard]] QString speedText() const { return m_speedText; }
    [[nodiscard]] QVariantList speedPoints() const { return m_speedPoints; }
    [[nodiscard]] double totalUp() const { return m_totalUp; }
    [[nodiscard]] double totalDown() const { return m_totalDown; }
    [[nodiscard]] QString mode() const { return m_mode; }
    [[nodiscard]] bool tunEnable() const { return m_tun; }
    [[nodiscard]] bool systemProxy() const { return m_systemProxy; }
    [[nodiscard]] bool detectionLoading() const { return m_detectionLoading; }
    [[nodiscard]] bool detectionTurning() const { return m_detectionTurning; }
    [[nodiscard]] QString ip() const { return m_ip; }
    [[nodiscard]] QString flag() const { return m_flag; }
    [[nodiscard]] QVariant localIp() const { return m_localIp; }
    [[nodiscard]] QString currentNode() const { return m_currentNode; }

    // Stores the edited list of card names; an empty list stores nothing.
    Q_INVOKABLE bool saveWidgets(const QStringList &names);
    // Appends `name` to the edit's working list (the cards as the user has
    // left them, maybe none) and stores that.
    Q_INVOKABLE bool addWidget(QStringList working, const QString &name);
    // Starts or stops the proxy; a press while switching does nothing.
    Q_INVOKABLE void toggleStart();
    // Asks, then restarts the core (nothing while it is connecting).
    Q_INVOKABLE void restartCore();
    Q_INVOKABLE void setMode(const QString &mode);
    Q_INVOKABLE void setTun(bool enable);
    Q_INVOKABLE void setSystemProxy(bool enable);
    Q_INVOKABLE void openCurrentNode();
    Q_INVOKABLE void showDetectionTip();

    // Geometry and painting helpers for the cards.
    // The grid's columns for the width the page has now. Not from the
    // stored content width: that follows the window a frame late and would
    // lay the grid out twice, once for a width it no longer has.
    Q_INVOKABLE int columnsFor(double contentWidth) const;
    Q_INVOKABLE double spacingFor(double textScale) const;
    Q_INVOKABLE double getWidgetHeight(int rows, double textScale) const;
    Q_INVOKABLE QVariantMap chartPaths(const QVariantList &points, double width, double height) const;
    Q_INVOKABLE QVariantMap donut(const QVariantList &values, double width, double height, double textScale) const;
    Q_INVOKABLE double donutStep(double from, double to, double t) const;
    Q_INVOKABLE QVariantMap trafficShow(double bytes) const;

signals:
    void widgetsChanged();
    void editChanged();
    void stateChanged();
    void startChanged();
    void runTimeChanged();
    void shownChanged();
    void speedChanged();
    void totalsChanged();

private:
    void readWidgets();
    void readTexts();
    void readState();
    void readStart();
    void readTraffic();
    QCoro::Task<void> press();
    QCoro::Task<void> askRestart();

    struct State;
    std::unique_ptr<State> m_state;
    QPointer<UiContext> m_context;
    QVariantList m_widgets;
    QVariantList m_addable;
    bool m_isEdit = false;
    bool m_shown = true;
    QString m_coreStatus;
    bool m_coreConnecting = false;
    bool m_disclaimerAccepted = false;
    bool m_hasProfiles = false;
    bool m_isStart = false;
    bool m_isSwitching = false;
    bool m_suspended = false;
    // What the start button last showed: started, suspended, switching, label.
    std::tuple<bool, bool, bool, QString> m_shownStart;
    QString m_runTimeText = QStringLiteral("00:00:00");
    QString m_speedText;
    QVariantList m_speedPoints;
    double m_totalUp = 0;
    double m_totalDown = 0;
    QString m_mode;
    bool m_tun = false;
    bool m_systemProxy = false;
    bool m_detectionLoading = false;
    bool m_detectionTurning = false;
    QString m_ip;
    QString m_flag;
    QVariant m_localIp;
    QString m_currentNode;
    bool m_groupsKnown = false;
};

// The memory card's measurement: every 2 s after the last one ended, the
// process's resident memory plus the core's when it is connected; stops when
// the card goes away. The last value is kept for the next card of the run.
class MemoryCardModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)
    Q_PROPERTY(QString unit READ unit NOTIFY valueChanged)
public:
    explicit MemoryCardModel(QObject *parent = nullptr);
    ~MemoryCardModel() override;
    void attach(UiContext *context);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] QString value() const;
    [[nodiscard]] QString unit() const;
    [[nodiscard]] static qint64 lastBytes();
    [[nodiscard]] int measurements() const { return m_measurements; }

    Q_INVOKABLE void forceGc();

signals:
    void valueChanged();

private:
    QCoro::Task<void> measure();
    [[nodiscard]] CoreFacade *facade() const;
    void schedule();

    QPointer<UiContext> m_context;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<TimerSource::Timer> m_timer;
    int m_measurements = 0;
};

} // namespace qv
