/*
 * Keeps the rows an editor works on beside the entries they started from, and tells the view what
 * changed row by row. Filling the model stores the starting entries and then goes through
 * resetToInitial, which rebuilds the rows; isChanged compares the two. Changes that add, remove or
 * move rows wrap the vector work in Qt's begin and end calls, refresh the position role and emit
 * rowsChanged, which the count and changed properties depend on. Selection is a flag in each row
 * and has its own signal.
 */
#include "ui/controls/entry_list_model.h"

#include "app/startup/global_state.h"
#include "ui/controls/context.h"
#include "ui/controls/frame_texts.h"

#include <QPointer>

#include <algorithm>

namespace qv {

namespace {

QString rowPosition(int row, int count)
{
    // A single row is first and last at once, so it has to be caught before the two checks below.
    // With three rows, 0, 1 and 2 give start, middle and end.
    if (count == 1)
        return QStringLiteral("startAndEnd");
    if (row == count - 1)
        return QStringLiteral("end");
    if (row == 0)
        return QStringLiteral("start");
    return QStringLiteral("middle");
}

// The pointer is guarded and taken by value, so it lives in the coroutine and turns null if the
// page and its model go while the dialog is open.
QCoro::Task<> askAndReset(QPointer<EntryListModel> model, GlobalState *global)
{
    auto asking = global->dialogs().showMessageDialog(
        Messages::text(QStringLiteral("tip")),
        ui::frameText("resetPageChangesTip", "The current page has changes. Are you sure you want to reset?"), true);
    const std::optional<bool> answer = co_await std::move(asking);
    // An answer without a value counts as a refusal, just like false.
    if (model && answer == std::optional<bool>(true))
        model->resetToInitial();
}

} // namespace

bool selectionBack(int selectionCount, const std::function<void()> &clear)
{
    if (selectionCount == 0)
        return true;
    clear();
    return false;
}

EntryListModel::EntryListModel(QObject *parent) : QAbstractListModel(parent) {}

EntryListModel::~EntryListModel() = default;

void EntryListModel::classBegin()
{
    // QML calls this before it sets the object's properties. A model made in C++ gets its context
    // through attach instead.
    attach(UiContext::of(this));
}

void EntryListModel::setWithKeys(bool withKeys)
{
    if (withKeys == m_withKeys)
        return;
    m_withKeys = withKeys;
    // Turning keys on brings in the map limit of 2048 only where no limit is set: 100 stays 100.
    // Turning them off again leaves the limit as it is.
    if (m_withKeys && m_valueMaxLength == 0)
        m_valueMaxLength = kMapValueMaxLength;
    emit shapeChanged();
}

void EntryListModel::setValueMaxLength(int length)
{
    if (length == m_valueMaxLength)
        return;
    m_valueMaxLength = length;
    emit shapeChanged();
}

int EntryListModel::selectionCount() const
{
    // Counted from the rows at each call, so there is no stored total to keep in step.
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const Row &r) { return r.selected; }));
}

bool EntryListModel::isChanged() const
{
    // Compares keys and values in order, leaving out ids and selection. A row moved away and back
    // again therefore reads as unchanged.
    return entries() != m_initial;
}

void EntryListModel::setEntries(std::vector<Entry> entries)
{
    // Must be stored first, because resetToInitial fills the rows from it.
    m_initial = std::move(entries);
    resetToInitial();
}

void EntryListModel::setList(const QStringList &values)
{
    std::vector<Entry> entries;
    for (const QString &value : values)
        entries.emplace_back(QString(), value);
    setEntries(std::move(entries));
}

void EntryListModel::setMap(const QVariantList &list)
{
    std::vector<Entry> entries;
    for (const QVariant &item : list) {
        // An item that is no map, or lacks one of the two fields, still becomes an entry, with
        // empty text in the gap.
        const QVariantMap entry = item.toMap();
        entries.emplace_back(entry.value(QStringLiteral("key")).toString(),
                             entry.value(QStringLiteral("value")).toString());
    }
    setEntries(std::move(entries));
}

std::vector<EntryListModel::Entry> EntryListModel::entries() const
{
    std::vector<Entry> out;
    out.reserve(m_rows.size());
    for (const Row &row : m_rows)
        out.emplace_back(row.key, row.value);
    return out;
}

QStringList EntryListModel::values() const
{
    QStringList out;
    for (const Row &row : m_rows)
        out << row.value;
    return out;
}

QVariantList EntryListModel::mapEntries() const
{
    QVariantList out;
    for (const Row &row : m_rows)
        out << QVariantMap{{QStringLiteral("key"), row.key}, {QStringLiteral("value"), row.value}};
    return out;
}

void EntryListModel::toggleSelected(int row)
{
    if (row < 0 || row >= count())
        return;
    m_rows[size_t(row)].selected = !m_rows[size_t(row)].selected;
    emit dataChanged(index(row), index(row), {SelectedRole});
    emit selectionChanged();
}

void EntryListModel::selectAll()
{
    // With no rows, the range below would end at row -1.
    if (m_rows.empty())
        return;
    for (Row &row : m_rows)
        row.selected = true;
    emit dataChanged(index(0), index(count() - 1), {SelectedRole});
    emit selectionChanged();
}

void EntryListModel::clearSelection()
{
    // Each deselected row is announced by itself, but selectionChanged comes once at the end, and
    // not at all if nothing was selected.
    bool any = false;
    for (int i = 0; i < count(); ++i) {
        if (m_rows[size_t(i)].selected) {
            m_rows[size_t(i)].selected = false;
            emit dataChanged(index(i), index(i), {SelectedRole});
            any = true;
        }
    }
    if (any)
        emit selectionChanged();
}

void EntryListModel::deleteSelected()
{
    bool any = false;
    // From the end, one run of selected rows at a time.
    for (int end = count() - 1; end >= 0;) {
        if (!m_rows[size_t(end)].selected) {
            --end;
            continue;
        }
        // With rows 1, 2 and 4 of five selected, row 4 goes first, then 1 to 2 as one run. Working
        // downwards keeps the indexes of the rows still to be looked at valid.
        int first = end;
        while (first > 0 && m_rows[size_t(first - 1)].selected)
            --first;
        beginRemoveRows({}, first, end);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + end + 1);
        endRemoveRows();
        any = true;
        end = first - 1;
    }
    if (!any)
        return;
    positionsChanged();
    emit rowsChanged();
    emit selectionChanged();
}

void EntryListModel::move(int from, int to)
{
    // A move onto itself has to stop here too, since beginMoveRows refuses it.
    if (from < 0 || from >= count() || to < 0 || to >= count() || from == to)
        return;
    // Qt's destination is the row the moved one is put before.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    // The insert index counts with the row already taken out. In A B C D, moving 1 to 3 tells Qt
    // 4, erases to A C D and inserts at 3: A C D B. Moving 3 to 1 tells Qt 1 and gives A D B C.
    Row row = std::move(m_rows[size_t(from)]);
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, std::move(row));
    endMoveRows();
    positionsChanged();
    emit rowsChanged();
}

bool EntryListModel::exists(const QString &text, int exceptRow, bool key) const
{
    for (int i = 0; i < count(); ++i) {
        const Row &row = m_rows[size_t(i)];
        // An exceptRow of -1 matches no index, so when adding, every row is compared.
        if (i != exceptRow && (key ? row.key : row.value) == text)
            return true;
    }
    return false;
}

// With keys a, a, b, editing row 0 accepts "a", its own text, and refuses "b"; adding refuses
// both.
QString EntryListModel::keyError(const QString &key, int row) const
{
    const QString label = ui::frameText("key", "Key");
    if (key.isEmpty())
        return ui::labelledText("emptyTip", "{label} cannot be empty", label);
    // The edited row's own key stays acceptable, even when an equal row
    // holds it too.
    if (exists(key, row, true) && !(row >= 0 && row < count() && m_rows[size_t(row)].key == key))
        return ui::labelledText("existsTip", "Current {label} already exists", label);
    return {};
}

QString EntryListModel::valueError(const QString &value, int row) const
{
    const QString label = ui::frameText("value", "Value");
    if (value.isEmpty())
        return ui::labelledText("emptyTip", "{label} cannot be empty", label);
    // A map's values may repeat; a list's may not.
    if (!m_withKeys && exists(value, row, false) && !(row >= 0 && row < count() && m_rows[size_t(row)].value == value))
        return ui::labelledText("existsTip", "Current {label} already exists", label);
    return {};
}

bool EntryListModel::submit(int row, const QString &key, const QString &value)
{
    // Only the upper bound is refused here; a negative row means adding.
    if (row >= count())
        return false;
    if ((m_withKeys && !keyError(key, row).isEmpty()) || !valueError(value, row).isEmpty())
        return false;
    // Neither keyError nor valueError looks at length, so a text they accept can still be refused
    // here. A key of 512 UTF-16 units passes, one of 513 does not.
    if (m_withKeys && key.size() > kKeyMaxLength)
        return false;
    if (m_valueMaxLength > 0 && value.size() > m_valueMaxLength)
        return false;
    // A list drops whatever key it is handed, so its entries stay comparable with the empty keys
    // setList stored.
    const QString storedKey = m_withKeys ? key : QString();
    if (row < 0) {
        beginInsertRows({}, count(), count());
        m_rows.push_back(Row{m_nextId++, storedKey, value, false});
        endInsertRows();
        positionsChanged();
    } else {
        // The id and the selection stay with the edited row. Its place does not change, so no
        // position refresh is needed.
        Row &edited = m_rows[size_t(row)];
        edited.key = storedKey;
        edited.value = value;
        emit dataChanged(index(row), index(row), {KeyRole, ValueRole, Qt::DisplayRole});
    }
    emit rowsChanged();
    return true;
}

bool EntryListModel::back()
{
    return selectionBack(selectionCount(), [this] { clearSelection(); });
}

void EntryListModel::confirmReset()
{
    // Without a context there is no dialog to ask with, and nothing is reset.
    if (!m_context)
        return;
    askAndReset(QPointer<EntryListModel>(this), &m_context->global());
}

void EntryListModel::resetToInitial()
{
    // The whole list is replaced: the one reset of this model.
    beginResetModel();
    m_rows.clear();
    // Ids go on counting instead of starting over: rows 1 to 3 come back as 4 to 6, so a view
    // cannot take a new row for an old one. The selection is dropped.
    for (const Entry &entry : m_initial)
        m_rows.push_back(Row{m_nextId++, entry.first, entry.second, false});
    endResetModel();
    emit rowsChanged();
    emit selectionChanged();
}

void EntryListModel::positionsChanged()
{
    // Adding or removing at one end also changes a neighbour: when a second row is added, the
    // first turns from startAndEnd to start. The whole range is announced rather than working out
    // which rows differ.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(count() - 1), {PositionRole});
}

int EntryListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : count();
}

QVariant EntryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case RowIdRole:
        return row.id;
    case KeyRole:
        return row.key;
    case Qt::DisplayRole:
    case ValueRole:
        return row.value;
    case SelectedRole:
        return row.selected;
    case PositionRole:
        // Worked out at each read from the row and the count, so views learn of a change only
        // through positionsChanged.
        return rowPosition(index.row(), count());
    default:
        return {};
    }
}

QHash<int, QByteArray> EntryListModel::roleNames() const
{
    // Replaces Qt's default names, so delegates reach the text as "value"; the display role has no
    // name here.
    return {{RowIdRole, "rowId"},
            {KeyRole, "key"},
            {ValueRole, "value"},
            {SelectedRole, "selected"},
            {PositionRole, "position"}};
}

} // namespace qv
