/*
 * Brings a Qt list model to each new connection list through small row changes. The planning half
 * compares shared, read-only rows with the new list and touches no model state; the applying half
 * replays the result on m_items, telling the views about each step, and then swaps m_rows. Views
 * pull their texts through data(), so time and language changes only need a signal that subtitles
 * are stale. m_items holds bare pointers to records owned through m_rows, so the two must change
 * together.
 */
#include "ui/pages/connections/tracker_list_model.h"

#include "model/messages.h"
#include "ui/controls/language_switch.h"
#include "ui/pages/connections/tracker_texts.h"

#include <QSet>

#include <algorithm>

namespace qv {

using namespace std::chrono_literals;

TrackerListModel::TrackerListModel(QObject *parent)
    : QAbstractListModel(parent), m_now([] { return QDateTime::currentDateTime(); })
{
    connect(&LanguageNotice::instance(), &LanguageNotice::switched, this, &TrackerListModel::refreshSubtitles);
    armMinute();
}

TrackerListModel::~TrackerListModel() = default;

void TrackerListModel::armMinute()
{
    // Each one-shot arms its successor before refreshing, which keeps the minute beat going. A
    // coarse timer may be off by about 5%, some three seconds here, which an age text tolerates.
    m_minute = TimerSource::current().startOneShot(60s, [this] {
        armMinute();
        refreshSubtitles();
    }, Qt::CoarseTimer);
}

void TrackerListModel::refreshSubtitles()
{
    // With no rows the last index would be index(-1), which is invalid, so nothing is emitted.
    if (!m_items.empty())
        emit dataChanged(index(0), index(count() - 1), {SubtitleRole});
}

void TrackerListModel::update(std::vector<TrackerInfo> list)
{
    // Planned and applied in one go against m_rows itself, so the base matches and the result of
    // apply needs no check. The replaced records are released when the plan goes out of scope.
    TrackerRowPlan changes = plan(m_rows, std::move(list));
    apply(changes);
}

TrackerRowPlan TrackerListModel::plan(std::shared_ptr<const TrackerRows> current, std::vector<TrackerInfo> list)
{
    TrackerRowPlan out;
    // The reference outlives the move below because out.base then owns the same rows.
    const TrackerRows &old = *current;
    out.base = std::move(current);
    // Rows are keyed by id, so an id listed twice keeps its first entry:
    // the walk below relies on each id naming one row.
    QSet<QString> wanted;
    wanted.reserve(qsizetype(list.size()));
    // The set is captured by reference, so copies of the predicate made by the algorithm still
    // share one record of the ids seen.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&wanted](const TrackerInfo &info) {
                                  if (wanted.contains(info.id))
                                      return true;
                                  wanted.insert(info.id);
                                  return false;
                              }),
               list.end());

    // Removals first, as contiguous ranges from the end so row numbers hold.
    for (int row = int(old.size()) - 1; row >= 0;) {
        if (wanted.contains(old[size_t(row)]->id)) {
            --row;
            continue;
        }
        // With old rows a b c d e and only a and e wanted, the run starts at 3 and grows down to
        // 1, giving {1, 3}; the scan goes on at row 0.
        int first = row;
        while (first > 0 && !wanted.contains(old[size_t(first - 1)]->id))
            --first;
        out.removals.push_back({first, row});
        row = first - 1;
    }
    // The rows as they stand after each change.
    const int n = int(list.size());
    auto rows = std::make_shared<TrackerRows>();
    rows->reserve(size_t(n));
    // Ids that survived the removals, used to tell a moved row from a new one. Inserted ids need
    // not be added, since the list names each id once.
    QSet<QString> present;
    present.reserve(qsizetype(old.size()));
    for (const TrackerRow &row : old)
        if (wanted.contains(row->id)) {
            rows->push_back(row);
            present.insert(row->id);
        }

    // Then walk the new list: a row in place is changed when it differs
    // (taking a new record), a new id is inserted (runs of them at once), a
    // known one further down is moved up. The core keeps its order, so
    // moves are rare.
    auto keepOrChange = [&](int row) {
        TrackerRow &shown = (*rows)[size_t(row)];
        // An equal row keeps its old record, so its pointer in m_items stays valid after the swap
        // and no view is told.
        if (*shown == list[size_t(row)])
            return;
        shown = std::make_shared<const TrackerInfo>(std::move(list[size_t(row)]));
        // Rows arrive here in rising order, so only the last range can be extended: changes at 4
        // and 5 become {4, 5}, and one at 7 starts a new range.
        if (!out.changes.empty() && out.changes.back().last == row - 1)
            out.changes.back().last = row;
        else
            out.changes.push_back({row, row});
    };
    // Rows before i are final and later steps never shift them. List entries may therefore be
    // moved from once passed.
    for (int i = 0; i < n;) {
        const QString &want = list[size_t(i)].id;
        const int shown = int(rows->size());
        if (i < shown && (*rows)[size_t(i)]->id == want) {
            keepOrChange(i);
            ++i;
            continue;
        }
        int from = -1;
        if (present.contains(want)) {
            // Rows up to i are ruled out already, so the search starts just below.
            from = i + 1;
            while (from < shown && (*rows)[size_t(from)]->id != want)
                ++from;
        }
        if (from < 0 || from >= shown) {
            // The run stops at the first surviving id. Rows a d against the list a b c d give one
            // insert of rows 1 to 2, after which d is in place.
            int last = i;
            while (last + 1 < n && !present.contains(list[size_t(last + 1)].id))
                ++last;
            out.steps.push_back({TrackerRowPlan::Step::insert, i, last});
            // Opening the whole gap with nulls shifts the tail once instead of once per new row.
            rows->insert(rows->begin() + i, size_t(last - i + 1), nullptr);
            for (int k = i; k <= last; ++k)
                (*rows)[size_t(k)] = std::make_shared<const TrackerInfo>(std::move(list[size_t(k)]));
            i = last + 1;
            continue;
        }
        out.steps.push_back({TrackerRowPlan::Step::move, i, from});
        // Takes the row at from up to i and pushes those between down by one. Going from a b c to
        // c a b is thus a single move from 2 to 0.
        std::rotate(rows->begin() + i, rows->begin() + from, rows->begin() + from + 1);
        // A moved row can differ as well; i is already its final number, as the changed ranges
        // require.
        keepOrChange(i);
        ++i;
    }
    out.rows = std::move(rows);
    return out;
}

bool TrackerListModel::apply(TrackerRowPlan &plan)
{
    // Compares the pointer, not the contents. A second call with the same plan is refused too,
    // because m_rows has been replaced by then.
    if (!plan.rows || plan.base != m_rows)
        return false;
    const TrackerRows &rows = *plan.rows;
    const int before = count();
    for (const auto &range : plan.removals) {
        beginRemoveRows({}, range.first, range.last);
        // Qt takes an inclusive last row, erase an exclusive end, hence the + 1.
        m_items.erase(m_items.begin() + range.first, m_items.begin() + range.last + 1);
        endRemoveRows();
    }
    for (const auto &step : plan.steps) {
        if (step.kind == TrackerRowPlan::Step::insert) {
            beginInsertRows({}, step.row, step.other);
            // The nulls must be filled before endInsertRows, when views may start reading. Reading
            // from the final rows is right here, since later steps touch only higher numbers.
            m_items.insert(m_items.begin() + step.row, size_t(step.other - step.row + 1), nullptr);
            for (int row = step.row; row <= step.other; ++row)
                m_items[size_t(row)] = rows[size_t(row)].get();
            endInsertRows();
        } else {
            // Qt counts the destination as it stands before the move. The row always moves up, so
            // that number is also where it lands.
            beginMoveRows({}, step.other, step.other, {}, step.row);
            std::rotate(m_items.begin() + step.row, m_items.begin() + step.other, m_items.begin() + step.other + 1);
            endMoveRows();
        }
    }
    // Must come before the swap: until then m_rows still owns the old records these pointers refer
    // to.
    for (const auto &range : plan.changes) {
        for (int row = range.first; row <= range.last; ++row)
            m_items[size_t(row)] = rows[size_t(row)].get();
        emit dataChanged(index(range.first), index(range.last));
    }
    // The plan keeps the rows replaced, for the caller to free.
    std::swap(m_rows, plan.rows);
    // Removing as many rows as are inserted leaves the count alone, so no signal is sent.
    if (count() != before)
        emit countChanged();
    return true;
}

const TrackerInfo *TrackerListModel::find(const QString &id) const
{
    for (const TrackerInfo *info : m_items)
        if (info->id == id)
            return info;
    return nullptr;
}

QString TrackerListModel::detailText(const QString &id, const QColor &label, const QColor &value) const
{
    const TrackerInfo *info = find(id);
    if (!info)
        return {};
    // Label and value 16 apart, rows 12 apart; a label never wraps.
    const QString labelCell = QStringLiteral("<td valign=\"top\" width=\"1%\" style=\"color:%1; white-space:pre; "
                                             "padding:6px 16px 6px 0px\">%2</td>");
    const QString valueCell = QStringLiteral("<td valign=\"top\" align=\"right\" style=\"color:%1; padding:6px 0px\">%2</td>");
    QString html = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
    // Escaping keeps characters such as < in a value from being read as markup. Passing both
    // arguments to one arg() call keeps a "%2" inside the first from being replaced.
    for (const auto &row : ui::trackerDetailRows(*info))
        html += QStringLiteral("<tr>") + labelCell.arg(label.name(), Messages::text(row.label).toHtmlEscaped())
                + valueCell.arg(value.name(), row.value.toHtmlEscaped()) + QStringLiteral("</tr>");
    return html + QStringLiteral("</table>");
}

QStringList TrackerListModel::chains(const QString &id) const
{
    QStringList out;
    if (const TrackerInfo *info = find(id))
        for (const auto &c : info->chains)
            out << c;
    return out;
}

// A flat list: rows have no children, so a valid parent reports none.
int TrackerListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant TrackerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const TrackerInfo &info = *m_items[size_t(index.row())];
    switch (role) {
    case IdRole:
        return info.id;
    case TitleRole:
        return ui::trackerTitle(info);
    case SubtitleRole:
        // The age is worked out at each read, which is why refreshSubtitles only has to announce
        // the role.
        return ui::trackerSubtitle(info, m_now());
    case ChainsRole: {
        QStringList chains;
        for (const auto &c : info.chains)
            chains << c;
        return chains;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackerListModel::roleNames() const
{
    return {{IdRole, "trackerId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}, {ChainsRole, "chains"}};
}

} // namespace qv
