#pragma once
// The rows of the connections and requests pages, keyed by connection id:
// a new list changes the model row by row (insert, change, move, remove),
// never by a reset, so the view keeps its scroll position and selection
// while thousands of rows change every second. A subtitle's age and units
// are made when a view reads its row, and a row that did not change is not
// read again: so the views read every shown subtitle again once a minute
// and when the interface language switches (a view reads only the rows it
// shows, so this costs the same for any number of rows).

#include "model/runtime.h"
#include "model/timer_source.h"

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace qv {

// A shown row's record. Records are never changed once shown: a changed
// connection gets a new record, so a worker may read the shown rows while
// the UI thread replaces them.
using TrackerRow = std::shared_ptr<const TrackerInfo>;
using TrackerRows = std::vector<TrackerRow>;

// The row changes that bring the rows to a new list, worked out away from
// the UI thread; the model only applies them. Row numbers are those at the
// moment each change is applied: removals on the old rows from the end,
// then inserts and moves in order, then the changed ranges on the final
// rows.
struct TrackerRowPlan {
    struct Range {
        int first = 0;
        int last = 0;
    };
    struct Step {
        enum Kind { insert, move } kind = insert;
        int row = 0;
        int other = 0; // last inserted row, or the row moved from
    };
    std::vector<Range> removals;
    std::vector<Step> steps;
    std::vector<Range> changes;
    // The new rows, unchanged ones sharing their shown record. After
    // applying, the rows they replaced, for the caller to free where it
    // costs no frame (thousands of records a second).
    std::shared_ptr<const TrackerRows> rows;
    // The rows it was worked out against; it applies to those only.
    std::shared_ptr<const TrackerRows> base;
};

class TrackerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page view models")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, SubtitleRole, ChainsRole };

    explicit TrackerListModel(QObject *parent = nullptr);
    ~TrackerListModel() override;

    // Brings the rows to `list` with the fewest row changes; an id listed
    // again further down is ignored.
    void update(std::vector<TrackerInfo> list);

    // The same in two halves: `plan` (on any thread, from the shown rows
    // taken before) and `apply` (on the UI thread), which refuses, changing
    // nothing, when the rows changed since they were taken.
    [[nodiscard]] std::shared_ptr<const TrackerRows> rows() const { return m_rows; }
    [[nodiscard]] static TrackerRowPlan plan(std::shared_ptr<const TrackerRows> current,
                                             std::vector<TrackerInfo> list);
    bool apply(TrackerRowPlan &plan);
    [[nodiscard]] const TrackerInfo &at(int row) const { return *m_items[size_t(row)]; }
    [[nodiscard]] int count() const { return int(m_items.size()); }
    // "Now" for the age in the subtitles; the clock of the page in tests.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // The detail sheet's fields as one rich text, a table of label and value
    // (the value at the end), so that they are selected and copied as one
    // text; then the chains. Empty for an id no longer listed.
    Q_INVOKABLE QString detailText(const QString &id, const QColor &label, const QColor &value) const;
    Q_INVOKABLE QStringList chains(const QString &id) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    [[nodiscard]] const TrackerInfo *find(const QString &id) const;
    // Has the views read every row's subtitle again.
    void refreshSubtitles();
    void armMinute();

    // The rows as views see them, changed step by step while a plan is
    // applied; the records belong to m_rows or the plan being applied.
    // Pointers: thousands of inserts and removals a second then shift
    // pointers, not whole records.
    std::vector<const TrackerInfo *> m_items;
    std::shared_ptr<const TrackerRows> m_rows = std::make_shared<TrackerRows>();
    std::function<QDateTime()> m_now;
    std::unique_ptr<TimerSource::Timer> m_minute;
};

} // namespace qv
