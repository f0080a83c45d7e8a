#pragma once
// The logs page: the application's log history, newest first, following
// the history at most every 300 ms, filtered by text and level keywords,
// and exported as a whole to a file the user picks.

#include "model/runtime.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class LogListModel;
class UiContext;
template <class T>
class HistoryFeed;

class LogsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *model READ model CONSTANT)
    Q_PROPERTY(bool autoScrollToEnd READ autoScrollToEnd WRITE setAutoScrollToEnd NOTIFY autoScrollToEndChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)

public:
    explicit LogsViewModel(QObject *parent = nullptr);
    ~LogsViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    [[nodiscard]] QObject *model() const;
    [[nodiscard]] LogListModel &list() const { return *m_model; }
    [[nodiscard]] bool autoScrollToEnd() const { return m_state.autoScrollToEnd; }
    void setAutoScrollToEnd(bool on);
    [[nodiscard]] bool exporting() const { return m_exporting; }
    [[nodiscard]] int updates() const { return m_updates; }

    Q_INVOKABLE void search(const QString &query);
    Q_INVOKABLE void setKeywords(const QStringList &keywords);
    Q_INVOKABLE void toggleAutoScroll() { setAutoScrollToEnd(!autoScrollToEnd()); }
    // The whole history (not the filtered rows) to a file picked in the
    // save dialog; the text is built on a worker thread.
    Q_INVOKABLE void exportLogs();
    // The same, awaitable: true when a file was written.
    QCoro::Task<bool> exportAll();

signals:
    void autoScrollToEndChanged();
    void exportingChanged();
    void updated();
    void exported(bool written);

private:
    void setState(LogsState state);

    UiContext *m_context = nullptr;
    LogListModel *m_model;
    LogsState m_state;
    std::unique_ptr<HistoryFeed<Log>> m_feed;
    int m_updates = 0;
    bool m_exporting = false;
};

} // namespace qv
