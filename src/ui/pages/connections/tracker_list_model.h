#pragma once
// The rows of the connections and requests pages, keyed by connection id:
// a new list changes the model row by row (insert, change, move, remove),
// never by a reset, so the view keeps its scroll position and selection
// while thousands of rows change every second.

#include "model/runtime.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace qv {

class TrackerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page view models")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, SubtitleRole, ChainsRole };

    explicit TrackerListModel(QObject *parent = nullptr);

    // Brings the rows to `list` with the fewest row changes; an id listed
    // again further down is ignored. The entries are moved into the rows;
    // the answer holds what they replaced, for the caller to free where it
    // costs no frame (thousands of records a second).
    std::vector<TrackerInfo> update(std::vector<TrackerInfo> list);
    [[nodiscard]] const TrackerInfo &at(int row) const { return *m_items[size_t(row)]; }
    [[nodiscard]] int count() const { return int(m_items.size()); }
    // "Now" for the age in the subtitles; the clock of the page in tests.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // The detail sheet's rows: [{label, value}] with the label's message key,
    // then the chains. Empty for an id no longer listed.
    Q_INVOKABLE QVariantList detailRows(const QString &id) const;
    Q_INVOKABLE QStringList chains(const QString &id) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    [[nodiscard]] const TrackerInfo *find(const QString &id) const;

    // Rows are held by pointer: thousands of inserts and removals a second
    // then shift pointers, not whole records.
    std::vector<std::unique_ptr<TrackerInfo>> m_items;
    std::function<QDateTime()> m_now;
};

} // namespace qv
