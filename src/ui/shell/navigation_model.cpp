/*
 * Serves the navigation destinations to the views and turns one list into another by small row
 * changes. setItems first removes the rows whose label is gone, then walks the new list from the
 * front, updating, moving or inserting at each position, and last trims what is left over. Each
 * change of rows sits between its begin and end call, so the views see the model and its signals
 * agree.
 */
#include "ui/shell/navigation_model.h"

#include "model/enum_traits.h"
#include "model/enums.h"

#include <algorithm>

namespace qv {

int NavigationListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant NavigationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_items.size()))
        return {};
    const NavigationItem &item = m_items[size_t(index.row())];
    switch (role) {
    case labelRole:
        return enumName(item.label);
    case iconRole:
        return item.icon;
    case descriptionRole:
        return item.description.value_or(QString());
    case keepRole:
        return item.keep;
    default:
        return {};
    }
}

QHash<int, QByteArray> NavigationListModel::roleNames() const
{
    return {{labelRole, "label"}, {iconRole, "icon"}, {descriptionRole, "description"}, {keepRole, "keep"}};
}

bool NavigationListModel::setItems(const std::vector<NavigationItem> &items)
{
    bool rowsChanged = false;
    // The label alone identifies a row, so a new icon or description updates the row in place
    // instead of replacing it.
    auto sameLabel = [](const NavigationItem &a, const NavigationItem &b) { return a.label == b.label; };
    // Rows that are gone, from the end so the positions stay right.
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        const auto &old = m_items[size_t(row)];
        if (std::none_of(items.begin(), items.end(), [&](const auto &n) { return sameLabel(n, old); })) {
            beginRemoveRows({}, row, row);
            m_items.erase(m_items.begin() + row);
            endRemoveRows();
            rowsChanged = true;
        }
    }
    // The table's order is fixed, so what stays keeps its relative order and
    // new rows go in at their place.
    for (size_t row = 0; row < items.size(); ++row) {
        // Rows before this position already equal the new list. From A, B, C to A, C, D, the loop
        // above removes B, C matches at 1 and D is inserted at 2.
        if (row < m_items.size() && sameLabel(m_items[row], items[row])) {
            if (!(m_items[row] == items[row])) {
                m_items[row] = items[row];
                emit dataChanged(index(int(row)), index(int(row)));
            }
            continue;
        }
        const auto later = std::find_if(m_items.begin() + qsizetype(row), m_items.end(),
                                         [&](const auto &o) { return sameLabel(o, items[row]); });
        if (later != m_items.end()) {
            // Out of order (not expected from the fixed table): move it here.
            const int from = int(later - m_items.begin());
            // The row found lies after the target, because the one at the target did not match;
            // the move is therefore always upwards and its destination needs no adjustment.
            beginMoveRows({}, from, from, {}, int(row));
            // Copied first, as erasing invalidates the iterator.
            NavigationItem moved = *later;
            m_items.erase(later);
            m_items.insert(m_items.begin() + qsizetype(row), moved);
            endMoveRows();
            rowsChanged = true;
            continue;
        }
        beginInsertRows({}, int(row), int(row));
        m_items.insert(m_items.begin() + qsizetype(row), items[row]);
        endInsertRows();
        rowsChanged = true;
    }
    // Rows are left over only when a label was held more often than it is listed now: A, A against
    // A keeps both in the first loop and drops the second here.
    if (m_items.size() > items.size()) {
        beginRemoveRows({}, int(items.size()), int(m_items.size()) - 1);
        m_items.resize(items.size());
        endRemoveRows();
        rowsChanged = true;
    }
    return rowsChanged;
}

} // namespace qv
