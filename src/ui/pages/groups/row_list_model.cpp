/*
 * Keeps rows and their values by role name, and answers views that ask by role number. roleNames
 * numbers the roles from Qt::UserRole + 1 in the order given to the constructor, and data turns
 * such a number back into an index of that list.
 */
#include "ui/pages/groups/row_list_model.h"

#include <algorithm>

namespace qv::groups {

RowListModel::RowListModel(QStringList roles, QObject *parent) : KeyedListModel(parent), m_roles(std::move(roles)) {}

void RowListModel::setRows(const std::vector<Row> &rows)
{
    const int before = count();
    syncRows(m_rows, rows, [](const Row &r) { return r.key; });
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
    // With two roles, Qt::UserRole + 2 gives 1, the second role; a built-in one such as
    // Qt::DisplayRole gives a negative index and an empty value.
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
