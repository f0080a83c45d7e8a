// A small core for the helper's framing tests, run by the helper as the
// core would be ("--stdio", framed standard streams). It answers every
// message with "got <length>", and these commands with what the framing
// tests need:
//   !bytewise <text>  the frame of <text>, written one byte per write
//   !two              two frames ("one", "two") in one write
//   !big <n>          one frame of <n> bytes ('b' repeated)
//   !zero / !huge     a header announcing 0 / 16,777,217 bytes, then waits
//                     (the helper's stop, not the end of its input, ends it)
//   !stall            stops reading its input (and keeps running)
//   !flood            writes frames (4 KiB of 'f') without pause and reads no more
//   !ignore-term      ignores SIGTERM and stops reading its input
//   !close-stdout     closes its output and keeps running
//   !exit             says so on its error output and exits with status 5
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
void writeAll(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(1, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            return;
        done += std::size_t(w);
    }
}
std::string header(std::uint32_t n)
{
    return {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char((n >> 24) & 0xff)};
}
std::string frame(const std::string &p) { return header(std::uint32_t(p.size())) + p; }
bool readExact(char *out, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(0, out, n);
        if (r <= 0)
            return false;
        out += r;
        n -= std::size_t(r);
    }
    return true;
}
} // namespace

int main()
{
    for (;;) {
        unsigned char h[4];
        if (!readExact(reinterpret_cast<char *>(h), 4))
            return 0;
        const std::uint32_t n = h[0] | h[1] << 8 | h[2] << 16 | std::uint32_t(h[3]) << 24;
        std::string payload(n, '\0');
        if (!readExact(payload.data(), n))
            return 0;
        if (payload.rfind("!bytewise ", 0) == 0) {
            for (char c : frame(payload.substr(10))) {
                writeAll(std::string(1, c));
                ::usleep(2000);
            }
        } else if (payload.rfind("!big ", 0) == 0) {
            writeAll(frame(std::string(std::stoul(payload.substr(5)), 'b')));
        } else if (payload == "!two") {
            writeAll(frame("one") + frame("two"));
        } else if (payload == "!zero" || payload == "!huge") {
            // Waits for the helper's SIGTERM: returning at the end of its
            // input would race the signal, as the helper closes that first.
            writeAll(header(payload == "!zero" ? 0u : 16u * 1024u * 1024u + 1u) + "rest");
            for (;;)
                ::pause();
        } else if (payload == "!flood") {
            std::string burst;
            for (int i = 0; i < 16; ++i)
                burst += frame(std::string(4096, 'f'));
            // Until the helper stops it (SIGTERM, or SIGPIPE once its output closes).
            for (;;)
                writeAll(burst);
        } else if (payload == "!stall") {
            writeAll(frame("stalled"));
            for (;;)
                ::pause();
        } else if (payload == "!ignore-term") {
            // Deaf to SIGTERM and to the end of its input: only SIGKILL ends it.
            std::signal(SIGTERM, SIG_IGN);
            writeAll(frame("ignoring"));
            for (;;)
                ::pause();
        } else if (payload == "!close-stdout") {
            ::close(1);
            for (;;)
                ::pause();
        } else if (payload == "!exit") {
            std::fputs("frame core: exiting with status 5\n", stderr);
            return 5;
        } else {
            writeAll(frame("got " + std::to_string(n)));
        }
    }
}
