// The control channel towards the client: length-framed JSON on two descriptors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "util.h"

namespace quorvel::core {

inline constexpr uint32_t kMaxFrame = 16u * 1024u * 1024u;

// Serialises frames onto one descriptor from a single writer thread, so frames of
// concurrent replies never interleave and slow readers never block the proxy threads.
class FrameWriter {
public:
    explicit FrameWriter(int fd);
    ~FrameWriter();
    void start();
    // Replies are always queued; events are dropped once the backlog passes a bound.
    void reply(const Json& msg);
    void event(const Json& msg);
    void raw(std::string bytes);
    // Waits until everything queued is written (or the reader went away), then stops.
    void finish(int timeoutMs);
    bool broken() const { return broken_.load(); }
    // Points the descriptor at /dev/null: the reader sees the end of the
    // stream while the process runs on, and later frames go nowhere.
    void closeStream();

private:
    void push(std::string bytes, bool droppable);
    void run();

    int fd_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    size_t queued_ = 0;
    bool stop_ = false;
    bool busy_ = false;
    std::atomic<bool> broken_{false};
    std::thread thread_;
};

std::string encodeFrame(std::string_view payload);

// Incremental parser of the client's frames. Frames of length 0 or above 16 MiB are refused:
// the header is consumed and a too-long payload is skipped without being buffered, so the
// stream stays in step and memory stays bounded.
class FrameReader {
public:
    using OnFrame = std::function<void(std::string&&)>;
    using OnRefused = std::function<void(uint32_t length)>;
    FrameReader(OnFrame onFrame, OnRefused onRefused);
    void feed(const char* data, size_t len);

private:
    OnFrame onFrame_;
    OnRefused onRefused_;
    char header_[4];
    size_t headerFill_ = 0;
    uint64_t need_ = 0;
    uint64_t skip_ = 0;
    std::string payload_;
};

}  // namespace quorvel::core
