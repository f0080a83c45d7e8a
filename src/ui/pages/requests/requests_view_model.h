#pragma once
// The requests page: the application's request history, newest first,
// following the history at most every 300 ms, with the connections page's
// search and keyword filter.

#include "model/runtime.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class TrackerListModel;
class UiContext;
template <class T>
class HistoryFeed;

class RequestsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Rows newest first.
    Q_PROPERTY(QObject *model READ model CONSTANT)
    Q_PROPERTY(bool autoScrollToEnd READ autoScrollToEnd WRITE setAutoScrollToEnd NOTIFY autoScrollToEndChanged)

public:
    explicit RequestsViewModel(QObject *parent = nullptr);
    ~RequestsViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    [[nodiscard]] QObject *model() const;
    [[nodiscard]] TrackerListModel &list() const { return *m_model; }
    [[nodiscard]] bool autoScrollToEnd() const { return m_state.autoScrollToEnd; }
    void setAutoScrollToEnd(bool on);
    // How often the shown history changed, for tests of the throttle.
    [[nodiscard]] int updates() const { return m_updates; }

    Q_INVOKABLE void search(const QString &query);
    Q_INVOKABLE void setKeywords(const QStringList &keywords);
    Q_INVOKABLE void toggleAutoScroll() { setAutoScrollToEnd(!autoScrollToEnd()); }

signals:
    void autoScrollToEndChanged();
    void updated();

private:
    void setState(TrackerInfosState state);

    TrackerListModel *m_model;
    TrackerInfosState m_state;
    std::unique_ptr<HistoryFeed<TrackerInfo>> m_feed;
    int m_updates = 0;
};

// The filtered list newest first, as the page shows it.
[[nodiscard]] std::vector<TrackerInfo> newestFirst(std::vector<TrackerInfo> list);

} // namespace qv
