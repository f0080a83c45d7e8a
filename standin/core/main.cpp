// QuorvelCore: a stand-in proxy core that speaks the client's control protocol on its
// standard streams and runs a real mixed-port proxy. See docs/standin-core.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "channel.h"
#include "control.h"
#include "faults.h"
#include "files.h"
#include "log.h"
#include "util.h"
#include "proxy.h"

using namespace quorvel::core;

namespace {

int gSignalPipe[2] = {-1, -1};

void onSignal(int)
{
    int saved = errno;
    char c = 1;
    if (::write(gSignalPipe[1], &c, 1) < 0) {
    }
    errno = saved;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: QuorvelCore --stdio [--confine DIR]\n"
                 "Speaks length-framed JSON on standard input and output.\n"
                 "Fault switches: QUORVEL_CORE_FAULTS (see docs/standin-core.md).\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // "--confine DIR": started so by the privileged helper, the core touches
    // no file outside DIR, whatever path a request or a configuration names.
    const bool confined = argc == 4 && std::strcmp(argv[2], "--confine") == 0 && argv[3][0] == '/';
    if ((argc != 2 && !confined) || std::strcmp(argv[1], "--stdio") != 0) {
        usage();
        return 2;
    }
    std::vector<std::string> warnings;
    const char* env = std::getenv("QUORVEL_CORE_FAULTS");
    Faults faults = Faults::parse(env ? env : "", &warnings);
    if (confined) setConfinement(argv[3], faults.noOpenat2, faults.pauseReads);
    for (auto& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
    if (faults.exitAtOnce) {
        std::fprintf(stderr, "fault switch: exiting at once with status %d\n", *faults.exitAtOnce);
        std::fflush(stderr);
        _exit(*faults.exitAtOnce);
    }

    ::signal(SIGPIPE, SIG_IGN);
    // A browser with many tabs and a download manager hold thousands of
    // connections; the default soft limit of 1,024 descriptors would refuse them.
    ProxyServer::raiseFileLimit();
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    if (faults.ignoreSigterm) {
        ::signal(SIGTERM, SIG_IGN);
    } else {
        sigaction(SIGTERM, &sa, nullptr);
    }

    FrameWriter out(STDOUT_FILENO);
    out.start();
    Log::attach(&out);
    Control control(out, faults);

    if (faults.crashAfterMs) {
        std::thread([&out, ms = *faults.crashAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            out.event({{"method", "message"},
                       {"data", {{"type", "crash"}, {"data", "fault switch: simulated crash"}}},
                       {"id", ""},
                       {"code", 0}});
            out.finish(1000);
            std::fprintf(stderr, "fault switch: simulated crash\n");
            std::fflush(stderr);
            _exit(2);
        }).detach();
    }

    FrameReader reader([&](std::string&& frame) { control.handleFrame(std::move(frame)); },
                       [&](uint32_t length) { control.refusedFrame(length); });
    const char* reason = "end of input";
    std::vector<char> buf(256 * 1024);
    while (!control.exitRequested()) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            reason = "poll failed";
            break;
        }
        if (fds[1].revents) {
            reason = "signal";
            break;
        }
        if (fds[0].revents) {
            ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            reader.feed(buf.data(), size_t(n));
        }
    }
    int status = control.exitRequested() ? control.exitCode() : 0;
    if (control.exitRequested()) reason = status == 0 ? "shutdown request" : "crash request";
    std::fprintf(stderr, "QuorvelCore stopping (%s)\n", reason);
    std::fflush(stderr);
    // Every connection is cut (its peers see it end), but nothing waits for
    // thousands of handler threads to wind down: the process ends right
    // after and the client's stop waits for exactly that.
    control.shutdown(0);
    Log::attach(nullptr);
    out.finish(2000);
    // Worker threads may still sit in blocking calls; leave without running destructors under them.
    _exit(status);
}
