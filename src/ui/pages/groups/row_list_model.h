#pragma once
// A list model of keyed rows with named roles, for the group editor's lists.
// A new list reaches views row by row: rows that left are removed, rows that
// came are inserted, rows that moved are moved, changed rows signal a change.

#include "ui/controls/keyed_list_model.h"
#include <QVariantMap>

#include <vector>

namespace qv::groups {

class RowListModel : public KeyedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString key;
        QVariantMap values; // by role name
        friend bool operator==(const Row &, const Row &) = default;
    };
    explicit RowListModel(QStringList roles, QObject *parent = nullptr);

    void setRows(const std::vector<Row> &rows);
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    // The value of `role` in row `row` (QML: model.get(row, "name")).
    Q_INVOKABLE QVariant get(int row, const QString &role) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QStringList m_roles;
    std::vector<Row> m_rows;
};

} // namespace qv::groups
