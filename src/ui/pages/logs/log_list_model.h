#pragma once
// The rows of the logs page, newest first. The history only grows at its
// newest end and loses entries at its oldest, so a new list is applied as
// rows inserted at the top and removed at the bottom; only a list that is
// not such a continuation (a filter change, a cleared history) resets.

#include "model/runtime.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace qv {

class LogListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the logs view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { PayloadRole = Qt::UserRole + 1, LevelRole, DateTimeRole };

    explicit LogListModel(QObject *parent = nullptr);

    // `logs` oldest first, as the history holds them.
    void update(const std::vector<Log> &logs);
    [[nodiscard]] int count() const { return int(m_logs.size()); }
    [[nodiscard]] const std::vector<Log> &logs() const { return m_logs; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<Log> m_logs; // oldest first; row 0 is the last entry
};

} // namespace qv
