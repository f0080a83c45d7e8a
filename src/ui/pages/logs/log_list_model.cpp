/*
 * Turns a new history into row changes. update asks continuationOffset how many old entries fell
 * off the front, removes those as bottom rows, then inserts what follows the overlap as top rows.
 * The entries stay oldest first and data reverses the index.
 */
#include "ui/pages/logs/log_list_model.h"

#include "model/enum_traits.h"

namespace qv {

namespace {
// The number of oldest entries of `old` dropped before `next` continues it
// (the rest of `old` is the start of `next`); none when it does not.
std::optional<size_t> continuationOffset(const std::vector<Log> &old, const std::vector<Log> &next)
{
    // The smallest drop that fits keeps the most rows. From {a, b, c} to {b, c, d}, 0 fails as a
    // is not b, and 1 leaves {b, c}, which starts the new list.
    for (size_t dropped = 0; dropped <= old.size(); ++dropped) {
        const size_t kept = old.size() - dropped;
        // std::equal gets no end for `next`, so an overlap longer than `next` has to be ruled out
        // here.
        if (kept > next.size() || (kept > 0 && !(old[dropped] == next.front())))
            continue;
        if (std::equal(old.begin() + qsizetype(dropped), old.end(), next.begin()))
            return dropped;
    }
    return std::nullopt;
}
} // namespace

LogListModel::LogListModel(QObject *parent) : QAbstractListModel(parent) {}

void LogListModel::update(const std::vector<Log> &logs)
{
    const int before = count();
    const auto dropped = m_logs.empty() ? std::optional<size_t>(0) : continuationOffset(m_logs, logs);
    if (!dropped) {
        beginResetModel();
        m_logs = logs;
        endResetModel();
    } else {
        if (*dropped > 0) {
            // The oldest entries are the last rows.
            beginRemoveRows({}, count() - int(*dropped), count() - 1);
            m_logs.erase(m_logs.begin(), m_logs.begin() + qsizetype(*dropped));
            endRemoveRows();
        }
        // What is left of m_logs is now the start of `logs`, so the difference in length is the
        // number of new entries.
        const size_t added = logs.size() - m_logs.size();
        if (added > 0) {
            beginInsertRows({}, 0, int(added) - 1);
            m_logs.insert(m_logs.end(), logs.end() - qsizetype(added), logs.end());
            endInsertRows();
        }
    }
    if (count() != before)
        emit countChanged();
}

int LogListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    // With 5 entries, row 0 reads index 4 and row 4 reads index 0.
    const Log &log = m_logs[size_t(count() - 1 - index.row())];
    switch (role) {
    case PayloadRole:
        return log.payload;
    case LevelRole:
        return enumName(log.logLevel);
    case DateTimeRole:
        return log.dateTime;
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const
{
    return {{PayloadRole, "payload"}, {LevelRole, "level"}, {DateTimeRole, "dateTime"}};
}

} // namespace qv
