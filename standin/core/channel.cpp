/*
 * Carries messages as frames of a four-byte length, lowest byte first, and then the payload. On
 * the way out, callers on any thread push finished frames onto a queue under one mutex, and a
 * single thread started by start writes them until finish stops it. On the way in, feed takes
 * bytes cut at any point and hands over a frame once its last byte has arrived.
 */
#include "channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quorvel::core {

namespace {
constexpr size_t kEventBacklog = 32u * 1024u * 1024u;
}

// A payload of 300 bytes (0x012C) gets the header 2C 01 00 00.
std::string encodeFrame(std::string_view payload)
{
    std::string out;
    out.reserve(payload.size() + 4);
    uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xff);
    out.append(payload);
    return out;
}

FrameWriter::FrameWriter(int fd) : fd_(fd) {}

FrameWriter::~FrameWriter() { finish(0); }

void FrameWriter::start() { thread_ = std::thread([this] { run(); }); }

void FrameWriter::reply(const Json& msg)
{
    push(encodeFrame(msg.dump(-1, ' ', false, Json::error_handler_t::replace)), false);
}

void FrameWriter::event(const Json& msg)
{
    push(encodeFrame(msg.dump(-1, ' ', false, Json::error_handler_t::replace)), true);
}

void FrameWriter::raw(std::string bytes) { push(std::move(bytes), false); }

void FrameWriter::push(std::string bytes, bool droppable)
{
    std::lock_guard lk(mu_);
    if (stop_ || broken_) return;
    // The backlog is tested before the new bytes are added, so one event may still carry it past
    // the bound.
    if (droppable && queued_ > kEventBacklog) return;
    queued_ += bytes.size();
    queue_.push_back(std::move(bytes));
    cv_.notify_one();
}

void FrameWriter::run()
{
    std::unique_lock lk(mu_);
    while (true) {
        cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
        // An empty queue after the wait means stop_ was set; frames still queued at a stop are
        // written first.
        if (queue_.empty()) break;
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        // Set before the lock is released: the frame has left the queue but is not written yet,
        // and finish must not take that for drained.
        busy_ = true;
        lk.unlock();
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0 && !broken_) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                broken_ = true;
                break;
            }
            p += n;
            left -= size_t(n);
        }
        lk.lock();
        busy_ = false;
        // Subtracted only after the write, so the frame being written still counts towards the
        // backlog.
        queued_ -= bytes.size();
        if (broken_) {
            queue_.clear();
            queued_ = 0;
        }
        if (queue_.empty()) drained_.notify_all();
    }
    drained_.notify_all();
}

void FrameWriter::closeStream()
{
    // One dup2 replaces the descriptor at once, so a write under way in the
    // writer thread goes wholly to the old stream or wholly to the new one.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, fd_);
    ::close(null);
}

void FrameWriter::finish(int timeoutMs)
{
    {
        std::unique_lock lk(mu_);
        if (thread_.joinable() && timeoutMs > 0)
            drained_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return queue_.empty() && !busy_; });
        stop_ = true;
        if (!queue_.empty() || busy_) {
            // The reader is stuck; do not keep the process alive for it.
            if (thread_.joinable()) thread_.detach();
            return;
        }
        cv_.notify_all();
    }
    // Reached only with nothing queued or being written, so the thread has no write left to block
    // on and the join is short.
    if (thread_.joinable()) thread_.join();
}

FrameReader::FrameReader(OnFrame onFrame, OnRefused onRefused)
    : onFrame_(std::move(onFrame)), onRefused_(std::move(onRefused))
{
}

void FrameReader::feed(const char* data, size_t len)
{
    while (len > 0) {
        if (skip_ > 0) {
            size_t n = size_t(std::min<uint64_t>(skip_, len));
            skip_ -= n;
            data += n;
            len -= n;
            continue;
        }
        // Zero marks "reading a header"; it is free for this because frames of length 0 are
        // refused.
        if (need_ == 0) {
            size_t n = std::min<size_t>(4 - headerFill_, len);
            std::memcpy(header_ + headerFill_, data, n);
            headerFill_ += n;
            data += n;
            len -= n;
            if (headerFill_ < 4) return;
            headerFill_ = 0;
            // Going through uint8_t keeps a byte such as 0xFF from being sign-extended into the
            // upper bits.
            uint32_t length = uint32_t(uint8_t(header_[0])) | uint32_t(uint8_t(header_[1])) << 8 |
                              uint32_t(uint8_t(header_[2])) << 16 | uint32_t(uint8_t(header_[3])) << 24;
            if (length == 0 || length > kMaxFrame) {
                onRefused_(length);
                skip_ = length;
                continue;
            }
            need_ = length;
            payload_.clear();
            payload_.reserve(length);
            continue;
        }
        size_t n = size_t(std::min<uint64_t>(need_ - payload_.size(), len));
        payload_.append(data, n);
        data += n;
        len -= n;
        if (payload_.size() == need_) {
            // The state is back at a frame boundary before the callback runs, so the callback
            // finds the reader ready for the next header.
            need_ = 0;
            std::string frame = std::move(payload_);
            payload_ = std::string();
            onFrame_(std::move(frame));
        }
    }
}

}  // namespace quorvel::core
