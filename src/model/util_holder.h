#pragma once
// The bounded list behind the logs, requests and traffic histories: entries
// oldest first, and once there are more than maxLength (0 = unbounded) the
// oldest drop out.
//
// A Holder is a reference to one list object, like the records that hold it
// expect: copies of a Holder are the same list (an addition through one is
// seen through all) and compare equal; makeHolder() makes a new list object.
// Equality and qHash are by identity, never by contents.
//
// The histories publish each addition as makeHolder(current) + withAdded(),
// up to thousands of times per second, so neither may copy the entries.
// Entries live in fixed-size append-only chunks shared between list objects:
// makeHolder copies a handful of chunk pointers, withAdded appends in place
// when no other list has appended past this one's end (otherwise it copies
// one chunk), and trimming only moves the start. Both are O(1) amortised for
// bounded lists. Entries are never changed once added, so a published list
// can be read while a newer one grows; additions must come from one thread.

#include <QHashFunctions>
#include <QList>
#include <QtGlobal>

#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace qv {

template <class T>
class Holder {
    static constexpr qsizetype kChunk = 256;

    struct Chunk {
        Chunk() { items.reserve(size_t(kChunk)); } // never reallocates, so readers' entries stay put
        std::vector<T> items;
    };
    using ChunkPtr = std::shared_ptr<Chunk>;

    struct Object {
        qsizetype maxLength = 0;
        std::vector<ChunkPtr> chunks;
        qsizetype front = 0; // position of the oldest entry in chunks[0]
        qsizetype size = 0;
    };

public:
    using value_type = T;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;
        reference operator*() const { return (*m_chunk)->items[size_t(m_slot)]; }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            if (++m_slot == kChunk) {
                ++m_chunk;
                m_slot = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator &, const const_iterator &) = default;

    private:
        friend class Holder;
        const_iterator(const ChunkPtr *chunk, qsizetype slot) : m_chunk(chunk), m_slot(slot) {}
        const ChunkPtr *m_chunk = nullptr;
        qsizetype m_slot = 0;
    };

    explicit Holder(qsizetype maxLength = 0) : d(std::make_shared<Object>())
    {
        Q_ASSERT(maxLength >= 0);
        d->maxLength = maxLength;
    }
    // The entries are taken oldest first and trimmed to the bound at once.
    Holder(qsizetype maxLength, std::initializer_list<T> entries) : Holder(maxLength)
    {
        addTrimmed(entries.begin(), entries.end());
    }
    Holder(qsizetype maxLength, const QList<T> &entries) : Holder(maxLength) { addTrimmed(entries.begin(), entries.end()); }
    Holder(qsizetype maxLength, const std::vector<T> &entries) : Holder(maxLength)
    {
        addTrimmed(entries.begin(), entries.end());
    }

    // Appends at the end, then drops the oldest entries beyond the bound.
    void withAdded(T entry)
    {
        Object &o = *d;
        const qsizetype end = o.front + o.size;
        if (end == qsizetype(o.chunks.size()) * kChunk) {
            o.chunks.push_back(std::make_shared<Chunk>());
        } else {
            ChunkPtr &last = o.chunks.back();
            const qsizetype used = end - (qsizetype(o.chunks.size()) - 1) * kChunk;
            if (qsizetype(last->items.size()) != used) {
                // Another list appended past our end in the shared chunk: branch off.
                auto own = std::make_shared<Chunk>();
                own->items.assign(last->items.begin(), last->items.begin() + used);
                last = std::move(own);
            }
        }
        o.chunks.back()->items.push_back(std::move(entry));
        ++o.size;
        trim();
    }

    [[nodiscard]] qsizetype maxLength() const { return d->maxLength; }
    [[nodiscard]] qsizetype size() const { return d->size; }
    [[nodiscard]] bool isEmpty() const { return d->size == 0; }
    [[nodiscard]] const T &at(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < d->size);
        const qsizetype p = d->front + i;
        return d->chunks[size_t(p / kChunk)]->items[size_t(p % kChunk)];
    }
    [[nodiscard]] const T &operator[](qsizetype i) const { return at(i); }
    [[nodiscard]] const T &first() const { return at(0); }
    [[nodiscard]] const T &last() const { return at(d->size - 1); }
    [[nodiscard]] const_iterator begin() const { return iteratorAt(d->front); }
    [[nodiscard]] const_iterator end() const { return iteratorAt(d->front + d->size); }
    // A copy for views that want a contiguous list.
    [[nodiscard]] QList<T> toList() const
    {
        QList<T> out;
        out.reserve(size());
        for (const T &e : *this)
            out.append(e);
        return out;
    }

    friend bool operator==(const Holder &a, const Holder &b) { return a.d == b.d; }
    friend size_t qHash(const Holder &h, size_t seed = 0) { return ::qHash(static_cast<const void *>(h.d.get()), seed); }

private:
    template <class U>
    friend Holder<U> makeHolder(const Holder<U> &other);

    const_iterator iteratorAt(qsizetype position) const
    {
        return const_iterator(d->chunks.data() + position / kChunk, position % kChunk);
    }

    template <class It>
    void addTrimmed(It first, It last)
    {
        const auto count = qsizetype(std::distance(first, last));
        if (d->maxLength > 0 && count > d->maxLength)
            std::advance(first, count - d->maxLength);
        for (; first != last; ++first)
            withAdded(*first);
    }

    void trim()
    {
        Object &o = *d;
        if (o.maxLength <= 0)
            return;
        while (o.size > o.maxLength) {
            ++o.front;
            --o.size;
            if (o.front == kChunk) {
                o.chunks.erase(o.chunks.begin());
                o.front = 0;
            }
        }
    }

    std::shared_ptr<Object> d;
};

// A new list object with the same bound and the same entries.
template <class T>
[[nodiscard]] Holder<T> makeHolder(const Holder<T> &other)
{
    Holder<T> copy(other.d->maxLength);
    *copy.d = *other.d; // shares the append-only chunks
    return copy;
}

} // namespace qv
