/*
 * Listens for proxy clients, works out where each wants to go, dials that target and copies bytes
 * both ways while counting them. One accept thread starts a handler thread per client for the
 * blocking handshake and dial; the connected pair of sockets then moves to one of a few epoll
 * loops, which owns it until it ends. listenMu_ guards the listening state, connMu_ the connection
 * table, the handler count and the stopping flag, and rateMu_ the sampled rates. A further thread
 * turns the running totals into speeds.
 */
#include "proxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "channel.h"

namespace quorvel::core {

namespace {

// Given afresh to each read of the handshake; it is not a limit for the handshake as a whole.
constexpr int kHandshakeMs = 30000;
constexpr int kDialMs = 10000;
constexpr size_t kRelayBuffer = 64 * 1024;  // one per direction of each connection
// Each loop is one thread, and new connections are dealt out to them in turn.
constexpr int kRelayLoops = 2;

// The second field of statm is the number of resident pages: 5,000 pages of 4,096 bytes make
// 20,480,000. If the file cannot be read or parsed the result is 0.
int64_t memoryBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// Returns a listening socket the caller must close, or -1 with the reason in `err`. Only address
// literals are accepted, no host names.
int listenOn(const std::string& address, uint16_t port, std::string* err)
{
    auto ip = IpAddr::parse(address);
    if (!ip) {
        *err = "invalid bind address " + address;
        return -1;
    }
    int fd = ::socket(ip->v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT. It does not
    // allow a second listener beside a live one, which is why reconfigure() has to handle
    // overlapping ports.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (ip->v6) {
        int zero = 0;
        // Switches off IPv6-only mode, so a socket on "::" takes IPv4 clients as well; planFor
        // relies on this when it names "::" alone for LAN access.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, ip->b.data(), 16);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        std::memcpy(&a->sin_addr, ip->b.data(), 4);
        len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1024) != 0) {
        *err = "listen " + formatHostPort(address, port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string reasonLine(int code)
{
    switch (code) {
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 407: return "407 Proxy Authentication Required";
    case 502: return "502 Bad Gateway";
    default: return std::to_string(code) + " Error";
    }
}

// Answers with a complete response; an empty `text` repeats the status as the body. The write's
// result is ignored because the callers give up the connection right after.
void httpError(int fd, int code, const std::string& text = {})
{
    std::string body = text.empty() ? reasonLine(code) + "\n" : text + "\n";
    std::string resp = "HTTP/1.1 " + reasonLine(code) + "\r\n";
    // The challenge tells a client that credentials are wanted and in which scheme. The connection
    // closes as well, so it has to retry on a new one.
    if (code == 407) resp += "Proxy-Authenticate: Basic realm=\"QuorvelCore\"\r\n";
    resp += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
    writeAll(fd, resp);
}

bool checkBasic(const Runtime& rt, const std::string& header)
{
    std::string h = trim(header);
    // A match also proves that at least six characters are there, which the substr(6) below needs.
    if (!iequals(h.substr(0, 6), "basic ")) return false;
    auto decoded = base64Decode(trim(h.substr(6)));
    if (!decoded) return false;
    // The first colon separates the two parts, so a password may contain colons: "ann:a:b" is user
    // "ann" with password "a:b".
    auto colon = decoded->find(':');
    if (colon == std::string::npos) return false;
    for (auto& [u, p] : rt.auth)
        if (u == decoded->substr(0, colon) && p == decoded->substr(colon + 1)) return true;
    return false;
}

}  // namespace

// One established connection in a relay loop. Each direction has a buffer:
// what its destination has not taken yet waits there, and its source is not
// read meanwhile, so a slow reader holds up only its own direction.
struct ProxyServer::Relay {
    // The unread data is buf[begin, end). A direction waits either to read, with the buffer empty,
    // or to write, with something in it, never for both.
    struct Direction {
        int src, dst;
        bool upload;
        std::unique_ptr<char[]> buf{new char[kRelayBuffer]};
        size_t begin = 0, end = 0;  // read from src, not yet written to dst
        bool eof = false;           // src ended; dst's write side is shut once the buffer is empty
        bool done = false;
        bool wantsRead() const { return !done && !eof && begin == end; }
        bool wantsWrite() const { return !done && begin < end; }
    };
    // epoll hands back a pointer to the tag, which leads to the relay. Tags and relay point at
    // each other's memory, so a Relay must stay at one address while it lives.
    struct Tag {
        Relay* relay;
        int fd;
        uint32_t events = 0;  // registered with the loop's epoll; 0: not registered
    };
    // Declared before the two arrays because their initialisers read the descriptors through it;
    // members are built in declaration order.
    std::shared_ptr<Conn> c;
    // The order is fixed: dirs[0] runs from client to remote and dirs[1] back, while tags[0] is
    // the client's socket and tags[1] the remote's. step() depends on it.
    Direction dirs[2];
    Tag tags[2];
    Relay(std::shared_ptr<Conn> conn)
        : c(std::move(conn)),
          dirs{{c->clientFd, c->remoteFd, true}, {c->remoteFd, c->clientFd, false}},
          tags{{this, c->clientFd}, {this, c->remoteFd}}
    {
    }
};

// A thread with its own epoll set that drives many relays. Other threads reach it only through
// add() and the destructor, which leave their message under mu_ and then wake it; everything else
// runs on the loop's thread and needs no lock.
class ProxyServer::RelayLoop {
public:
    explicit RelayLoop(ProxyServer& server) : server_(server)
    {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;  // the wake-up
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
        // Started last, because run() uses both descriptors at once.
        thread_ = std::thread([this] { run(); });
    }
    // Joins the thread first; after that nobody else touches live_ or incoming_. Relays still
    // there are closed directly and not through finishRelay, so no final report is sent for them.
    ~RelayLoop()
    {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        for (Relay* r : live_) {
            ::close(r->c->clientFd);
            ::close(r->c->remoteFd);
            delete r;
        }
        for (auto& r : incoming_) {
            ::close(r->c->clientFd);
            ::close(r->c->remoteFd);
        }
        ::close(wake_);
        ::close(ep_);
    }
    // Takes over the relay and its two sockets. The caller must not use the descriptors
    // afterwards, as the loop may close them at any moment.
    void add(std::unique_ptr<Relay> r)
    {
        {
            std::lock_guard lk(mu_);
            incoming_.push_back(std::move(r));
        }
        wake();
    }

private:
    void wake()
    {
        // An eventfd adds up what is written, so several wake-ups may arrive as one. run()
        // therefore takes the whole incoming list each time rather than one entry.
        uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
        }
    }
    // Only what the relay waits for is registered: a socket waited on for
    // nothing is taken out, so its hang-up cannot wake the loop in vain.
    void interest(Relay::Tag& tag, uint32_t events)
    {
        // Saves a system call when nothing changed, and also guarantees that a removal below
        // concerns a socket that is registered.
        if (tag.events == events) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = &tag;
        // Nothing wanted removes the socket, nothing registered so far adds it, and otherwise the
        // mask is changed.
        const int op = events == 0 ? EPOLL_CTL_DEL : tag.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        ::epoll_ctl(ep_, op, tag.fd, &ev);
        tag.events = events;
    }
    // Moves what can move; a relay that is over is taken out of the loop and
    // put in `over`, to be freed once the round's events are all handled
    // (another event of the round may still name it).
    void step(Relay* r, std::vector<std::unique_ptr<Relay>>& over)
    {
        if (!server_.pump(*r)) {
            // Both sockets leave epoll before finishRelay closes them. Once closed, their numbers
            // may be given to new connections, and a late removal would hit the wrong one.
            interest(r->tags[0], 0);
            interest(r->tags[1], 0);
            live_.erase(r);
            server_.finishRelay(*r);
            over.emplace_back(r);
            return;
        }
        // The client's socket is read for the upload and written for the download; the remote's,
        // below, is the reverse.
        interest(r->tags[0], (r->dirs[0].wantsRead() ? EPOLLIN : 0u) | (r->dirs[1].wantsWrite() ? EPOLLOUT : 0u));
        interest(r->tags[1], (r->dirs[1].wantsRead() ? EPOLLIN : 0u) | (r->dirs[0].wantsWrite() ? EPOLLOUT : 0u));
    }
    void run()
    {
        std::vector<epoll_event> events(256);
        while (true) {
            // Waits without a time limit, so new relays and the stop request are noticed only
            // through wake_.
            int n = ::epoll_wait(ep_, events.data(), int(events.size()), -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A relay is stepped once per round, though both its sockets may
            // have events; one that ends stays allocated until the round is over.
            std::set<Relay*> stepped;
            std::vector<std::unique_ptr<Relay>> over;
            for (int i = 0; i < n; ++i) {
                auto* tag = static_cast<Relay::Tag*>(events[size_t(i)].data.ptr);
                if (!tag) {
                    uint64_t count = 0;
                    if (::read(wake_, &count, sizeof count) < 0) {
                    }
                    std::vector<std::unique_ptr<Relay>> fresh;
                    {
                        std::lock_guard lk(mu_);
                        // Entries still in incoming_ are left for the destructor, which closes
                        // them after the join.
                        if (stop_) return;
                        fresh.swap(incoming_);
                    }
                    // A new relay is stepped at once: this first step is what registers its
                    // sockets, and without it no event could ever arrive for it. The lock is
                    // already released, so add() is not held up by the transfer.
                    for (auto& r : fresh) {
                        Relay* raw = r.release();
                        live_.insert(raw);
                        stepped.insert(raw);
                        step(raw, over);
                    }
                    continue;
                }
                // insert() reports true only for the first event of a relay in this round.
                // Comparing addresses works because ended relays are kept in `over`, so none can
                // be reused by a new relay meanwhile.
                if (stepped.insert(tag->relay).second) step(tag->relay, over);
            }
        }
    }

    ProxyServer& server_;
    int ep_ = -1, wake_ = -1;
    std::mutex mu_;
    std::vector<std::unique_ptr<Relay>> incoming_;
    bool stop_ = false;
    std::set<Relay*> live_;  // only the loop's thread touches it
    std::thread thread_;
};

// Shuts the sockets down but leaves them open, since closing belongs to their owner. The shutdown
// raises events that wake the relay loop, and `closed`, set first, makes pump() end the relay
// there.
void Conn::cut()
{
    closed = true;
    if (clientFd >= 0) ::shutdown(clientFd, SHUT_RDWR);
    if (remoteFd >= 0) ::shutdown(remoteFd, SHUT_RDWR);
}

Json Conn::json() const
{
    Json metadata = {{"uid", 0},
                     {"network", md.network},
                     {"type", md.inbound},
                     {"sourceIP", md.srcIp},
                     {"sourcePort", std::to_string(md.srcPort)},
                     {"destinationIP", md.dstIp},
                     {"destinationPort", std::to_string(md.dstPort)},
                     {"host", md.host},
                     {"dnsMode", "normal"},
                     {"process", ""},
                     {"processPath", ""},
                     {"remoteDestination", remoteDestination},
                     {"sourceGeoIP", Json::array()},
                     {"destinationGeoIP", Json::array()},
                     {"destinationIPASN", ""},
                     {"sourceIPASN", ""},
                     {"specialRules", ""},
                     {"specialProxy", ""}};
    return {{"id", id},
            {"upload", up.load()},
            {"download", down.load()},
            {"start", isoUtc(start)},
            {"metadata", std::move(metadata)},
            {"chains", chains},
            {"rule", rule},
            {"rulePayload", rulePayload},
            {"downloadSpeed", downSpeed},
            {"uploadSpeed", upSpeed}};
}

ProxyServer::ProxyServer(Engine& engine, FrameWriter& out) : engine_(engine), out_(out)
{
    for (int i = 0; i < kRelayLoops; ++i) loops_.push_back(std::make_unique<RelayLoop>(*this));
    sampler_ = std::thread([this] { sampleLoop(); });
}

// The loops call back into this object through pump() and finishRelay(), so they are joined here
// explicitly, while all other members still exist.
ProxyServer::~ProxyServer()
{
    shutdown(0);
    loops_.clear();
}

// Raises the soft limit to the hard one, and must run before the first call of maxConnections(),
// which keeps its result for good. Failure is ignored and leaves the old limit in force.
void ProxyServer::raiseFileLimit()
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

int ProxyServer::maxConnections()
{
    // Computed once. A relayed connection needs two descriptors, hence the division by two after
    // the reserve is taken off: a limit of 1,024 leaves 896 and allows 448 connections. Small
    // limits keep half instead, so 200 gives 100 and then 50, and the result stays between 16 and
    // 65,536.
    static const int cap = [] {
        constexpr rlim_t kReserve = 128;  // listeners, stdio, configuration and geodata files, dials in flight
        constexpr rlim_t kCeiling = 65536;
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return int(kCeiling);
        const rlim_t usable = files.rlim_cur > 2 * kReserve ? files.rlim_cur - kReserve : files.rlim_cur / 2;
        return int(std::min<rlim_t>(std::max<rlim_t>(usable / 2, 16), kCeiling));
    }();
    return cap;
}

// Derived from the settings alone, so reconfigure() can compare two plans to see whether the
// listeners must change. A port of 0 is switched off.
ProxyServer::Plan ProxyServer::planFor(const Runtime& rt) const
{
    Plan p;
    if (rt.mixedPort) p.ports.emplace_back("mixed", rt.mixedPort);
    if (rt.httpPort) p.ports.emplace_back("http", rt.httpPort);
    if (rt.socksPort) p.ports.emplace_back("socks", rt.socksPort);
    if (!rt.allowLan) {
        p.addresses = {"127.0.0.1", "::1"};
    } else if (rt.bindAddress.empty() || rt.bindAddress == "*") {
        p.addresses = {"::"};
    } else {
        p.addresses = {rt.bindAddress};
    }
    return p;
}

// All or nothing: on failure every socket opened so far is closed, the first reason is returned
// and `*out` is untouched. A plan without ports succeeds with an empty list.
std::string ProxyServer::bindPlan(const Plan& plan, std::vector<Bound>* out)
{
    std::vector<Bound> bound;
    for (auto& [kind, port] : plan.ports) {
        bool any = false;
        std::string firstErr;
        for (auto& addr : plan.addresses) {
            std::string err;
            int fd = listenOn(addr, port, &err);
            // Where the IPv6 wildcard cannot be opened, the IPv4 one is tried before the port
            // counts as failed.
            if (fd < 0 && addr == "::") fd = listenOn("0.0.0.0", port, &err);
            if (fd < 0) {
                // ::1 is optional: hosts without IPv6 still get the IPv4 loopback listener.
                if (addr == "::1" && any) continue;
                if (firstErr.empty()) firstErr = err;
                if (addr != "::1") {
                    for (auto& b : bound) ::close(b.fd);
                    return firstErr;
                }
                continue;
            }
            any = true;
            bound.push_back({fd, kind, port});
        }
        if (!any) {
            for (auto& b : bound) ::close(b.fd);
            return firstErr;
        }
    }
    *out = std::move(bound);
    return {};
}

// Needs listenMu_ held and the previous set closed: wakePipe_ and acceptThread_ are overwritten,
// and assigning to a thread that is still joinable ends the process. It owns `bound` from the
// start and closes it when the pipe fails.
std::string ProxyServer::serveLocked(const Plan& plan, std::vector<Bound> bound)
{
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        for (auto& b : bound) ::close(b.fd);
        return std::string("pipe: ") + std::strerror(errno);
    }
    bound_ = bound;
    plan_ = plan;
    for (auto& b : bound) Log::info(b.kind + " listener on port " + std::to_string(b.port));
    // The thread works on copies of the list and the pipe end, so it never reads members that
    // listenMu_ guards.
    acceptThread_ = std::thread([this, bound, wake = wakePipe_[0]] { acceptLoop(bound, wake); });
    return {};
}

std::string ProxyServer::openLocked(const Plan& plan)
{
    std::vector<Bound> bound;
    std::string err = bindPlan(plan, &bound);
    if (!err.empty()) return err;
    return serveLocked(plan, std::move(bound));
}

// Wakes the accept thread, joins it and only then closes the sockets, so it never polls a number
// that has been closed or reused. Joining under listenMu_ cannot deadlock, since that thread takes
// connMu_ but not listenMu_.
void ProxyServer::closeLocked()
{
    if (wakePipe_[1] >= 0) {
        char c = 1;
        if (::write(wakePipe_[1], &c, 1) < 0) {
        }
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    for (auto& b : bound_) ::close(b.fd);
    bound_.clear();
    // Set back to -1 so that another call finds nothing to wake or close.
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    plan_ = Plan{};
}

// Starting a running server does nothing and reports success.
std::string ProxyServer::start()
{
    auto rt = engine_.runtime();
    std::lock_guard lk(listenMu_);
    if (running_) return {};
    Plan plan = planFor(*rt);
    std::string err = openLocked(plan);
    if (!err.empty()) {
        Log::error("start listener: " + err);
        return err;
    }
    running_ = true;
    // Set only here, so the run time carries on when reconfigure() exchanges the listeners.
    startedAt_ = std::chrono::steady_clock::now();
    return {};
}

// Ends the listening only; connections already accepted go on until they finish or are cut.
void ProxyServer::stop()
{
    std::lock_guard lk(listenMu_);
    if (!running_) return;
    closeLocked();
    running_ = false;
}

bool ProxyServer::running() const
{
    std::lock_guard lk(listenMu_);
    return running_;
}

// Applies `next`, or the engine's current runtime when it is null. An empty result means success
// or nothing to do; with text, the listeners may still be serving on the previous plan.
std::string ProxyServer::reconfigure(std::shared_ptr<const Runtime> next)
{
    auto rt = next ? std::move(next) : engine_.runtime();
    std::lock_guard lk(listenMu_);
    if (!running_) return {};
    Plan plan = planFor(*rt);
    if (plan == plan_) return {};
    // The new listeners open beside the old ones, which close only once the
    // new ones are up: a port another program holds leaves the proxy serving
    // where it was rather than not at all.
    std::vector<Bound> fresh;
    std::string err = bindPlan(plan, &fresh);
    if (err.empty()) {
        // The new sockets are already listening, so clients that connect during the exchange wait
        // in their backlog until the new accept thread starts.
        closeLocked();
        err = serveLocked(plan, std::move(fresh));
        if (!err.empty()) {
            running_ = false;
            Log::error("re-open listener: " + err);
        }
        return err;
    }
    // A copy, because closeLocked() empties plan_ and the old plan is needed to go back.
    const Plan previous = plan_;
    const bool overlaps = std::any_of(plan.ports.begin(), plan.ports.end(), [&](const auto& want) {
        return std::any_of(previous.ports.begin(), previous.ports.end(),
                           [&](const auto& held) { return held.second == want.second; });
    });
    if (overlaps) {
        // A port both sets name (LAN access switched, one of several ports
        // moved) is ours until the old listeners close; on failure the old
        // ones come back.
        closeLocked();
        std::string retry = openLocked(plan);
        if (retry.empty()) return {};
        err = retry;
        if (std::string back = openLocked(previous); !back.empty()) {
            running_ = false;
            Log::error("re-open listener: " + err + "; the previous listeners could not be restored: " + back);
            return err;
        }
    }
    // Nothing was lost (the answer carries the reason to the client): a
    // warning, not an error.
    Log::warn("re-open listener: " + err + " (still listening on the previous ports)");
    return err;
}

int64_t ProxyServer::runTimeMs() const
{
    std::lock_guard lk(listenMu_);
    if (!running_) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt_).count();
}

// The poll list follows `bound` index by index, with the wake pipe as the last entry. The pipe's
// byte is never read; being readable is the whole signal.
void ProxyServer::acceptLoop(std::vector<Bound> bound, int wakeFd)
{
    std::vector<pollfd> fds;
    for (auto& b : bound) fds.push_back({b.fd, POLLIN, 0});
    fds.push_back({wakeFd, POLLIN, 0});
    while (true) {
        int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds.back().revents) return;
        for (size_t i = 0; i < bound.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int fd = ::accept4(bound[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE) Log::error("accept: too many open files");
                continue;
            }
            {
                std::lock_guard lk(connMu_);
                // The count covers handshakes and relays alike and goes up before the thread
                // exists, so a burst cannot pass the limit and shutdown() sees every handler it
                // may wait for.
                if (handlers_ >= maxConnections() || stopping_) {
                    ::close(fd);
                    continue;
                }
                ++handlers_;
            }
            try {
                std::thread([this, fd, kind = bound[i].kind, port = bound[i].port] { handle(fd, kind, port); })
                    .detach();
            } catch (const std::system_error&) {
                ::close(fd);
                // The thread never ran, so its place in the count is given back here.
                std::lock_guard lk(connMu_);
                --handlers_;
                handlersDone_.notify_all();
            }
        }
    }
}

void ProxyServer::handle(int fd, std::string kind, uint16_t inPort)
{
    setNoDelay(fd);
    try {
        // A relayed connection stays counted until its relay ends.
        if (serve(fd, kind, inPort)) return;
    } catch (const std::exception& e) {
        // serve() owns fd and closes it on every path, exceptions included.
        Log::error(std::string("connection handler failed: ") + e.what());
    }
    std::lock_guard lk(connMu_);
    --handlers_;
    handlersDone_.notify_all();
}

// Carries one client through handshake, routing and dial. True means that a relay loop now owns
// the sockets and the handler count; with false or an exception, the connection is over and
// handle() lowers the count.
bool ProxyServer::serve(int fd, const std::string& kind, uint16_t inPort)
{
    // Holds a reference to `fd`, so setting the variable to -1 at the hand-over disarms it.
    struct Closer {
        int& fd;
        ~Closer() { if (fd >= 0) ::close(fd); }
    } closer{fd};
    // One snapshot serves the whole handshake, so the login and the static hosts come from the
    // same configuration even if it is replaced meanwhile.
    auto rt = engine_.runtime();
    Metadata md;
    md.inPort = inPort;
    md.srcIp = peerAddress(fd, &md.srcPort);

    uint8_t first = 0;
    // The byte is only peeked at and stays in the socket for the parser chosen next. On a mixed
    // port 0x05, the socks version, selects socks; anything else is taken as HTTP.
    if (!waitReadable(fd, kHandshakeMs) || ::recv(fd, &first, 1, MSG_PEEK) != 1) return false;
    bool socks = kind == "socks" || (kind == "mixed" && first == 0x05);
    if (kind == "socks" && first != 0x05) return false;

    std::string host;
    uint16_t port = 0;
    std::string forward;  // bytes to send upstream once connected (HTTP forward requests)
    bool httpConnect = false;

    if (socks) {
        md.inbound = "Socks5";
        uint8_t hdr[2];
        if (!readExact(fd, hdr, 2, kHandshakeMs) || hdr[0] != 5) return false;
        // The count is one byte, so 255 entries always suffice.
        uint8_t methods[255];
        if (!readExact(fd, methods, hdr[1], kHandshakeMs)) return false;
        // With accounts configured only the password method is accepted, even if the client also
        // offers to go without. 0xff in the answer means that no method suits.
        uint8_t want = rt->auth.empty() ? 0x00 : 0x02;
        bool offered = std::memchr(methods, want, hdr[1]) != nullptr;
        uint8_t reply[2] = {5, uint8_t(offered ? want : 0xff)};
        if (!writeAll(fd, reinterpret_cast<char*>(reply), 2) || !offered) return false;
        if (want == 0x02) {
            uint8_t v[2];
            char user[256] = {}, pass[256] = {};
            uint8_t plen = 0;
            if (!readExact(fd, v, 2, kHandshakeMs) || !readExact(fd, user, v[1], kHandshakeMs) ||
                !readExact(fd, &plen, 1, kHandshakeMs) || !readExact(fd, pass, plen, kHandshakeMs))
                return false;
            bool ok = false;
            for (auto& [u, p] : rt->auth)
                ok = ok || (u == std::string(user, v[1]) && p == std::string(pass, plen));
            uint8_t status[2] = {1, uint8_t(ok ? 0 : 1)};
            writeAll(fd, reinterpret_cast<char*>(status), 2);
            if (!ok) {
                Log::warn("[Socks5] " + md.srcIp + " failed authentication");
                return false;
            }
        }
        uint8_t req[4];
        if (!readExact(fd, req, 4, kHandshakeMs) || req[0] != 5) return false;
        // A reply is always ten bytes here: version, code, a reserved zero, type 1 and an all-zero
        // IPv4 address and port, since no bound address is reported.
        auto fail = [&](uint8_t rep) {
            uint8_t r[10] = {5, rep, 0, 1, 0, 0, 0, 0, 0, 0};
            writeAll(fd, reinterpret_cast<char*>(r), sizeof r);
        };
        // Only command 1, connect, is served; 7 tells the client that its command is not
        // supported.
        if (req[1] != 1) {
            fail(7);
            return false;
        }
        if (req[3] == 1 || req[3] == 4) {
            IpAddr ip;
            ip.v6 = req[3] == 4;
            if (!readExact(fd, ip.b.data(), ip.v6 ? 16 : 4, kHandshakeMs)) return false;
            host = ip.str();
        } else if (req[3] == 3) {
            uint8_t l = 0;
            char name[256];
            if (!readExact(fd, &l, 1, kHandshakeMs) || !readExact(fd, name, l, kHandshakeMs)) return false;
            host.assign(name, l);
        } else {
            fail(8);
            return false;
        }
        uint8_t p[2];
        if (!readExact(fd, p, 2, kHandshakeMs)) return false;
        // High byte first: 0x01 0xBB is 443.
        port = uint16_t(p[0] << 8 | p[1]);
    } else {
        std::string head, rest;
        if (!readHttpHead(fd, head, rest, kHeadLimit, kHandshakeMs)) {
            httpError(fd, 400);
            return false;
        }
        auto lines = split(head, '\n');
        for (auto& l : lines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
        auto reqLine = split(lines[0], ' ');
        if (reqLine.size() != 3 || !startsWith(reqLine[2], "HTTP/1.")) {
            httpError(fd, 400);
            return false;
        }
        const std::string& method = reqLine[0];
        const std::string& target = reqLine[1];
        std::string auth;
        for (size_t i = 1; i < lines.size(); ++i) {
            auto colon = lines[i].find(':');
            if (colon != std::string::npos && iequals(trim(lines[i].substr(0, colon)), "proxy-authorization"))
                auth = lines[i].substr(colon + 1);
        }
        // Without configured accounts any request passes, with or without credentials.
        if (!rt->auth.empty() && !checkBasic(*rt, auth)) {
            Log::warn("[HTTP] " + md.srcIp + " failed authentication");
            httpError(fd, 407);
            return false;
        }
        if (method == "CONNECT") {
            md.inbound = "HTTPS";
            httpConnect = true;
            auto ep = parseHostPort(target, 443);
            if (!ep) {
                httpError(fd, 400);
                return false;
            }
            host = ep->host;
            port = ep->port;
            // Bytes sent straight behind the CONNECT head are already out of the socket; they
            // belong to the tunnel and must reach the target first.
            forward = rest;
        } else {
            md.inbound = "HTTP";
            auto url = Url::parse(target);
            if (!url || url->scheme != "http") {
                httpError(fd, 400, "this is a proxy: send absolute http URLs or CONNECT");
                return false;
            }
            host = url->host;
            port = url->port;
            // Forwarded as one request per connection: the origin is asked to close afterwards,
            // so requests for other hosts can never reach the wrong origin over a reused connection.
            forward = method + " " + url->path + " " + reqLine[2] + "\r\n";
            bool hasHost = false;
            for (size_t i = 1; i < lines.size(); ++i) {
                auto colon = lines[i].find(':');
                std::string name = colon == std::string::npos ? "" : lower(trim(lines[i].substr(0, colon)));
                // These fields concern the hop between client and proxy. Dropping them keeps the
                // proxy password from the origin and lets the one Connection line added below
                // stand alone.
                if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" ||
                    name == "keep-alive")
                    continue;
                hasHost = hasHost || name == "host";
                forward += lines[i] + "\r\n";
            }
            if (!hasHost) forward += "Host: " + formatHostPort(host, port) + "\r\n";
            // `rest` is the part of the request body that came with the head; the remainder flows
            // through the relay.
            forward += "Connection: close\r\n\r\n" + rest;
        }
    }

    // Exactly one of dstIp and host is set for the routing: an address literal goes into the first
    // in its normal form, a name into the second.
    if (auto ip = IpAddr::parse(host)) {
        md.dstIp = ip->str();
        host = md.dstIp;
    } else {
        md.host = host;
    }
    md.dstPort = port;
    Route r = engine_.route(md);
    std::string chainText;
    // Walks the chain backwards and nests it: {"node1", "Auto", "Proxy"} becomes
    // "Proxy[Auto[node1]]", with one closing bracket fewer than there are names.
    for (auto it = r.chains.rbegin(); it != r.chains.rend(); ++it) chainText += (chainText.empty() ? "" : "[") + *it;
    for (size_t i = 1; i < r.chains.size(); ++i) chainText += "]";
    std::string desc = "[TCP] " + formatHostPort(md.srcIp, md.srcPort) + " --> " + formatHostPort(host, port) +
                       (r.rule.empty() ? std::string(" doesn't match any rule")
                                       : " match " + r.rule + (r.rulePayload.empty() ? "" : "(" + r.rulePayload + ")")) +
                       " using " + chainText;

    auto refuse = [&](uint8_t socksCode, int httpCode, const std::string& text) {
        if (socks) {
            uint8_t rr[10] = {5, socksCode, 0, 1, 0, 0, 0, 0, 0, 0};
            writeAll(fd, reinterpret_cast<char*>(rr), sizeof rr);
        } else {
            httpError(fd, httpCode, text);
        }
    };
    // Built before the outcome is known, so that a rejected request can be reported too, although
    // it never enters the table.
    auto conn = std::make_shared<Conn>();
    conn->id = newUuid();
    conn->md = md;
    conn->chains = r.chains;
    conn->rule = r.rule;
    conn->rulePayload = r.rulePayload;
    conn->start = std::chrono::system_clock::now();
    conn->proxied = r.kind == Route::Dial && r.node.type != "direct";

    if (r.kind == Route::Reject) {
        Log::info(desc + " (rejected)");
        report(*conn);
        refuse(2, 403, "rejected by rule");
        return false;
    }
    if (r.kind == Route::Fail) {
        Log::error(desc + " failed: " + r.error);
        refuse(1, 502, r.error);
        return false;
    }
    std::string err, early, remote;
    // Blocks this handler thread for the length of the dial; the relay loops are not affected.
    int rfd = dialThrough(r.node, host, port, rt->hosts, kDialMs, &err, &early, &remote);
    if (rfd < 0) {
        Log::error("[TCP] dial " + r.node.name + " (" + (r.node.type) + ") to " + formatHostPort(host, port) +
                   " failed: " + err);
        refuse(5, 502, err);
        return false;
    }
    // Only a direct dial reveals the target's address this way; through a node, `remote` is the
    // node.
    if (r.node.type == "direct" && md.dstIp.empty()) conn->md.dstIp = remote;
    conn->remoteDestination = remote;
    conn->clientFd = fd;
    conn->remoteFd = rfd;
    // Success is announced only now, so a failed dial can still be reported as one. A forwarded
    // plain request gets no line of ours: the origin's response is the answer.
    if (socks) {
        uint8_t ok[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        writeAll(fd, reinterpret_cast<char*>(ok), sizeof ok);
    } else if (httpConnect) {
        writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    }
    // Sent while the sockets still block and before the relay starts, so these bytes come ahead of
    // everything the relay copies.
    if ((!forward.empty() && !writeAll(rfd, forward)) || (!early.empty() && !writeAll(fd, early))) {
        ::close(rfd);
        return false;
    }
    // pump() counts only what it receives itself, so the bytes handled here are added by hand.
    conn->up += forward.size();
    conn->down += early.size();
    // Index 0 of the totals counts all traffic and index 1 only what went through a node; -1 skips
    // the second for direct connections.
    for (int k : {0, conn->proxied ? 1 : -1}) {
        if (k < 0) continue;
        totalUp_[k] += forward.size();
        totalDown_[k] += early.size();
    }
    Log::info(desc);
    // Must come before the hand-over: a relay may end at once, and its untrack() would then run
    // first and leave this entry in the table for good.
    track(conn);
    // From here a relay loop owns both sockets and this thread ends.
    for (int s : {fd, rfd}) ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    // Given up before add(), after which the loop may close the socket and the number may already
    // belong to another connection.
    fd = -1;
    // Takes the loops in turn: with two of them, tickets 0, 1, 2 go to loops 0, 1, 0. The counter
    // only spreads the load and orders nothing, so relaxed access is enough.
    loops_[nextLoop_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->add(std::make_unique<Relay>(conn));
    return true;
}

void ProxyServer::report(const Conn& c)
{
    out_.event({{"method", "message"}, {"data", {{"type", "request"}, {"data", c.json()}}}, {"id", ""}, {"code", 0}});
}

void ProxyServer::track(const std::shared_ptr<Conn>& c)
{
    std::lock_guard lk(connMu_);
    conns_[c->id] = c;
    // Covers a handler that was still dialling when shutdown() went through the table: its
    // connection is cut on entry.
    if (stopping_) c->cut();
}

void ProxyServer::untrack(const std::string& id)
{
    std::lock_guard lk(connMu_);
    conns_.erase(id);
}

// Moves what it can without blocking and returns false once the relay is over. Each direction
// receives at most once per call, so one busy connection cannot hold the loop; epoll is
// level-triggered here and reports remaining data again.
bool ProxyServer::pump(Relay& r)
{
    Conn& c = *r.c;
    for (auto& d : r.dirs) {
        if (c.closed) return false;
        if (d.done) continue;
        if (d.begin == d.end && !d.eof) {
            ssize_t n = ::recv(d.src, d.buf.get(), kRelayBuffer, 0);
            if (n > 0) {
                d.begin = 0;
                d.end = size_t(n);
                // Counted before the write, so a peer that has read the bytes
                // never sees a counter that does not include them yet.
                (d.upload ? c.up : c.down).fetch_add(uint64_t(n), std::memory_order_relaxed);
                auto* totals = d.upload ? totalUp_ : totalDown_;
                totals[0].fetch_add(uint64_t(n), std::memory_order_relaxed);
                if (c.proxied) totals[1].fetch_add(uint64_t(n), std::memory_order_relaxed);
            } else if (n == 0) {
                d.eof = true;
            } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;  // the peer is gone or the connection was cut
            }
        }
        // Writes until the buffer is empty or the socket is full. If 65,536 bytes were read and
        // 40,000 taken, begin stays at 40,000 and the other 25,536 wait for the next writable
        // event, with no reading until then.
        while (d.begin < d.end) {
            ssize_t n = ::send(d.dst, d.buf.get() + d.begin, d.end - d.begin, MSG_NOSIGNAL);
            if (n > 0) {
                d.begin += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return false;
        }
        if (d.begin == d.end) d.begin = d.end = 0;
        // The end is passed on only after the last buffered byte, otherwise the destination would
        // miss the tail.
        if (d.eof && d.end == 0) {
            // Half close: the other direction goes on until it ends too.
            ::shutdown(d.dst, SHUT_WR);
            d.done = true;
        }
    }
    return !(r.dirs[0].done && r.dirs[1].done) && !c.closed;
}

void ProxyServer::finishRelay(Relay& r)
{
    // A failed direction ends both.
    ::shutdown(r.c->clientFd, SHUT_RDWR);
    ::shutdown(r.c->remoteFd, SHUT_RDWR);
    // Leaves the table before the sockets close. Cuts go through the table under connMu_, so none
    // can then shut down a reused number, and the sampler no longer changes the speeds while the
    // final report is built.
    untrack(r.c->id);
    ::close(r.c->clientFd);
    ::close(r.c->remoteFd);
    report(*r.c);
    std::lock_guard lk(connMu_);
    // Gives back the count taken in acceptLoop(), which handle() left in place when serve()
    // returned true.
    --handlers_;
    handlersDone_.notify_all();
}

// The counters are read every tenth of a second, and the speed is what
// moved over the last second of readings divided by the time they really
// span. A reading asked for at any moment covers the second just before it,
// so readings a second apart cover the transfer edge to edge; neither the
// phase of a fixed one-second window against the reader's own second nor a
// late wake-up of this thread makes a steady transfer read twice its rate
// once and nothing the next time.
void ProxyServer::sampleLoop()
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    struct Reading {
        Clock::time_point at;
        uint64_t up[2], down[2];
    };
    const auto readNow = [this] {
        Reading r{Clock::now(), {}, {}};
        for (int k = 0; k < 2; ++k) {
            r.up[k] = totalUp_[k].load();
            r.down[k] = totalDown_[k].load();
        }
        return r;
    };
    const auto perSecond = [](uint64_t from, uint64_t to, double seconds) {
        // A reset in between (the totals went down) counts as nothing moved.
        return to >= from && seconds > 0 ? int64_t(double(to - from) / seconds) : int64_t(0);
    };
    std::deque<Reading> readings{readNow()};
    Clock::time_point connsAt = readings.front().at;
    std::unique_lock lk(sampleMu_);
    // Leaves the loop as soon as samplerStop_ is set; otherwise each round follows a wait of 100
    // ms. sampleMu_ stays held during the round while rateMu_ or connMu_ is taken inside it, so
    // neither may be held when locking sampleMu_.
    while (!sampleCv_.wait_for(lk, 100ms, [&] { return samplerStop_; })) {
        const Reading now = readNow();
        readings.push_back(now);
        // The oldest kept reading is the newest one at least a second old.
        while (readings.size() > 2 && now.at - readings[1].at >= 1s) readings.pop_front();
        const Reading& from = readings.front();
        const double span = std::chrono::duration<double>(now.at - from.at).count();
        // Just after the start the span is too short for a steady figure, so the rates stay as
        // they are for the first half second.
        if (span >= 0.5) {
            std::lock_guard rl(rateMu_);
            for (int k = 0; k < 2; ++k) {
                rateUp_[k] = perSecond(from.up[k], now.up[k], span);
                rateDown_[k] = perSecond(from.down[k], now.down[k], span);
            }
        }
        // The connections' own speeds: once a second, over the time since
        // the last time.
        const double connSpan = std::chrono::duration<double>(now.at - connsAt).count();
        if (connSpan < 1) continue;
        connsAt = now.at;
        std::lock_guard cl(connMu_);
        for (auto& [id, c] : conns_) {
            uint64_t u = c->up.load(), d = c->down.load();
            // 300,000 bytes more over 1.2 s give 250,000 per second. The last values are then
            // moved up, so each byte counts in one interval only.
            c->upSpeed = perSecond(c->lastUp, u, connSpan);
            c->downSpeed = perSecond(c->lastDown, d, connSpan);
            c->lastUp = u;
            c->lastDown = d;
        }
    }
}

Json ProxyServer::traffic(bool onlyProxy) const
{
    std::lock_guard lk(rateMu_);
    int k = onlyProxy ? 1 : 0;
    return {{"up", rateUp_[k]}, {"down", rateDown_[k]}};
}

Json ProxyServer::totalTraffic(bool onlyProxy) const
{
    int k = onlyProxy ? 1 : 0;
    return {{"up", totalUp_[k].load()}, {"down", totalDown_[k].load()}};
}

// For about a second the sampler still compares with readings from before the reset; while the new
// totals are lower than those, the rates stay 0.
void ProxyServer::resetTraffic()
{
    std::lock_guard lk(rateMu_);
    for (int k = 0; k < 2; ++k) {
        totalUp_[k] = 0;
        totalDown_[k] = 0;
        rateUp_[k] = rateDown_[k] = 0;
    }
}

Json ProxyServer::connections() const
{
    Json list = Json::array();
    {
        std::lock_guard lk(connMu_);
        // Connections already cut are left out, though they remain in the table until their relay
        // ends.
        for (auto& [id, c] : conns_)
            if (!c->closed) list.push_back(c->json());
    }
    return {{"downloadTotal", totalDown_[0].load()},
            {"uploadTotal", totalUp_[0].load()},
            {"connections", std::move(list)},
            {"memory", memoryBytes()}};
}

bool ProxyServer::closeConnection(const std::string& id)
{
    std::lock_guard lk(connMu_);
    auto it = conns_.find(id);
    // A cut connection stays in the table until its handler ends; it is
    // already closed, so closing it again finds nothing to close.
    if (it == conns_.end() || it->second->closed.exchange(true)) return false;
    it->second->cut();
    return true;
}

void ProxyServer::closeAll()
{
    std::lock_guard lk(connMu_);
    // The entries stay in place: each relay loop removes its own in finishRelay(), which has to
    // wait for the lock held here.
    for (auto& [id, c] : conns_) c->cut();
}

// May be called more than once, as the destructor does after an explicit call. `waitMs` limits the
// final wait only; with 0 it just looks at the count and returns.
void ProxyServer::shutdown(int waitMs)
{
    // Comes before connMu_ is taken, because it joins the accept thread, which needs that lock to
    // finish its round.
    stop();
    {
        std::lock_guard lk(connMu_);
        stopping_ = true;
        for (auto& [id, c] : conns_) c->cut();
    }
    {
        std::lock_guard lk(sampleMu_);
        samplerStop_ = true;
        sampleCv_.notify_all();
    }
    // No lock is held here: the sampler needs sampleMu_ to see the flag and may be waiting for
    // connMu_.
    if (sampler_.joinable()) sampler_.join();
    std::unique_lock lk(connMu_);
    handlersDone_.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return handlers_ == 0; });
}

}  // namespace quorvel::core
