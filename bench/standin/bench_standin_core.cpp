// Loopback throughput through QuorvelCore's mixed port next to the same transfer direct,
// how long its decoders take for one map of many keys,
// the rate at which proxied connections are set up, and how many live connections a
// core holds (its threads and memory) and how soon it ends on SIGTERM with them open.
//   build/bench/bench_standin_core [--benchmark_filter=...]
// QUORVEL_BIN_DIR selects the directory of QuorvelCore (default: build/bin beside this program).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
constexpr size_t kTransfer = 256u * 1024u * 1024u;
constexpr size_t kChunk = 256 * 1024;

int listenLoopback(uint16_t* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 512) != 0) return -1;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool readExact(int fd, char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Sink: reads every connection to its end, then answers one byte so the sender can time it.
struct Sink {
    int fd = -1;
    uint16_t port = 0;
    std::thread thread;
    Sink()
    {
        fd = listenLoopback(&port);
        thread = std::thread([this] {
            while (true) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) return;
                std::thread([c] {
                    std::unique_ptr<char[]> buf(new char[kChunk]);
                    while (::recv(c, buf.get(), kChunk, 0) > 0) {
                    }
                    ::send(c, "k", 1, MSG_NOSIGNAL);
                    ::close(c);
                }).detach();
            }
        });
    }
    ~Sink()
    {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        thread.join();
    }
};

class Core {
public:
    QTemporaryDir home;
    QProcess proc;
    uint16_t port = 0;
    int seq = 0;

    bool start()
    {
        QString bin = qEnvironmentVariable("QUORVEL_BIN_DIR", QCoreApplication::applicationDirPath() + "/../bin");
        proc.start(bin + "/QuorvelCore", {"--stdio"});
        if (!proc.waitForStarted()) return false;
        uint16_t p = 0;
        int probe = listenLoopback(&p);
        ::close(probe);
        QFile f(home.path() + "/config.yaml");
        f.open(QIODevice::WriteOnly);
        f.write("mixed-port: " + QByteArray::number(p) + "\nlog-level: warning\nrules:\n  - MATCH,DIRECT\n");
        f.close();
        port = p;
        return call("initClash", Json({{"home-dir", home.path().toStdString()}}).dump()) == true &&
               call("setupConfig", "{}") == "" && call("startListener", nullptr) == true;
    }

    Json call(const std::string& method, const Json& data)
    {
        std::string id = method + "#" + std::to_string(++seq);
        std::string payload = Json({{"method", method}, {"data", data}, {"id", id}}).dump();
        QByteArray frame(4, '\0');
        for (int i = 0; i < 4; ++i) frame[i] = char((payload.size() >> (8 * i)) & 0xff);
        proc.write(frame + QByteArray::fromStdString(payload));
        QByteArray buf;
        while (proc.waitForReadyRead(10000)) {
            buf += proc.readAllStandardOutput();
            while (buf.size() >= 4) {
                auto* b = reinterpret_cast<const uchar*>(buf.constData());
                int n = int(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
                if (buf.size() < 4 + n) break;
                Json msg = Json::parse(buf.mid(4, n).toStdString());
                buf.remove(0, 4 + n);
                if (msg["id"] == id) return msg["data"];
            }
        }
        return nullptr;
    }

    ~Core()
    {
        proc.closeWriteChannel();
        if (!proc.waitForFinished(5000)) proc.kill();
    }
};

Core* gCore = nullptr;
Sink* gSink = nullptr;

// Opens a SOCKS5 tunnel through the core to the sink.
int socksTunnel(uint16_t proxy, uint16_t target)
{
    int fd = connectLoopback(proxy);
    if (fd < 0) return -1;
    char reply[10];
    unsigned char req[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, uint8_t(target >> 8), uint8_t(target & 0xff)};
    if (::send(fd, req, sizeof req, 0) != ssize_t(sizeof req) || !readExact(fd, reply, 2) || reply[1] != 0 ||
        !readExact(fd, reply, 10) || reply[1] != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void transfer(benchmark::State& state, bool proxied)
{
    std::unique_ptr<char[]> buf(new char[kChunk]);
    std::memset(buf.get(), 'b', kChunk);
    for (auto _ : state) {
        int fd = proxied ? socksTunnel(gCore->port, gSink->port) : connectLoopback(gSink->port);
        if (fd < 0) {
            state.SkipWithError("connect failed");
            return;
        }
        for (size_t sent = 0; sent < kTransfer;) {
            ssize_t n = ::send(fd, buf.get(), std::min(kChunk, kTransfer - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        char ack;
        if (!readExact(fd, &ack, 1)) state.SkipWithError("no acknowledgement");
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTransfer));
}

void BM_Direct256MiB(benchmark::State& state) { transfer(state, false); }
void BM_MixedPort256MiB(benchmark::State& state) { transfer(state, true); }

void BM_MixedPortConnectionSetup(benchmark::State& state)
{
    for (auto _ : state) {
        int fd = socksTunnel(gCore->port, gSink->port);
        if (fd < 0) {
            state.SkipWithError("tunnel failed");
            return;
        }
        ::shutdown(fd, SHUT_WR);
        char ack;
        readExact(fd, &ack, 1);
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}

// A field of /proc/<pid>/status as a number (kB for the memory fields).
double procStatus(qint64 pid, const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble();
    return 0;
}

// A fresh core holding `range(0)` live tunnels to the sink: the tunnels that
// opened, the core's threads and resident memory with them open, then the time
// from SIGTERM to its exit (the client's quit waits for that) and whether it
// ended by itself (status 0) rather than by a signal.
void BM_LiveConnectionsAndQuit(benchmark::State& state)
{
    const int wanted = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Core core;
        if (!core.start()) {
            state.SkipWithError("core did not start");
            return;
        }
        std::vector<int> fds;
        for (int i = 0; i < wanted; ++i) {
            int fd = socksTunnel(core.port, gSink->port);
            if (fd >= 0) fds.push_back(fd);
        }
        const qint64 pid = core.proc.processId();
        state.counters["open"] = double(fds.size());
        state.counters["threads"] = procStatus(pid, "Threads");
        state.counters["rss_MiB"] = procStatus(pid, "VmRSS") / 1024.0;
        QElapsedTimer quit;
        quit.start();
        ::kill(pid_t(pid), SIGTERM);
        const bool ended = core.proc.waitForFinished(10000);
        state.counters["quit_ms"] = double(quit.elapsed());
        state.counters["clean_exit"] = ended && core.proc.exitStatus() == QProcess::NormalExit ? 1 : 0;
        for (int fd : fds) ::close(fd);
        state.ResumeTiming();
    }
}

// One map of state.range(0) keys through each decoder of the core: a profile
// checked by validateConfig (YAML, "hosts"), read back by getConfig (YAML,
// top-level keys after a merge key), a setupConfig request (JSON,
// "selected-map") and a proxy provider's content (YAML, loaded by
// sideLoadExternalProvider). Each must be linear: 80,000 keys well under a
// second, where an ordered object searched for every key took 14 s.
enum class Decoder { validate, getConfig, setupRequest, provider };

void decodeOneMap(benchmark::State& state, Decoder which)
{
    const int keys = int(state.range(0));
    Core core;
    if (!core.start()) {
        state.SkipWithError("QuorvelCore did not start");
        return;
    }
    const QString dir = core.home.path();
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(dir + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return (dir + "/" + name).toStdString();
    };
    QByteArray map;
    map.reserve(keys * 32);
    std::string path, err;
    Json request;
    if (which == Decoder::validate) {
        map = "mixed-port: " + QByteArray::number(core.port) + "\nhosts:\n";
        for (int i = 0; i < keys; ++i) map += "  host" + QByteArray::number(i) + ".example: 127.0.0.1\n";
        path = write("many-hosts.yaml", map);
    } else if (which == Decoder::getConfig) {
        map = "base: &base {a: 1, b: 2}\n<<: *base\n";
        for (int i = 0; i < keys; ++i) map += "key" + QByteArray::number(i) + ": " + QByteArray::number(i) + "\n";
        path = write("many-keys.yaml", map);
    } else if (which == Decoder::setupRequest) {
        Json selected = Json::object();
        for (int i = 0; i < keys; ++i) selected.push_back({"group" + std::to_string(i), "node"});
        request = Json({{"selected-map", selected}}).dump();
    } else {
        write("config.yaml", "mixed-port: " + QByteArray::number(core.port) +
                                 "\nproxy-providers:\n  wide:\n    type: file\n    path: wide.yaml\n");
        if (core.call("setupConfig", "{}") != "") {
            state.SkipWithError("setupConfig with a provider failed");
            return;
        }
        map = "proxies:\n  - {name: n1, type: http, server: 127.0.0.1, port: 1}\nwide:\n";
        for (int i = 0; i < keys; ++i) map += "  k" + QByteArray::number(i) + ": v\n";
        request = Json({{"providerName", "wide"}, {"data", map.toStdString()}}).dump();
    }
    // The core's own CPU time beside the wall time: on a busy machine the
    // wall time mostly waits for a processor.
    auto coreCpuSeconds = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(core.proc.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return 0.0;
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
        return double(fields.value(12).toLongLong() + fields.value(13).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    };
    const double cpuBefore = coreCpuSeconds();
    for (auto _ : state) {
        Json answer;
        switch (which) {
        case Decoder::validate: answer = core.call("validateConfig", path); break;
        case Decoder::getConfig: answer = core.call("getConfig", path); break;
        case Decoder::setupRequest: answer = core.call("setupConfig", request); break;
        case Decoder::provider: answer = core.call("sideLoadExternalProvider", request); break;
        }
        const bool ok = which == Decoder::getConfig ? answer.is_object() && answer.size() == size_t(keys) + 3
                                                    : answer == "";
        if (!ok) {
            state.SkipWithError(("unexpected answer: " + answer.dump().substr(0, 200)).c_str());
            return;
        }
    }
    state.counters["keys"] = keys;
    state.counters["core_cpu_s_per_call"] = (coreCpuSeconds() - cpuBefore) / double(state.iterations());
}

void BM_DecodeOneMapValidate(benchmark::State& state) { decodeOneMap(state, Decoder::validate); }
void BM_DecodeOneMapGetConfig(benchmark::State& state) { decodeOneMap(state, Decoder::getConfig); }
void BM_DecodeOneMapSetupRequest(benchmark::State& state) { decodeOneMap(state, Decoder::setupRequest); }
void BM_DecodeOneMapProvider(benchmark::State& state) { decodeOneMap(state, Decoder::provider); }

BENCHMARK(BM_DecodeOneMapValidate)->Arg(20000)->Arg(80000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOneMapGetConfig)->Arg(20000)->Arg(80000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOneMapSetupRequest)->Arg(20000)->Arg(80000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOneMapProvider)->Arg(20000)->Arg(80000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Direct256MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MixedPort256MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MixedPortConnectionSetup)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LiveConnectionsAndQuit)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Thousands of tunnels need two descriptors each here (client and sink ends).
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    Sink sink;
    Core core;
    if (!core.start()) {
        std::fprintf(stderr, "QuorvelCore did not start\n");
        return 1;
    }
    gCore = &core;
    gSink = &sink;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
