#pragma once
// Insertion-ordered map and set whose equality is by content (order does not
// matter for equality, as two maps holding the same entries are the same
// settings), while iteration and JSON keep the insertion order.
//
// Both hold their entries in a vector and, once they hold more than a few,
// an index of the keys beside it: a stored list or map comes from outside
// (a profile's groups, a restored backup) and may hold hundreds of
// thousands of entries, each of which is looked up once as it is inserted,
// so every insert, lookup and comparison costs the same at any size.

#include <QHashFunctions>

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qv {

namespace containers_detail {

// Texts hash as Qt hashes them, enumerations by their value.
struct KeyHash {
    template <class T>
    size_t operator()(const T &v) const
    {
        if constexpr (std::is_enum_v<T>)
            return std::hash<std::underlying_type_t<T>>{}(std::underlying_type_t<T>(v));
        else
            return qHash(v);
    }
};

// Below this many entries a search through the vector is as quick as the
// index, which then is not kept.
inline constexpr size_t kIndexFrom = 16;

} // namespace containers_detail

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
        if (const qsizetype at = indexOf(key); at >= 0) {
            m_entries[size_t(at)].second = std::move(value);
            return;
        }
        m_entries.emplace_back(key, std::move(value));
        if (!m_index.empty())
            m_index.emplace(key, m_entries.size() - 1);
        else if (m_entries.size() >= containers_detail::kIndexFrom)
            rebuildIndex();
    }
    bool remove(const K &key)
    {
        const qsizetype at = indexOf(key);
        if (at < 0)
            return false;
        m_entries.erase(m_entries.begin() + at);
        if (!m_index.empty())
            rebuildIndex();
        return true;
    }
    [[nodiscard]] const V *find(const K &key) const
    {
        const qsizetype at = indexOf(key);
        return at < 0 ? nullptr : &m_entries[size_t(at)].second;
    }
    [[nodiscard]] bool contains(const K &key) const { return indexOf(key) >= 0; }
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
    // The entries whole, for a caller that changes many at once, and a map
    // of entries the caller knows to have distinct keys.
    [[nodiscard]] std::vector<value_type> takeEntries() &&
    {
        m_index.clear();
        return std::move(m_entries);
    }
    [[nodiscard]] static OrderedMap fromDistinct(std::vector<value_type> entries)
    {
        OrderedMap map;
        map.m_entries = std::move(entries);
        if (map.m_entries.size() >= containers_detail::kIndexFrom)
            map.rebuildIndex();
        return map;
    }

    friend bool operator==(const OrderedMap &a, const OrderedMap &b)
    {
        if (a.m_entries.size() != b.m_entries.size())
            return false;
        // Two versions of one map mostly hold their keys in the same places
        // (a delay test changes one value of thousands at a time): compared
        // place by place, and looked up only where the keys differ.
        for (size_t i = 0; i < a.m_entries.size(); ++i) {
            const auto &e = a.m_entries[i];
            const V *other = b.m_entries[i].first == e.first ? &b.m_entries[i].second : b.find(e.first);
            if (!other || !(*other == e.second))
                return false;
        }
        return true;
    }

private:
    [[nodiscard]] qsizetype indexOf(const K &key) const
    {
        if (!m_index.empty()) {
            const auto it = m_index.find(key);
            return it == m_index.end() ? -1 : qsizetype(it->second);
        }
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].first == key)
                return qsizetype(i);
        return -1;
    }
    void rebuildIndex()
    {
        m_index.clear();
        if (m_entries.size() < containers_detail::kIndexFrom)
            return;
        m_index.reserve(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i)
            m_index.emplace(m_entries[i].first, i);
    }

    std::vector<value_type> m_entries;
    std::unordered_map<K, size_t, containers_detail::KeyHash> m_index; // empty while the map is small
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
    // A set of `values` the caller knows to be distinct, taken in their order.
    [[nodiscard]] static OrderedSet fromDistinct(std::vector<T> values)
    {
        OrderedSet set;
        set.m_items = std::move(values);
        set.rebuildIndex();
        return set;
    }
    // Adds `value` unless present; the first occurrence fixes the order.
    bool insert(const T &value)
    {
        if (contains(value))
            return false;
        m_items.push_back(value);
        if (!m_index.empty())
            m_index.insert(value);
        else if (m_items.size() >= containers_detail::kIndexFrom)
            rebuildIndex();
        return true;
    }
    bool remove(const T &value)
    {
        auto it = std::find(m_items.begin(), m_items.end(), value);
        if (it == m_items.end())
            return false;
        m_items.erase(it);
        if (!m_index.empty()) {
            m_index.erase(value);
            if (m_items.size() < containers_detail::kIndexFrom)
                m_index.clear();
        }
        return true;
    }
    [[nodiscard]] bool contains(const T &value) const
    {
        if (!m_index.empty())
            return m_index.count(value) != 0;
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
        for (size_t i = 0; i < a.m_items.size(); ++i)
            if (!(a.m_items[i] == b.m_items[i]) && !b.contains(a.m_items[i]))
                return false;
        return true;
    }

private:
    void rebuildIndex()
    {
        m_index.clear();
        if (m_items.size() < containers_detail::kIndexFrom)
            return;
        m_index.reserve(m_items.size());
        m_index.insert(m_items.begin(), m_items.end());
    }

    std::vector<T> m_items;
    std::unordered_set<T, containers_detail::KeyHash> m_index; // empty while the set is small
};

} // namespace qv
