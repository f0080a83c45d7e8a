// Holds live connections through a proxy's mixed port for timed tool runs (bench/quit_time.sh):
// opens <count> HTTP CONNECT tunnels through 127.0.0.1:<port> to an origin of its own, prints
// "opened <n>" (fewer when the proxy refused the rest) and keeps them until standard input ends.
//   hold_connections <proxy port> <count>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_connections <proxy port> <count>\n");
        return 2;
    }
    const auto proxyPort = uint16_t(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    std::signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // The origin: accepts and holds.
    int origin = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(origin, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(origin, 4096) != 0) {
        std::perror("origin");
        return 1;
    }
    ::getsockname(origin, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t originPort = ntohs(a.sin_port);
    std::vector<int> held;
    std::thread([origin, &held] {
        while (true) {
            int c = ::accept(origin, nullptr, nullptr);
            if (c < 0) return;
            held.push_back(c);
        }
    }).detach();

    const std::string request = "CONNECT 127.0.0.1:" + std::to_string(originPort) + " HTTP/1.1\r\n\r\n";
    std::vector<int> tunnels;
    for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in p = loopback(proxyPort);
        char answer[64] = {};
        if (::connect(fd, reinterpret_cast<sockaddr*>(&p), sizeof p) != 0 ||
            ::send(fd, request.data(), request.size(), 0) != ssize_t(request.size()) ||
            ::recv(fd, answer, sizeof answer - 1, 0) <= 0 || std::strncmp(answer, "HTTP/1.1 200", 12) != 0) {
            ::close(fd);
            break;
        }
        tunnels.push_back(fd);
    }
    std::printf("opened %zu\n", tunnels.size());
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
