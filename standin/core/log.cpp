/*
 * Filters each log line by a global level and sends what passes either to the client as a framed
 * event or to standard error. The state lives in file-level atomics set through the static
 * setters, so a thread may log without holding any object or taking a lock for the check. Until a
 * writer is attached and streaming is on, debug and info lines that pass the level go nowhere.
 */
#include "log.h"

#include <cstdio>
#include <mutex>

#include "channel.h"

namespace quorvel::core {

namespace {
std::atomic<FrameWriter*> gWriter{nullptr};
std::atomic<int> gLevel{int(Level::Info)};
std::atomic<bool> gStreaming{false};
// Held across print and flush, so that lines of two threads cannot mix.
std::mutex gStderr;
}  // namespace

const char* levelName(Level l)
{
    switch (l) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Silent: return "silent";
    }
    return "info";
}

// Matching is exact and case-sensitive: "warn" and "warning" both give Warning, "WARN" fails. On
// failure `*out` keeps its old value.
bool parseLevel(const std::string& s, Level* out)
{
    static const std::pair<const char*, Level> names[] = {{"debug", Level::Debug},   {"info", Level::Info},
                                                          {"warning", Level::Warning}, {"warn", Level::Warning},
                                                          {"error", Level::Error},   {"silent", Level::Silent}};
    for (auto& [n, l] : names)
        if (s == n) {
            *out = l;
            return true;
        }
    return false;
}

void Log::attach(FrameWriter* writer) { gWriter = writer; }
void Log::setLevel(Level l) { gLevel = int(l); }
Level Log::level() { return Level(gLevel.load()); }
void Log::setStreaming(bool on) { gStreaming = on; }

void Log::write(Level l, const std::string& text)
{
    // Silent is a threshold, not a level to log at: as the highest value it drops every other
    // level, and a line written at Silent itself is dropped here too.
    if (int(l) < gLevel.load() || l == Level::Silent) return;
    // Loaded once, so the check and the later call use the same pointer even if attach() changes
    // it in between.
    FrameWriter* w = gWriter.load();
    const bool streamed = w && gStreaming.load();
    // A line goes out once: as a log event while the client streams the log,
    // else (warnings and errors) on standard error, which the client also logs.
    if (l >= Level::Warning && !streamed) {
        std::lock_guard lk(gStderr);
        std::fprintf(stderr, "[%s] %s\n", levelName(l), text.c_str());
        std::fflush(stderr);
    }
    if (streamed) {
        Json ev = {{"method", "message"},
                   {"data", {{"type", "log"}, {"data", {{"LogLevel", levelName(l)}, {"Payload", text}}}}},
                   {"id", ""},
                   {"code", 0}};
        w->event(ev);
    }
}

}  // namespace quorvel::core
