#pragma once
// A list model whose rows carry a stable key: a new list is applied as the
// row removals, moves, insertions and changes that turn the shown list into
// it, so views keep their scroll position and delegates.

#include <QAbstractListModel>

#include <algorithm>
#include <vector>

namespace qv {

class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // `have` becomes `want`; rows are matched by `key(row)` and compared
    // with == for a change.
    template <class Row, class KeyOf>
    void syncRows(std::vector<Row> &have, const std::vector<Row> &want, KeyOf key)
    {
        // Rows that left the list go first, from the end.
        for (int i = int(have.size()) - 1; i >= 0; --i) {
            const auto gone = key(have[size_t(i)]);
            if (std::none_of(want.begin(), want.end(), [&](const Row &r) { return key(r) == gone; })) {
                beginRemoveRows({}, i, i);
                have.erase(have.begin() + i);
                endRemoveRows();
            }
        }
        // Then each place in turn: the row that belongs there moves up or comes in.
        for (int i = 0; i < int(want.size()); ++i) {
            const Row &wanted = want[size_t(i)];
            const auto found =
                std::find_if(have.begin() + i, have.end(), [&](const Row &r) { return key(r) == key(wanted); });
            if (found == have.end()) {
                beginInsertRows({}, i, i);
                have.insert(have.begin() + i, wanted);
                endInsertRows();
                continue;
            }
            const int at = int(found - have.begin());
            if (at != i) {
                beginMoveRows({}, at, at, {}, i);
                Row moving = *found;
                have.erase(have.begin() + at);
                have.insert(have.begin() + i, std::move(moving));
                endMoveRows();
            }
            if (!(have[size_t(i)] == wanted)) {
                have[size_t(i)] = wanted;
                emit dataChanged(index(i), index(i));
            }
        }
    }
};

} // namespace qv
