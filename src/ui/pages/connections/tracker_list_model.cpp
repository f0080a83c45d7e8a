#include "ui/pages/connections/tracker_list_model.h"

#include "model/messages.h"
#include "ui/pages/connections/tracker_texts.h"

#include <QSet>

#include <algorithm>

namespace qv {

TrackerListModel::TrackerListModel(QObject *parent)
    : QAbstractListModel(parent), m_now([] { return QDateTime::currentDateTime(); })
{
}

std::vector<TrackerInfo> TrackerListModel::update(std::vector<TrackerInfo> list)
{
    const int before = count();
    // Rows are keyed by id, so an id listed twice keeps its first entry:
    // the walk below relies on each id naming one row.
    QSet<QString> wanted;
    wanted.reserve(qsizetype(list.size()));
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&wanted](const TrackerInfo &info) {
                                  if (wanted.contains(info.id))
                                      return true;
                                  wanted.insert(info.id);
                                  return false;
                              }),
               list.end());

    // Removals first, as contiguous ranges from the end so row numbers hold.
    std::vector<TrackerInfo> removed;
    for (int row = count() - 1; row >= 0;) {
        if (wanted.contains(m_items[size_t(row)]->id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(m_items[size_t(first - 1)]->id))
            --first;
        beginRemoveRows({}, first, row);
        for (int k = first; k <= row; ++k)
            removed.push_back(std::move(*m_items[size_t(k)]));
        m_items.erase(m_items.begin() + first, m_items.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }

    QSet<QString> present;
    present.reserve(qsizetype(m_items.size()));
    for (const auto &info : m_items)
        present.insert(info->id);

    // Then walk the new list: a row in place is changed when it differs, a
    // new id is inserted (runs of them at once), a known one further down is
    // moved up. The core keeps its order, so moves are rare.
    int changedFirst = -1;
    int changedLast = -1;
    auto flushChanged = [&] {
        if (changedFirst >= 0)
            emit dataChanged(index(changedFirst), index(changedLast));
        changedFirst = changedLast = -1;
    };
    const int n = int(list.size());
    for (int i = 0; i < n;) {
        TrackerInfo &want = list[size_t(i)];
        if (i < count() && m_items[size_t(i)]->id == want.id) {
            if (!(*m_items[size_t(i)] == want)) {
                std::swap(*m_items[size_t(i)], want);
                if (changedFirst < 0 || changedLast != i - 1) {
                    flushChanged();
                    changedFirst = i;
                }
                changedLast = i;
            }
            ++i;
            continue;
        }
        flushChanged();
        if (!present.contains(want.id)) {
            int last = i;
            while (last + 1 < n && !present.contains(list[size_t(last + 1)].id))
                ++last;
            std::vector<std::unique_ptr<TrackerInfo>> fresh;
            fresh.reserve(size_t(last - i + 1));
            for (int k = i; k <= last; ++k)
                fresh.push_back(std::make_unique<TrackerInfo>(std::move(list[size_t(k)])));
            beginInsertRows({}, i, last);
            m_items.insert(m_items.begin() + i, std::make_move_iterator(fresh.begin()),
                           std::make_move_iterator(fresh.end()));
            endInsertRows();
            i = last + 1;
            continue;
        }
        int from = i + 1;
        while (from < count() && m_items[size_t(from)]->id != want.id)
            ++from;
        if (from >= count()) {
            // Cannot happen with unique ids; an unmatched entry is dropped
            // rather than read past the rows.
            ++i;
            continue;
        }
        beginMoveRows({}, from, from, {}, i);
        std::rotate(m_items.begin() + i, m_items.begin() + from, m_items.begin() + from + 1);
        endMoveRows();
        if (!(*m_items[size_t(i)] == want)) {
            std::swap(*m_items[size_t(i)], want);
            emit dataChanged(index(i), index(i));
        }
        ++i;
    }
    flushChanged();
    if (count() != before)
        emit countChanged();
    list.insert(list.end(), std::make_move_iterator(removed.begin()), std::make_move_iterator(removed.end()));
    return list;
}

const TrackerInfo *TrackerListModel::find(const QString &id) const
{
    for (const auto &info : m_items)
        if (info->id == id)
            return info.get();
    return nullptr;
}

QVariantList TrackerListModel::detailRows(const QString &id) const
{
    QVariantList rows;
    if (const TrackerInfo *info = find(id))
        for (const auto &row : ui::trackerDetailRows(*info))
            rows.push_back(QVariantMap{{QStringLiteral("label"), Messages::text(row.label)},
                                       {QStringLiteral("value"), row.value}});
    return rows;
}

QStringList TrackerListModel::chains(const QString &id) const
{
    QStringList out;
    if (const TrackerInfo *info = find(id))
        for (const auto &c : info->chains)
            out << c;
    return out;
}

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
