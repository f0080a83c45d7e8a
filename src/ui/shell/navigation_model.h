#pragma once
// The destinations the bar or the rail shows, as a list model that changes
// by row: crossing a breakpoint or hiding the proxies inserts and removes
// only the rows that differ, so the views keep their state.

#include "model/runtime.h"

#include <QAbstractListModel>

#include <vector>

namespace qv {

class NavigationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { labelRole = Qt::UserRole + 1, iconRole, descriptionRole, keepRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Moves the rows to `items` with removals and insertions only. True
    // when the destinations changed (a row came, went or moved), not only
    // what a row shows.
    bool setItems(const std::vector<NavigationItem> &items);
    [[nodiscard]] const std::vector<NavigationItem> &items() const { return m_items; }

private:
    std::vector<NavigationItem> m_items;
};

} // namespace qv
