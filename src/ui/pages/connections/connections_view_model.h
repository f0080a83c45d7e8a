#pragma once
// The connections page: the core's open connections fetched again about
// once a second while the page is shown (a fetch starts only after the one
// before has finished), narrowed by the search text and keyword chips,
// with close one and close all.

#include "model/runtime.h"
#include "model/timer_source.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

namespace qv {
class CoreFacade;
class TrackerListModel;
class UiContext;

class ConnectionsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *model READ model CONSTANT)
    // The failure of the last fetch; empty once one succeeds.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Whether the page is seen: the page binds it to its own visibility and
    // its window's. A kept page behind another one, or in a hidden or
    // minimised window, asks the core nothing; it fetches at once when
    // shown again.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    static constexpr std::chrono::milliseconds kInterval{1000};
    static constexpr std::chrono::milliseconds kMaxBackoff{30000};

    explicit ConnectionsViewModel(QObject *parent = nullptr);
    ~ConnectionsViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    // Starts the refresh cycle over the context's core facade (the
    // container's CoreFacade service, else the runtime's core area).
    void attach(UiContext *context);

    [[nodiscard]] QObject *model() const;
    [[nodiscard]] TrackerListModel &list() const { return *m_model; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] bool active() const { return m_active; }
    void setActive(bool active);
    [[nodiscard]] const TrackerInfosState &state() const { return m_state; }
    // Fetches started so far, for tests of the cycle.
    [[nodiscard]] int fetches() const { return m_fetches; }

    Q_INVOKABLE void search(const QString &query);
    Q_INVOKABLE void setKeywords(const QStringList &keywords);
    Q_INVOKABLE void closeConnection(const QString &id);
    Q_INVOKABLE void closeAll();

signals:
    void errorChanged();
    void activeChanged();
    // After each fetch, successful or not.
    void refreshed();

private:
    void setState(TrackerInfosState state);
    void refresh();
    QCoro::Task<> runFetch();
    QCoro::Task<> applyFetched(std::vector<TrackerInfo> list);
    QCoro::Task<> runClose(QString id);

    UiContext *m_context = nullptr;
    QPointer<CoreFacade> m_facade;
    TrackerListModel *m_model;
    TrackerInfosState m_state;
    QString m_error;
    TimerSource *m_timers = nullptr;
    std::unique_ptr<TimerSource::Timer> m_timer;
    bool m_active = true;
    bool m_fetching = false;
    bool m_refreshAgain = false;
    int m_failures = 0;
    int m_fetches = 0;
};

} // namespace qv
