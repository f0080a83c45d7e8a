#pragma once
// A bounded list, oldest entry first, that drops from the front when it grows
// past its bound. It backs the logs, requests and traffic histories, which
// grow by up to thousands of entries per second, so appending and trimming are
// O(1) amortised (a deque) while index access and iteration stay oldest-first.

#include <QList>

#include <deque>
#include <initializer_list>
#include <vector>

namespace qv {

template <class T>
class Holder {
public:
    using value_type = T;
    using const_iterator = typename std::deque<T>::const_iterator;

    // maxLength 0 means unbounded.
    explicit Holder(qsizetype maxLength = 0) : m_maxLength(maxLength) { Q_ASSERT(maxLength >= 0); }
    // The entries are taken oldest first and trimmed to the bound at once.
    Holder(qsizetype maxLength, std::initializer_list<T> entries) : Holder(maxLength)
    {
        assignTrimmed(entries.begin(), entries.end());
    }
    Holder(qsizetype maxLength, const QList<T> &entries) : Holder(maxLength)
    {
        assignTrimmed(entries.begin(), entries.end());
    }
    Holder(qsizetype maxLength, const std::vector<T> &entries) : Holder(maxLength)
    {
        assignTrimmed(entries.begin(), entries.end());
    }

    // Two bounded lists are only ever "the same" when they are one object;
    // comparing contents would be an O(n) trap in change detection.
    friend bool operator==(const Holder &, const Holder &) = delete;

    void withAdded(const T &entry)
    {
        m_entries.push_back(entry);
        trim();
    }
    void withAdded(T &&entry)
    {
        m_entries.push_back(std::move(entry));
        trim();
    }

    [[nodiscard]] qsizetype maxLength() const { return m_maxLength; }
    [[nodiscard]] qsizetype size() const { return qsizetype(m_entries.size()); }
    [[nodiscard]] bool isEmpty() const { return m_entries.empty(); }
    [[nodiscard]] const T &at(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < size());
        return m_entries[size_t(i)];
    }
    [[nodiscard]] const T &operator[](qsizetype i) const { return at(i); }
    [[nodiscard]] const T &first() const { return m_entries.front(); }
    [[nodiscard]] const T &last() const { return m_entries.back(); }
    [[nodiscard]] const_iterator begin() const { return m_entries.cbegin(); }
    [[nodiscard]] const_iterator end() const { return m_entries.cend(); }
    [[nodiscard]] const std::deque<T> &entries() const { return m_entries; }
    // A copy for views that want a contiguous list.
    [[nodiscard]] QList<T> toList() const { return QList<T>(m_entries.begin(), m_entries.end()); }

private:
    template <class It>
    void assignTrimmed(It first, It last)
    {
        const auto count = qsizetype(std::distance(first, last));
        if (m_maxLength > 0 && count > m_maxLength)
            std::advance(first, count - m_maxLength);
        m_entries.assign(first, last);
    }
    void trim()
    {
        if (m_maxLength <= 0)
            return;
        while (qsizetype(m_entries.size()) > m_maxLength)
            m_entries.pop_front();
    }

    qsizetype m_maxLength;
    std::deque<T> m_entries;
};

// A new bounded list with the same bound and a copy of the entries: state
// holders publish a change by adding to a copy, never to the published value.
template <class T>
[[nodiscard]] Holder<T> makeHolder(const Holder<T> &other)
{
    return other;
}

} // namespace qv
