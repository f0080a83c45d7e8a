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
#include <QtGlobal>

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

namespace containers_detail {

// Texts hash as Qt hashes them, with the process's random seed (names from
// outside cannot be chosen to collide), enumerations by their value.
struct KeyHash {
    template <class T>
    size_t operator()(const T &v) const
    {
        if constexpr (std::is_enum_v<T>)
            return std::hash<std::underlying_type_t<T>>{}(std::underlying_type_t<T>(v));
        else
            return qHash(v, QHashSeed::globalSeed());
    }
};

// Below this many entries a search through the vector is as quick as the
// index, which then is not kept.
inline constexpr size_t kIndexFrom = 16;

// The positions of a vector's entries, found by their keys' hashes: an
// open-addressing table of 32-bit positions, at most half full, so the index
// takes 8 to 16 bytes an entry beside the entries themselves.
class PositionIndex {
public:
    [[nodiscard]] bool empty() const { return m_slots.empty(); }
    void clear()
    {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_used = 0;
    }
    // The position whose key (keyAt) equals `key`, or -1.
    template <class K, class KeyAt>
    [[nodiscard]] qsizetype find(const K &key, size_t hash, const KeyAt &keyAt) const
    {
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const quint32 at = m_slots[i];
            if (at == kEmpty)
                return -1;
            if (keyAt(at) == key)
                return qsizetype(at);
        }
    }
    // Adds the next position, whose key is not in the table yet.
    template <class HashAt>
    void add(size_t hash, const HashAt &hashAt)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            rebuild(m_used, hashAt, m_used + 1);
        place(quint32(m_used), hash);
        ++m_used;
    }
    // The table of positions 0 to n-1 (hashAt gives each key's hash).
    template <class HashAt>
    void rebuild(size_t n, const HashAt &hashAt, size_t room = 0)
    {
        size_t capacity = 32;
        while (capacity < 2 * std::max(n, room) + 2)
            capacity <<= 1;
        m_slots.assign(capacity, kEmpty);
        for (size_t i = 0; i < n; ++i)
            place(quint32(i), hashAt(i));
        m_used = n;
    }

private:
    static constexpr quint32 kEmpty = 0xffffffffu;
    void place(quint32 at, size_t hash)
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        while (m_slots[i] != kEmpty)
            i = (i + 1) & mask;
        m_slots[i] = at;
    }
    std::vector<quint32> m_slots;
    size_t m_used = 0;
};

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
            m_index.add(hashOf(key), [this](size_t i) { return hashOf(m_entries[i].first); });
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
    static size_t hashOf(const K &key) { return containers_detail::KeyHash{}(key); }
    [[nodiscard]] qsizetype indexOf(const K &key) const
    {
        if (!m_index.empty())
            return m_index.find(key, hashOf(key), [this](quint32 i) -> const K & { return m_entries[i].first; });
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].first == key)
                return qsizetype(i);
        return -1;
    }
    void rebuildIndex()
    {
        m_index.clear();
        if (m_entries.size() >= containers_detail::kIndexFrom)
            m_index.rebuild(m_entries.size(), [this](size_t i) { return hashOf(m_entries[i].first); });
    }

    std::vector<value_type> m_entries;
    containers_detail::PositionIndex m_index; // empty while the map is small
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
            m_index.add(hashOf(value), [this](size_t i) { return hashOf(m_items[i]); });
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
        if (!m_index.empty())
            rebuildIndex();
        return true;
    }
    [[nodiscard]] bool contains(const T &value) const
    {
        if (!m_index.empty())
            return m_index.find(value, hashOf(value), [this](quint32 i) -> const T & { return m_items[i]; }) >= 0;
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
    static size_t hashOf(const T &value) { return containers_detail::KeyHash{}(value); }
    void rebuildIndex()
    {
        m_index.clear();
        if (m_items.size() >= containers_detail::kIndexFrom)
            m_index.rebuild(m_items.size(), [this](size_t i) { return hashOf(m_items[i]); });
    }

    std::vector<T> m_items;
    containers_detail::PositionIndex m_index; // empty while the set is small
};

} // namespace qv
