/*
 * Holds the state of a search and a list of keywords that views show as rows. In SearchState,
 * edits and clearing pass through setText, which stores the text and emits search for the page,
 * while enter and exit switch the mode. KeywordListModel changes its list between the model's
 * begin and end calls, then emits the whole list.
 */
#include "ui/controls/search_model.h"

namespace qv {

SearchState::SearchState(QObject *parent) : QObject(parent) {}

void SearchState::setAutoAddSearch(bool on)
{
    if (on == m_autoAddSearch)
        return;
    m_autoAddSearch = on;
    emit configChanged();
}

void SearchState::enter()
{
    if (m_searching)
        return;
    m_searching = true;
    m_query.clear();
    // This signal also notifies `searching`, so it is needed even when the text was already empty.
    emit queryChanged();
}

void SearchState::setText(const QString &text)
{
    // Cut before comparing: typing past 128 characters leaves the stored text equal, so bindings
    // are not notified.
    const QString next = text.left(kMaxLength);
    if (next != m_query) {
        m_query = next;
        emit queryChanged();
    }
    // Emitted even when the text is unchanged, so setting the same text again repeats the search.
    emit search(m_query);
}

void SearchState::clear()
{
    setText(QString());
}

void SearchState::exit()
{
    const bool was = m_searching;
    m_searching = false;
    m_query.clear();
    // Outside search mode bindings hear nothing, yet the empty search below still goes out.
    if (was)
        emit queryChanged();
    emit search(QString());
}

void SearchState::closePressed()
{
    if (!m_query.isEmpty())
        clear();
    else
        exit();
}

bool SearchState::back()
{
    if (!m_searching)
        return true;
    exit();
    return false;
}

KeywordListModel::KeywordListModel(QObject *parent) : QAbstractListModel(parent) {}

void KeywordListModel::add(const QString &keyword)
{
    if (keyword.isEmpty() || m_keywords.contains(keyword))
        return;
    // The new row's index is the count before the append: with 3 keywords it is 3.
    beginInsertRows({}, count(), count());
    m_keywords << keyword;
    endInsertRows();
    emit keywordsUpdated(m_keywords);
}

void KeywordListModel::removeAt(int index)
{
    if (index < 0 || index >= count())
        return;
    beginRemoveRows({}, index, index);
    m_keywords.removeAt(index);
    endRemoveRows();
    emit keywordsUpdated(m_keywords);
}

void KeywordListModel::setKeywords(const QStringList &keywords)
{
    if (keywords == m_keywords)
        return;
    beginResetModel();
    m_keywords = keywords;
    endResetModel();
    emit keywordsUpdated(m_keywords);
}

int KeywordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant KeywordListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count() || (role != Qt::DisplayRole && role != Qt::UserRole + 1))
        return {};
    return m_keywords.at(index.row());
}

QHash<int, QByteArray> KeywordListModel::roleNames() const
{
    return {{Qt::UserRole + 1, "keyword"}};
}

} // namespace qv
