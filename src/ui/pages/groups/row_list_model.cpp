#include "ui/pages/groups/row_list_model.h"

#include <algorithm>

namespace qv::groups {

RowListModel::RowListModel(QStringList roles, QObject *parent) : QAbstractListModel(parent), m_roles(std::move(roles)) {}

void RowListModel::setRows(const std::vector<Row> &rows)
{
    const int before = count();
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        const QString &key = m_rows[size_t(i)].key;
        if (std::none_of(rows.begin(), rows.end(), [&](const Row &r) { return r.key == key; })) {
            beginRemoveRows({}, i, i);
            m_rows.erase(m_rows.begin() + i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < int(rows.size()); ++i) {
        const Row &want = rows[size_t(i)];
        const auto found = std::find_if(m_rows.begin() + i, m_rows.end(), [&](const Row &r) { return r.key == want.key; });
        if (found == m_rows.end()) {
            beginInsertRows({}, i, i);
            m_rows.insert(m_rows.begin() + i, want);
            endInsertRows();
            continue;
        }
        const int at = int(found - m_rows.begin());
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            Row moving = *found;
            m_rows.erase(m_rows.begin() + at);
            m_rows.insert(m_rows.begin() + i, moving);
            endMoveRows();
        }
        if (!(m_rows[size_t(i)] == want)) {
            m_rows[size_t(i)] = want;
            emit dataChanged(index(i), index(i));
        }
    }
    if (count() != before)
        emit countChanged();
}

QVariant RowListModel::get(int row, const QString &role) const
{
    if (row < 0 || row >= count())
        return {};
    return m_rows[size_t(row)].values.value(role);
}

int RowListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant RowListModel::data(const QModelIndex &index, int role) const
{
    const int r = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= count() || r < 0 || r >= m_roles.size())
        return {};
    return m_rows[size_t(index.row())].values.value(m_roles[r]);
}

QHash<int, QByteArray> RowListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles[i].toUtf8());
    return names;
}

} // namespace qv::groups
