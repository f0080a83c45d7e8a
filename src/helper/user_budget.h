#pragma once
// What one local user's connections may cost the helper: a bucket per user
// that fills at a steady rate up to its size. What a user takes comes out of
// its own bucket, so one user who asks for more than its share is refused
// while every other user still finds a full one.
//
// Time is passed in with every call: the owner reads its clock once, and a
// test drives the budget with whatever times it likes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>

#include <sys/types.h>

namespace qv::helper {

class UserBudget {
public:
    using Clock = std::chrono::steady_clock;

    // `size`: what a user may take at once; `fill`: how long an empty bucket
    // takes to be full again.
    UserBudget(std::uint64_t size, Clock::duration fill) : m_size(size), m_fill(std::max(fill, Clock::duration(1))) {}

    // Takes `amount` from the user's bucket when it holds that much;
    // otherwise takes nothing and answers false.
    bool take(uid_t uid, std::uint64_t amount, Clock::time_point now)
    {
        Level &level = levelOf(uid, now);
        if (level.amount < amount)
            return false;
        level.amount -= amount;
        return true;
    }
    // Puts back what was taken but not used.
    void giveBack(uid_t uid, std::uint64_t amount, Clock::time_point now)
    {
        Level &level = levelOf(uid, now);
        level.amount = std::min(m_size, level.amount + amount);
    }
    [[nodiscard]] std::uint64_t left(uid_t uid, Clock::time_point now) { return levelOf(uid, now).amount; }
    [[nodiscard]] std::uint64_t size() const { return m_size; }

private:
    struct Level {
        std::uint64_t amount = 0;
        Clock::time_point at;
    };
    // Users seen lately are kept; a full bucket is the same as none, so the
    // full ones go when many users were seen.
    static constexpr std::size_t kKeptUsers = 1024;

    Level &levelOf(uid_t uid, Clock::time_point now)
    {
        if (m_levels.size() >= kKeptUsers && !m_levels.count(uid))
            for (auto it = m_levels.begin(); it != m_levels.end();)
                it = refill(it->second, now) == m_size ? m_levels.erase(it) : std::next(it);
        const auto [it, added] = m_levels.try_emplace(uid, Level{m_size, now});
        if (!added)
            refill(it->second, now);
        return it->second;
    }
    std::uint64_t refill(Level &level, Clock::time_point now) const
    {
        if (now > level.at) {
            // Whole units only; the remainder of the time is kept for the next call.
            const auto elapsed = now - level.at;
            const long double gained = (long double)m_size * (long double)elapsed.count() / (long double)m_fill.count();
            if (gained >= (long double)(m_size - level.amount)) {
                level.amount = m_size;
                level.at = now;
            } else if (gained >= 1) {
                const auto whole = std::uint64_t(gained);
                level.amount += whole;
                level.at += Clock::duration(Clock::rep((long double)whole * (long double)m_fill.count() / (long double)m_size));
            }
        }
        return level.amount;
    }

    std::uint64_t m_size;
    Clock::duration m_fill;
    std::map<uid_t, Level> m_levels;
};

} // namespace qv::helper
