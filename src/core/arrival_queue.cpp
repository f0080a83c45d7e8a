#include "core/arrival_queue.h"

namespace qv {

ArrivalQueue::Ticket ArrivalQueue::reserve()
{
    m_entries.emplace_back();
    return m_head + Ticket(m_entries.size()) - 1;
}

void ArrivalQueue::fill(Ticket ticket, Effect effect)
{
    if (ticket < m_head || ticket - m_head >= Ticket(m_entries.size()))
        return;
    Entry &entry = m_entries[size_t(ticket - m_head)];
    entry.effect = std::move(effect);
    entry.ready = true;
    deliver();
}

void ArrivalQueue::deliver()
{
    // An effect that lets another arrival in (a resumed request that sends or
    // stops) leaves it to the loop already running here.
    if (m_delivering)
        return;
    m_delivering = true;
    const std::weak_ptr<char> alive = m_alive;
    while (!m_entries.empty() && m_entries.front().ready) {
        const Effect effect = std::move(m_entries.front().effect);
        m_entries.pop_front();
        ++m_head;
        if (effect)
            effect();
        if (alive.expired())
            return; // the effect ended our owner, and this queue with it
    }
    m_delivering = false;
}

} // namespace qv
