#pragma once
// Follows one of the application's bounded histories (requests, logs) for a
// page: the page gets the current list at once, then at most one new list
// per window (300 ms), 300 ms after the first change of a burst, with the
// newest list of the burst. Further changes inside the window only replace
// the pending list, which is copied out of the shared history only when
// the window closes.

#include "app/state/provider_container.h"
#include "model/util_holder.h"
#include "model/util_jobs.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

template <class T>
class HistoryFeed {
public:
    using HolderPtr = std::shared_ptr<Holder<T>>;
    static constexpr std::chrono::milliseconds kWindow{300};

    // `show` gets each list that differs from the last one shown.
    HistoryFeed(state::Container &container, const state::StateProvider<HolderPtr> &provider, FunctionTag tag,
                TimerSource &timers, std::function<void(std::vector<T>)> show)
        : m_throttler(std::make_unique<Throttler>(nullptr, &timers)), m_tag(tag), m_show(std::move(show))
    {
        m_shown = toVector(container.read(provider));
        m_show(m_shown);
        m_subscription = container.listen(provider, [this](const HolderPtr &holder) {
            m_pending = holder;
            m_throttler->call(m_tag, [this] { flush(); }, false, kWindow);
        });
    }
    ~HistoryFeed() { m_subscription.cancel(); }
    HistoryFeed(const HistoryFeed &) = delete;
    HistoryFeed &operator=(const HistoryFeed &) = delete;

    [[nodiscard]] const std::vector<T> &shown() const { return m_shown; }

private:
    static std::vector<T> toVector(const HolderPtr &holder)
    {
        return holder ? std::vector<T>(holder->begin(), holder->end()) : std::vector<T>{};
    }
    void flush()
    {
        if (!m_pending)
            return;
        std::vector<T> list = toVector(m_pending);
        m_pending.reset();
        if (list == m_shown)
            return;
        m_shown = list;
        m_show(std::move(list));
    }

    std::unique_ptr<Throttler> m_throttler;
    FunctionTag m_tag;
    std::function<void(std::vector<T>)> m_show;
    std::vector<T> m_shown;
    HolderPtr m_pending;
    state::Subscription m_subscription;
};

} // namespace qv
