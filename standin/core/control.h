// Control requests from the client: one handler per method, each request answered once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "channel.h"
#include "engine.h"
#include "faults.h"
#include "proxy.h"

namespace quorvel::core {

class Control {
public:
    Control(FrameWriter& out, Faults& faults);
    ~Control();

    void handleFrame(std::string&& payload);
    void refusedFrame(uint32_t length);
    // Set once the client asked the core to shut down (or to crash).
    bool exitRequested() const { return exitCode_.load() >= 0; }
    int exitCode() const { return exitCode_.load(); }
    // Stops the listeners and cuts every connection; waits up to `waitMs` for
    // their handlers and the request workers to end.
    void shutdown(int waitMs = 1000);

private:
    // One request with a text id; a parameter this core does not read
    // throws Refused.
    void handleRequest(const std::string& method, const Json& id, const Json& data);
    Json dispatch(const std::string& method, const Json& data, int* code);
    void reply(const std::string& method, const Json& id, Json data, int code);
    void async(std::function<void()> work);
    // The "last-answer" fault: writes the padded reply and a few log events, then exits.
    [[noreturn]] void lastAnswer(Json msg);
    void event(const std::string& type, Json data);

    std::string setupConfig(const Json& params, int* code);
    Json getConfig(const std::string& path, int* code);
    std::string updateGeoData(const Json& data);

    FrameWriter& out_;
    Faults& faults_;
    Engine engine_;
    ProxyServer proxy_;
    std::mutex faultMu_;
    std::atomic<bool> isInit_{false};
    std::atomic<int> exitCode_{-1};
    std::mutex workMu_;
    std::condition_variable workDone_;
    int workers_ = 0;
};

}  // namespace quorvel::core
