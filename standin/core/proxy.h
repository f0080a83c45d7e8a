// Inbound side: the mixed/http/socks listeners, one handler thread per connection,
// the byte relay, live connection tracking and the traffic counters.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"

namespace quorvel::core {

class FrameWriter;

struct Conn {
    std::string id;
    Metadata md;
    std::vector<std::string> chains;
    std::string rule, rulePayload, remoteDestination;
    std::chrono::system_clock::time_point start;
    bool proxied = false;
    std::atomic<uint64_t> up{0}, down{0};
    uint64_t lastUp = 0, lastDown = 0;      // sampler bookkeeping, under the tracker lock
    int64_t upSpeed = 0, downSpeed = 0;
    int clientFd = -1, remoteFd = -1;
    std::atomic<bool> closed{false};
    void cut();
    Json json() const;
};

class ProxyServer {
public:
    ProxyServer(Engine& engine, FrameWriter& out);
    ~ProxyServer();

    // Raises the process's open-file limit to its hard limit; call once at start.
    static void raiseFileLimit();
    // Connections served at once: each holds two descriptors, so the cap
    // follows the open-file limit, less a reserve for everything else.
    static int maxConnections();

    // Opens the ports the current configuration names; "" or the error text.
    std::string start();
    void stop();
    bool running() const;
    // Re-opens the listeners when a new configuration (`next`, else the
    // engine's current one) changed ports or LAN access. When the new ones
    // cannot open, the old ones keep serving (the error is the answer) and
    // the next change tries again.
    std::string reconfigure(std::shared_ptr<const Runtime> next = nullptr);
    int64_t runTimeMs() const;

    Json traffic(bool onlyProxy) const;
    Json totalTraffic(bool onlyProxy) const;
    void resetTraffic();
    Json connections() const;
    bool closeConnection(const std::string& id);
    void closeAll();
    // Stops everything and waits (bounded) for the connection threads.
    void shutdown(int waitMs);

private:
    struct Bound {
        int fd;
        std::string kind;  // mixed, http, socks
        uint16_t port;
    };
    struct Plan {
        std::vector<std::pair<std::string, uint16_t>> ports;  // kind, port
        std::vector<std::string> addresses;
        bool operator==(const Plan& o) const { return ports == o.ports && addresses == o.addresses; }
    };
    Plan planFor(const Runtime& rt) const;
    // Binds every listener of the plan, or none: "" or the first error.
    std::string bindPlan(const Plan& plan, std::vector<Bound>* out);
    // Starts accepting on listeners bindPlan opened.
    std::string serveLocked(const Plan& plan, std::vector<Bound> bound);
    std::string openLocked(const Plan& plan);
    void closeLocked();
    void acceptLoop(std::vector<Bound> bound, int wakeFd);
    void handle(int fd, std::string kind, uint16_t inPort);
    // True when the connection went on to a relay loop, which owns it from then on.
    bool serve(int fd, const std::string& kind, uint16_t inPort);
    struct Relay;
    class RelayLoop;
    // Moves what can move now in both directions; false once the connection is over.
    bool pump(Relay& r);
    void finishRelay(Relay& r);
    void sampleLoop();
    void track(const std::shared_ptr<Conn>& c);
    void untrack(const std::string& id);
    // A request record for the history: sent once the connection is over
    // (a refused one at once), so it carries everything the connection moved.
    void report(const Conn& c);

    Engine& engine_;
    FrameWriter& out_;

    mutable std::mutex listenMu_;
    std::vector<Bound> bound_;
    Plan plan_;
    bool running_ = false;
    int wakePipe_[2] = {-1, -1};
    std::thread acceptThread_;
    std::chrono::steady_clock::time_point startedAt_;

    mutable std::mutex connMu_;
    std::map<std::string, std::shared_ptr<Conn>> conns_;
    std::condition_variable handlersDone_;
    int handlers_ = 0;

    // Totals: [0] every connection, [1] only those through a proxy node.
    std::atomic<uint64_t> totalUp_[2] = {0, 0}, totalDown_[2] = {0, 0};
    mutable std::mutex rateMu_;
    int64_t rateUp_[2] = {0, 0}, rateDown_[2] = {0, 0};

    // The relays of established connections: a few threads, each polling
    // thousands of sockets, instead of a thread (or two) per connection.
    std::vector<std::unique_ptr<RelayLoop>> loops_;
    std::atomic<unsigned> nextLoop_{0};

    std::mutex sampleMu_;
    std::condition_variable sampleCv_;
    bool samplerStop_ = false;
    bool stopping_ = false;  // under connMu_
    std::thread sampler_;
};

}  // namespace quorvel::core
