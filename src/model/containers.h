#pragma once
// Insertion-ordered map and set whose equality is by content (order does not
// matter for equality, as two maps holding the same entries are the same
// settings), while iteration and JSON keep the insertion order.

#include <QHashFunctions>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace qv {

template <class K, class V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init)
    {
        for (const auto &e : init)
            insert(e.first, e.second);
    }

    // Sets the value of `key`; a new key goes to the end, an existing one keeps its place.
    void insert(const K &key, V value)
    {
        for (auto &e : m_entries)
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        m_entries.emplace_back(key, std::move(value));
    }
    bool remove(const K &key)
    {
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e.first == key; });
        if (it == m_entries.end())
            return false;
        m_entries.erase(it);
        return true;
    }
    [[nodiscard]] const V *find(const K &key) const
    {
        for (const auto &e : m_entries)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    [[nodiscard]] bool contains(const K &key) const { return find(key) != nullptr; }
    [[nodiscard]] V value(const K &key, V fallback = V{}) const
    {
        const V *v = find(key);
        return v ? *v : fallback;
    }
    [[nodiscard]] std::vector<K> keys() const
    {
        std::vector<K> out;
        out.reserve(m_entries.size());
        for (const auto &e : m_entries)
            out.push_back(e.first);
        return out;
    }
    [[nodiscard]] qsizetype size() const { return qsizetype(m_entries.size()); }
    [[nodiscard]] bool isEmpty() const { return m_entries.empty(); }
    [[nodiscard]] const_iterator begin() const { return m_entries.begin(); }
    [[nodiscard]] const_iterator end() const { return m_entries.end(); }
    // The entries whole, for a caller that changes many at once through an
    // index of its own (a search per key makes a large batch quadratic), and
    // a map of entries the caller knows to have distinct keys.
    [[nodiscard]] std::vector<value_type> takeEntries() && { return std::move(m_entries); }
    [[nodiscard]] static OrderedMap fromDistinct(std::vector<value_type> entries)
    {
        OrderedMap map;
        map.m_entries = std::move(entries);
        return map;
    }

    friend bool operator==(const OrderedMap &a, const OrderedMap &b)
    {
        if (a.m_entries.size() != b.m_entries.size())
            return false;
        // Two versions of one map mostly hold their keys in the same places
        // (a delay test changes one value of thousands at a time): compared
        // place by place, and searched for only where the keys differ, the
        // test stays linear instead of quadratic.
        for (size_t i = 0; i < a.m_entries.size(); ++i) {
            const auto &e = a.m_entries[i];
            const V *other = b.m_entries[i].first == e.first ? &b.m_entries[i].second : b.find(e.first);
            if (!other || !(*other == e.second))
                return false;
        }
        return true;
    }

private:
    std::vector<value_type> m_entries;
};

template <class T>
class OrderedSet {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> init)
    {
        for (const auto &e : init)
            insert(e);
    }
    // A set of `values` the caller knows to be distinct, taken in their
    // order without the check per value that makes inserting one by one
    // quadratic (a selection of every row of a long list).
    [[nodiscard]] static OrderedSet fromDistinct(std::vector<T> values)
    {
        OrderedSet set;
        set.m_items = std::move(values);
        return set;
    }
    // Adds `value` unless present; the first occurrence fixes the order.
    bool insert(const T &value)
    {
        if (contains(value))
            return false;
        m_items.push_back(value);
        return true;
    }
    bool remove(const T &value)
    {
        auto it = std::find(m_items.begin(), m_items.end(), value);
        if (it == m_items.end())
            return false;
        m_items.erase(it);
        return true;
    }
    [[nodiscard]] bool contains(const T &value) const
    {
        return std::find(m_items.begin(), m_items.end(), value) != m_items.end();
    }
    [[nodiscard]] qsizetype size() const { return qsizetype(m_items.size()); }
    [[nodiscard]] bool isEmpty() const { return m_items.empty(); }
    [[nodiscard]] const std::vector<T> &values() const { return m_items; }
    [[nodiscard]] const_iterator begin() const { return m_items.begin(); }
    [[nodiscard]] const_iterator end() const { return m_items.end(); }

    friend bool operator==(const OrderedSet &a, const OrderedSet &b)
    {
        if (a.m_items.size() != b.m_items.size())
            return false;
        for (const auto &e : a.m_items)
            if (!b.contains(e))
                return false;
        return true;
    }

private:
    std::vector<T> m_items;
};

} // namespace qv
