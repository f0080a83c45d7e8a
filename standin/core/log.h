// Log lines: sent as "log" events between startLog and stopLog at the configured
// level, and written to standard error from warning level on.
#pragma once

#include <atomic>
#include <string>

namespace quorvel::core {

class FrameWriter;

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3, Silent = 4 };

const char* levelName(Level l);
bool parseLevel(const std::string& s, Level* out);

class Log {
public:
    static void attach(FrameWriter* writer);
    static void setLevel(Level l);
    static Level level();
    static void setStreaming(bool on);
    static void write(Level l, const std::string& text);
    static void debug(const std::string& t) { write(Level::Debug, t); }
    static void info(const std::string& t) { write(Level::Info, t); }
    static void warn(const std::string& t) { write(Level::Warning, t); }
    static void error(const std::string& t) { write(Level::Error, t); }
};

}  // namespace quorvel::core
