#pragma once
// What arrives from the core takes effect in arrival order, although some
// arrivals take longer to prepare than later ones (a large frame is decoded on
// a worker while the small frames behind it are read at once).

#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>

namespace qv {

class ArrivalQueue {
public:
    // Runs on the owner's thread and must not throw; it may end the owner.
    using Effect = std::function<void()>;
    using Ticket = quint64;

    // Takes a place for an arrival whose effect is not known yet; every later
    // arrival waits behind it.
    [[nodiscard]] Ticket reserve();
    // Gives a reserved place its effect (empty: none), then runs every effect
    // that is ready from the head on.
    void fill(Ticket ticket, Effect effect);
    // An arrival whose effect is known now.
    void push(Effect effect) { fill(reserve(), std::move(effect)); }

private:
    struct Entry {
        Effect effect;
        bool ready = false;
    };
    void deliver();

    std::deque<Entry> m_entries;
    Ticket m_head = 0; // the ticket of m_entries.front()
    bool m_delivering = false;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

} // namespace qv
