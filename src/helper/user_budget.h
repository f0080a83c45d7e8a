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

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace qv::helper {

// Who a peer's uid counts as. A user may run processes under the uids of
// its subordinate range (/etc/subuid, given to its user namespaces by
// newuidmap): tens of thousands of uids that are no account of this
// machine. Each of them counts as the user that owns its range, so that one
// user's namespaces share that user's places and budgets instead of
// multiplying them. A uid in no range counts as itself.
//
// A uid that the ranges of two users share counts as neither: it is not
// served at all. Charged to one owner, it would let the other's namespaces
// take that owner's places (and the other way round); no choice of owner
// keeps each user's connections from being refused for another's.
//
// The file is read again whenever it changed (looked at on every call; it
// is root's, small and rarely written).
class SubordinateRanges {
public:
    explicit SubordinateRanges(std::string path) : m_path(std::move(path)) {}

    // The account a uid counts as; none for a uid that two users' ranges share.
    [[nodiscard]] std::optional<uid_t> accountOf(uid_t uid)
    {
        refresh();
        std::optional<uid_t> owner;
        for (const Range &r : m_ranges)
            if (uid >= r.first && std::uint64_t(uid) - r.first < r.count) {
                if (owner && *owner != r.owner)
                    return std::nullopt;
                owner = r.owner;
            }
        return owner ? *owner : uid;
    }

private:
    struct Range {
        uid_t first;
        std::uint64_t count;
        uid_t owner;
    };
    struct Seen {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const Seen &) const = default;
    };
    // More than any machine's list of users holds; the rest is not read.
    static constexpr std::size_t kMaxBytes = 16u << 20;

    void refresh()
    {
        struct stat st {};
        Seen now;
        if (::stat(m_path.c_str(), &st) == 0)
            now = Seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                       st.st_ctim.tv_nsec};
        if (m_read && now == m_seen)
            return;
        m_read = true;
        m_seen = now;
        m_ranges.clear();
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        std::string text;
        char buffer[65536];
        for (ssize_t n; text.size() < kMaxBytes && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            text.append(buffer, std::size_t(n));
        }
        ::close(fd);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            parseLine(text.substr(at, end - at));
            at = end + 1;
        }
    }
    // "owner:first:count", the owner by name or by uid.
    void parseLine(const std::string &line)
    {
        const auto a = line.find(':');
        const auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos || a == 0 || line[0] == '#')
            return;
        const auto number = [](const std::string &text, std::uint64_t &out) {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
                return false;
            out = std::strtoull(text.c_str(), nullptr, 10);
            return out <= 0xffffffffull;
        };
        std::uint64_t first = 0, count = 0, ownerId = 0;
        if (!number(line.substr(a + 1, b - a - 1), first) || !number(line.substr(b + 1), count) || count == 0)
            return;
        const std::string owner = line.substr(0, a);
        uid_t account = uid_t(first); // a range of no account counts as one user of its own
        if (number(owner, ownerId)) {
            account = uid_t(ownerId);
        } else {
            passwd pw{};
            passwd *found = nullptr;
            std::vector<char> buffer(16384);
            if (::getpwnam_r(owner.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
                account = found->pw_uid;
        }
        m_ranges.push_back(Range{uid_t(first), count, account});
    }

    std::string m_path;
    bool m_read = false;
    Seen m_seen;
    std::vector<Range> m_ranges;
};

} // namespace qv::helper
