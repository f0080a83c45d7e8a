#pragma once
// The helper's socket service: one session per accepted connection, each on
// its own thread (the session's serial queue), and the single slot that
// decides which session may own the running core.

#include "helper/code_signature.h"
#include "helper/user_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <sys/types.h>

namespace qv::helper {

class Session;

struct Identity {
    std::string bundlePath;   // the enclosing application bundle, links resolved
    int bundleFd = -1;        // that directory, opened once at start-up
    std::string build;        // its CFBundleVersion, read once at start-up
    signing::PublicKey anchor{};
    std::string team;
    std::string stagingTemplate = "/run/quorvel-tun.XXXXXX";
    // The core never runs as root: it runs as this unprivileged system user
    // with only the capabilities TUN needs.
    std::string coreUser = "quorvel-core";
    // The core's confinement: every path it is given must lie in
    // <coreHome>/<uid of the peer>, a directory this helper makes and owns.
    std::string coreHome = "/var/lib/quorvel-tun";
    int coreHomeFd = -1;
    // A connection that does not own the core and makes no whole request
    // for this long is closed, so idle peers hold no thread.
    int idleLimitSeconds = 30;
    // Bounds on connections served at once, in all and per user; the bound
    // in all leaves room for many users (see Listener::admit).
    int maxSessions = 256;
    int maxSessionsPerUser = 8;
    // What one user's connections may cost: the bytes of peer programs
    // hashed for them (the bound on a program's size, back in full after
    // `hashRefill`), and connections served (the rest are closed at once).
    std::uint64_t hashBudgetBytes = 512ull << 20;
    std::chrono::seconds hashRefill{300};
    int connectionBurst = 64;
    int connectionsPerSecond = 16;
    // The users' subordinate uid ranges: a uid of a user's range counts as
    // that user for every bound above (see SubordinateRanges).
    std::string subordinateUids = "/etc/subuid";
};

// The bundle's check: its main executable signed as the application, with
// the Info.plist bytes it binds. Answers those bytes when the check passes.
// Logs "signature_rejected status=N" when a present signature is refused;
// `plistUnreadable`, when given, tells whether Info.plist could not be read.
[[nodiscard]] std::optional<std::string> verifiedBundle(const Identity &identity, bool *plistUnreadable = nullptr);

// How much a log line matters: the syslog priority that journald reads from
// the line's "<N>" prefix.
enum class LogLevel { error = 3, warning = 4, info = 6 };
void logLifecycle(const std::string &message, LogLevel level = LogLevel::error);

// Only the home of the running core is open to the core's user; every other
// (<coreHome>/<uid>) is root's and open to its peer alone. Used when a core
// stops, and at start-up for homes a killed helper left lent.
void closeHome(int coreHomeFd, uid_t peer);
void closeHomes(int coreHomeFd);
// Removes the staging directories (made from `stagingTemplate`) that an
// earlier run left behind, killed before it could: called at start-up,
// before any core of this run is staged.
void removeStaleStaging(const std::string &stagingTemplate);

class Listener {
public:
    explicit Listener(Identity identity);
    // Accepts connections on `listenFd` until it fails; never returns normally.
    [[noreturn]] void serve(int listenFd);

    // The service is ending (SIGTERM, SIGINT): every connection ends as
    // when its peer leaves, so a running core stops as a stop request stops
    // it (its staged copy removed, the home closed to the core's user).
    // Waits until every connection has ended, at most `limit`; true when
    // all did. Called once, from the thread that took the signal.
    bool stopServing(std::chrono::milliseconds limit);
    [[nodiscard]] bool stopping() const { return m_stopping; }
    // Readable once the service is ending; polled by every connection.
    [[nodiscard]] int stoppingFd() const { return m_stoppingPipe[0]; }

    // The user a peer's uid counts as for the bounds (none: a uid two users'
    // subordinate ranges share, which is not served); called by the accept loop only.
    std::optional<uid_t> accountOf(uid_t uid) { return m_subordinate.accountOf(uid); }

    // The single core slot.
    bool claim(Session *session);
    void release(Session *session);
    // Another connection's session owns the slot.
    bool heldByOther(const Session *session);
    // Room for one more connection of `uid`; every admitted connection is
    // let go once.
    bool admit(uid_t uid);
    void letGo(uid_t uid);
    [[nodiscard]] const Identity &identity() const { return m_identity; }

    // Hashing a peer's program, one at a time per user and within the
    // user's budget. waitHashTurn waits for the user's other hashing to end,
    // while `stillWanted` agrees; chargeHash takes `bytes` from the budget;
    // endHashTurn gives back what was charged but not hashed.
    bool waitHashTurn(uid_t uid, const std::function<bool()> &stillWanted);
    bool chargeHash(uid_t uid, std::uint64_t bytes);
    void endHashTurn(uid_t uid, std::uint64_t unused);

private:
    Identity m_identity;
    std::mutex m_budgetLock;
    std::condition_variable m_hashEnded;
    std::set<uid_t> m_hashing;
    UserBudget m_hashBudget{m_identity.hashBudgetBytes, m_identity.hashRefill};
    UserBudget m_connections{std::uint64_t(m_identity.connectionBurst),
                             std::chrono::milliseconds(1000ll * m_identity.connectionBurst /
                                                       std::max(1, m_identity.connectionsPerSecond))};
    SubordinateRanges m_subordinate{m_identity.subordinateUids};
    std::mutex m_activeLock;
    Session *m_active = nullptr;
    std::mutex m_sessionsLock;
    std::condition_variable m_sessionsEnded;
    std::atomic<bool> m_stopping{false};
    int m_stoppingPipe[2] = {-1, -1};
    int m_sessions = 0;
    std::map<uid_t, int> m_sessionsOf;
};

} // namespace qv::helper
