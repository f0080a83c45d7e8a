/*
 * Answers the client's requests. handleFrame parses a frame into method, id and data,
 * handleRequest applies the fault switches and picks the thread, dispatch does the work through
 * engine_ and proxy_, and reply queues the answer on the shared writer. Requests that wait on the
 * network run on detached threads counted in workers_, so answers can leave in another order than
 * their requests came. Configuration changes are staged first, then given to the proxy, and
 * committed last. A code of 0 means success and -1 a failure, with the reason usually in the data.
 */
#include "control.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "files.h"
#include "yamljson.h"

namespace quorvel::core {

namespace {

constexpr size_t kConfigLimit = 64u * 1024u * 1024u;
constexpr int kDelayTimeoutMs = 5000;
constexpr int kLastWords = 5; // log events between the last answer and the exit

// A request this core does not read, answered with the reason (code -1).
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const std::string kTooDeep = "the request nests deeper than " + std::to_string(kMaxDepth) + " levels";

// Most parameters arrive as a JSON text that encodes an object; accept the object itself too.
// Answers `data` itself or what its text decodes to (held in `decoded`): a client's value is
// read where it is, never copied.
const Json& decodeParam(const Json& data, Json& decoded)
{
    if (data.is_string()) {
        bool tooDeep = false;
        decoded = parseJsonText(data.get<std::string>(), &tooDeep);
        if (tooDeep) throw Refused(kTooDeep);
        // Only an object or an array replaces the text. The text {"a":1} becomes an object, while
        // a plain path, or a text such as 42, falls through and is answered as the string it was.
        if (!decoded.is_discarded() && (decoded.is_object() || decoded.is_array())) return decoded;
    }
    return data;
}

// Null becomes the empty text and other values their JSON form, so the number 5 reads as "5".
std::string textParam(const Json& data)
{
    if (data.is_string()) return data.get<std::string>();
    if (data.is_null()) return {};
    return data.dump();
}

// A missing key, a value that is not a string and an obj that is not an object all give the empty
// text; callers cannot tell these from a key set to "".
std::string str(const Json& obj, const char* key)
{
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first two numbers of statm are the total and the resident size in pages. With pages
        // of 4096 bytes, 1000 resident pages give 4096000. An unreadable file gives 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// Answers that carry JSON as text; names from the network may hold invalid UTF-8.
std::string dumpText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool loadYamlFile(const std::string& path, Json* out, std::string* err)
{
    auto text = readFile(path, kConfigLimit, err);
    if (!text) return false;
    return yamlToJson(*text, out, err);
}

}  // namespace

Control::Control(FrameWriter& out, Faults& faults)
    : out_(out),
      faults_(faults),
      engine_([this](const Json& ev) { out_.event({{"method", "message"}, {"data", ev}, {"id", ""}, {"code", 0}}); }),
      proxy_(engine_, out)
{
}

Control::~Control() { shutdown(); }

// Events share the envelope of replies but have the method "message" and an empty id, which is how
// they differ from an answer. They go out through the droppable path, so a client that reads
// slowly may miss some.
void Control::event(const std::string& type, Json data)
{
    out_.event({{"method", "message"}, {"data", {{"type", type}, {"data", std::move(data)}}}, {"id", ""}, {"code", 0}});
}

// A refused frame's payload is never parsed, so there is no id to answer to; the log is the only
// trace.
void Control::refusedFrame(uint32_t length)
{
    std::fprintf(stderr, "refused a request frame of length %u (allowed: 1 to %u bytes)\n", length, kMaxFrame);
    std::fflush(stderr);
}

void Control::async(std::function<void()> work)
{
    {
        std::lock_guard lk(workMu_);
        // Counted before the thread exists; otherwise shutdown could see zero workers while one is
        // about to start.
        ++workers_;
    }
    std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "request worker failed: %s\n", e.what());
        }
        // The count changes under the mutex shutdown waits with, so its last wake-up cannot be
        // missed.
        std::lock_guard lk(workMu_);
        --workers_;
        workDone_.notify_all();
    }).detach();
}

// The fault switches are tried in a fixed order: bad frame, last answer, deep, huge. The first one
// that matches writes the answer in its own way, and without a match the message is queued as it
// is.
void Control::reply(const std::string& method, const Json& id, Json data, int code)
{
    Json msg = {{"method", method}, {"data", std::move(data)}, {"id", id}, {"code", code}};
    {
        // Answers come from the request loop and from worker threads alike; the lock lets just one
        // of them use up the bad frame.
        std::lock_guard lk(faultMu_);
        auto& bad = faults_.badFrame;
        if (bad && !bad->used && (bad->method.empty() || bad->method == method)) {
            bad->used = true;
            std::string header(4, '\0');
            for (int i = 0; i < 4; ++i) header[size_t(i)] = char((bad->length >> (8 * i)) & 0xff);
            // Four header bytes go out with no payload behind them, in place of the answer. An
            // empty method in the switch matches whichever answer comes first.
            out_.raw(std::move(header));
            return;
        }
    }
    // lastAnswer ends the process and does not return, so the moved-from msg is not read below.
    if (faults_.lastAnswer && faults_.lastAnswer->method == method) lastAnswer(std::move(msg));
    if (auto it = faults_.deep.find(method); it != faults_.deep.end()) {
        // Written as text: the value itself would be too deep for any
        // recursive writer, this core's included.
        msg["data"] = nullptr;
        std::string text = dumpText(msg);
        // A depth of 3 gives [[[]]]. The search below cannot hit the id by mistake, because quotes
        // inside a JSON string are written escaped.
        const std::string nested = std::string(it->second, '[') + std::string(it->second, ']');
        const std::string placeholder = "\"data\":null";
        const size_t at = text.find(placeholder);
        text.replace(at + placeholder.size() - 4, 4, nested);
        out_.raw(encodeFrame(text));
        return;
    }
    if (auto it = faults_.huge.find(method); it != faults_.huge.end()) {
        msg["data"] = "";
        // Measured with empty data, so the padding brings the payload to the exact size asked for:
        // with 1000 wanted and a base of 60, 940 letters are added. A size not above the base
        // leaves the data empty.
        size_t base = dumpText(msg).size();
        if (it->second > base) msg["data"] = std::string(it->second - base, 'x');
        out_.raw(encodeFrame(dumpText(msg)));
        return;
    }
    out_.reply(msg);
}

void Control::lastAnswer(Json msg)
{
    // The padding has a key of its own, so the real answer still reads as usual.
    msg["padding"] = "";
    const size_t base = dumpText(msg).size();
    if (faults_.lastAnswer->size > base) msg["padding"] = std::string(faults_.lastAnswer->size - base, 'x');
    out_.raw(encodeFrame(dumpText(msg)));
    for (int i = 1; i <= kLastWords; ++i)
        event("log", {{"LogLevel", "info"}, {"Payload", "last words " + std::to_string(i)}});
    // The queue must be drained before _exit, which ends the process without running destructors
    // and would lose what is still waiting. The wait is bounded at five seconds.
    out_.finish(5000);
    std::fprintf(stderr, "fault switch: exiting right after the answer to %s\n", msg["method"].get<std::string>().c_str());
    std::fflush(stderr);
    _exit(0);
}

void Control::handleFrame(std::string&& payload)
{
    bool tooDeep = false;
    Json req = parseJsonText(payload, &tooDeep);
    // Without an object holding a text id no answer could be matched to its request, so this case
    // and the next are only logged.
    if (req.is_discarded() || !req.is_object()) {
        std::fprintf(stderr, "ignoring a request that is not a JSON object (%zu bytes)\n", payload.size());
        std::fflush(stderr);
        return;
    }
    if (!req.contains("id") || !req["id"].is_string()) {
        std::fprintf(stderr, "ignoring a request without a text id\n");
        std::fflush(stderr);
        return;
    }
    // Taken out of the request, not copied: a copy recurses once per level.
    Json id = std::move(req["id"]);
    std::string method = req.contains("method") && req["method"].is_string() ? req["method"].get<std::string>() : "";
    // Checked after the id was taken out, so that the refusal can still be answered to the right
    // request.
    if (tooDeep) {
        reply(method, id, kTooDeep, -1);
        return;
    }
    Json data = req.contains("data") ? std::move(req["data"]) : Json(nullptr);
    // A hanging method gets neither work nor an answer; the client is left to its own timeout.
    if (faults_.hangs(method)) return;
    // Catches what decodeParam throws before a worker is started; a refusal inside dispatch is
    // already turned into an answer by handleRequest.
    try {
        handleRequest(method, id, data);
    } catch (const Refused& e) {
        reply(method, id, e.what(), -1);
    }
}

void Control::handleRequest(const std::string& method, const Json& id, const Json& data)
{
    if (faults_.closeOutput.count(method)) {
        out_.closeStream();
        std::fprintf(stderr, "fault switch: standard output closed at %s; running on\n", method.c_str());
        std::fflush(stderr);
        return;
    }
    // Tested before any work, so a refused method leaves engine_ and proxy_ untouched.
    if (faults_.refuses(method)) {
        reply(method, id, "refused by the fault switch refuse:" + method, -1);
        return;
    }

    // Captures by value because copies of it travel into worker threads that run on after this
    // call has returned.
    auto finish = [this, method, id](Json result, int code) {
        // The work is already done at this point; a slow method only has its answer held back, on
        // a worker, so the request loop is not blocked.
        int delay = faults_.slow(method);
        if (delay > 0) {
            async([this, method, id, result = std::move(result), code, delay]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                reply(method, id, std::move(result), code);
            });
        } else {
            reply(method, id, std::move(result), code);
        }
    };

    // Methods that wait on the network run off the request loop, so other requests keep flowing.
    if (method == "asyncTestDelay") {
        Json decoded;
        const Json& p = decodeParam(data, decoded);
        // Copied out as strings before the worker starts: p refers to data or to the local
        // decoded, and neither is sure to last as long as the thread.
        std::string name = str(p, "proxy-name"), url = str(p, "test-url");
        async([this, name, url, finish] {
            int value = engine_.testDelay(name, url, kDelayTimeoutMs);
            Json result = {{"name", name}, {"url", url}, {"value", value}};
            finish(dumpText(result), 0);
        });
        return;
    }
    if (method == "updateExternalProvider") {
        std::string name = textParam(data);
        async([this, name, finish] {
            std::string err = engine_.updateProvider(name);
            finish(err, err.empty() ? 0 : -1);
        });
        return;
    }
    int code = 0;
    Json result;
    try {
        result = dispatch(method, data, &code);
    } catch (const Refused& e) {
        result = e.what();
        code = -1;
    } catch (const std::exception& e) {
        result = std::string("internal error: ") + e.what();
        code = -1;
    }
    // The answer is handed over before the crash event and the exit code, so without a delay
    // switch the client gets the answer first.
    finish(std::move(result), code);
    if (method == "crash") {
        event("crash", "crash requested by the client");
        exitCode_ = 2;
    }
}

// The caller sets code to 0, and the failing branches change it to -1. Most texts, an empty one
// included, are returned as a JSON string, and larger results travel as JSON dumped into such a
// string.
Json Control::dispatch(const std::string& method, const Json& data, int* code)
{
    auto fail = [code](std::string text) {
        *code = -1;
        return Json(std::move(text));
    };
    if (method == "initClash") {
        Json decoded;
        const Json& p = decodeParam(data, decoded);
        // The home directory may come as an object with "home-dir" or as a bare path, which
        // decodeParam leaves as text.
        std::string home = p.is_object() ? str(p, "home-dir") : textParam(p);
        std::string refused;
        if (home.empty() || !makeDirectories(home, &refused)) {
            if (!refused.empty()) Log::error(refused);
            *code = -1;
            return false;
        }
        // The home is set before isInit_, since setupConfig takes isInit_ as the sign that the
        // home can be used.
        engine_.setHome(home);
        isInit_ = true;
        Log::info("home directory " + home);
        return true;
    }
    if (method == "getIsInit") return isInit_.load();
    if (method == "forceGc") {
        // Asks the allocator to hand unused heap memory back to the system.
        malloc_trim(0);
        return true;
    }
    if (method == "shutdown") {
        exitCode_ = 0;
        return true;
    }
    if (method == "validateConfig") {
        Json cfg;
        std::string err;
        if (!loadYamlFile(textParam(data), &cfg, &err)) return fail(err);
        // A file that parses to null, such as an empty one, counts as valid.
        if (cfg.is_null()) return "";
        if (!cfg.is_object()) return fail("configuration is not a map");
        err = engine_.validate(cfg);
        return err.empty() ? Json("") : fail(err);
    }
    if (method == "setupConfig") {
        Json decoded;
        std::string r = setupConfig(decodeParam(data, decoded), code);
        return r;
    }
    if (method == "updateConfig") {
        // The new configuration goes in force only together with its
        // listeners: one refused (a port taken or not ours to open) leaves
        // the configuration before it in place, for the next update to
        // start from.
        Engine::Staged next;
        Json decoded;
        // Each step runs only while err is empty. next is moved away last, because reconfigure
        // still reads its runtime.
        std::string err = engine_.stageUpdate(decodeParam(data, decoded), &next);
        if (err.empty()) err = proxy_.reconfigure(next.runtime);
        if (err.empty()) err = engine_.commit(std::move(next));
        return err.empty() ? Json("") : fail(err);
    }
    if (method == "getConfig") return getConfig(textParam(data), code);
    if (method == "getProxies") return engine_.proxies();
    if (method == "changeProxy") {
        Json decoded;
        const Json& p = decodeParam(data, decoded);
        std::string err = engine_.changeProxy(str(p, "group-name"), str(p, "proxy-name"));
        return err.empty() ? Json("") : fail(err);
    }
    // A parameter that is not a boolean counts as false instead of raising a type error.
    if (method == "getTraffic") return dumpText(proxy_.traffic(data.is_boolean() && data.get<bool>()));
    if (method == "getTotalTraffic") return dumpText(proxy_.totalTraffic(data.is_boolean() && data.get<bool>()));
    if (method == "resetTraffic") {
        proxy_.resetTraffic();
        return true;
    }
    if (method == "getConnections") return dumpText(proxy_.connections());
    if (method == "closeConnections" || method == "resetConnections") {
        proxy_.closeAll();
        return true;
    }
    if (method == "closeConnection") return proxy_.closeConnection(textParam(data));
    if (method == "getExternalProviders") return dumpText(engine_.providers());
    if (method == "getExternalProvider") {
        // A null from the engine is answered as empty text with code 0, not as a failure.
        Json p = engine_.provider(textParam(data));
        return p.is_null() ? Json("") : Json(dumpText(p));
    }
    if (method == "sideLoadExternalProvider") {
        Json decoded;
        const Json& p = decodeParam(data, decoded);
        std::string err = engine_.sideLoad(str(p, "providerName"), str(p, "data"));
        return err.empty() ? Json("") : fail(err);
    }
    // The text returned is never empty, so this method always answers with code -1, after its
    // events have been queued.
    if (method == "updateGeoData") return fail(updateGeoData(data));
    if (method == "startLog") {
        Log::setStreaming(true);
        return true;
    }
    if (method == "stopLog") {
        Log::setStreaming(false);
        return true;
    }
    if (method == "startListener") {
        if (!isInit_) {
            *code = -1;
            return false;
        }
        std::string err = proxy_.start();
        if (!err.empty()) *code = -1;
        return err.empty();
    }
    if (method == "stopListener") {
        proxy_.stop();
        proxy_.closeAll();
        return true;
    }
    if (method == "getMemory") return std::to_string(residentBytes());
    if (method == "crash") return true;
    if (method == "deleteFile") {
        std::string path = textParam(data);
        // A null parameter reads as empty text too, so a request without a path stops here before
        // removeAll.
        if (path.empty()) return fail("no path given");
        std::string err;
        return removeAll(path, &err) ? Json("") : fail(err);
    }
    if (method == "getCoreIdentity")
        return Json({{"name", "QuorvelCore"}, {"version", "0.1.0"}, {"kind", "stand-in"}}).dump();
    if (method == "getCountryCode") return "";
    if (method == "setState") return true;
    if (method == "startTun") {
        Log::error("tun: cannot open a TUN device, this core has no TUN support");
        *code = -1;
        return false;
    }
    if (method == "stopTun") return true;
    if (method == "getRunTime") return std::to_string(proxy_.runTimeMs());
    if (method == "updateDns") {
        // Names are looked up afresh for every connection; nothing is cached to drop.
        Log::info("dns: refreshed after a network change");
        return "";
    }
    if (method == "getAndroidVpnOptions") return fail("not available on this platform");
    if (method == "getCurrentProfileName") return "";
    if (method == "message") return fail("message is reserved for events sent by the core");
    return fail("unknown method " + method);
}

std::string Control::setupConfig(const Json& params, int* code)
{
    if (!isInit_) {
        *code = -1;
        return "the core is not initialised: send initClash first";
    }
    std::string path = joinPath(engine_.home(), "config.yaml");
    Json cfg;
    std::string err;
    if (!loadYamlFile(path, &cfg, &err)) {
        *code = -1;
        return err;
    }
    // A file without content is set up as an empty map. The flag is kept because cfg is replaced
    // here, and the closing message still has to tell the client.
    bool empty = cfg.is_null();
    if (empty) cfg = Json::object();
    if (!cfg.is_object()) {
        *code = -1;
        return "configuration is not a map";
    }
    // Static, so the reference below stays valid when the key is absent. The contains check is
    // needed as well: operator[] on a const Json must not be asked for a missing key.
    static const Json none;
    const Json& selected = params.is_object() && params.contains("selected-map") ? params["selected-map"] : none;
    // As for an update, the configuration goes in force only together with
    // its listeners: one refused leaves the running configuration as it was.
    Engine::Staged next;
    err = engine_.stageSetup(cfg, selected, str(params, "test-url"), &next);
    if (err.empty()) err = proxy_.reconfigure(next.runtime);
    if (!err.empty()) {
        *code = -1;
        return err;
    }
    // Committed before the tun check, so an answer of "tun_start_failed" with code -1 still leaves
    // the new configuration in force.
    engine_.commitSetup(std::move(next));
    if (engine_.runtime()->tun) {
        Log::error("tun: cannot open a TUN device, this core has no TUN support");
        *code = -1;
        return "tun_start_failed";
    }
    // An empty file gives a message while code stays 0: the setup itself went through.
    return empty ? "config file " + path + " is empty" : std::string();
}

Json Control::getConfig(const std::string& path, int* code)
{
    Json cfg;
    std::string err;
    if (!loadYamlFile(path, &cfg, &err)) {
        *code = -1;
        return err;
    }
    if (!cfg.is_object()) {
        *code = -1;
        return cfg.is_null() ? "configuration file is empty" : "configuration is not a map";
    }
    // The rule list travels under "rule"; everything else keeps the file's own order.
    OrderedObjectBuilder out;
    // The values are moved out of cfg, which is local and not read again; a long rule list is not
    // copied.
    for (auto& [k, v] : cfg.get_ref<Json::object_t&>()) out.set(k == "rules" ? "rule" : k, std::move(v));
    return out.take();
}

std::string Control::updateGeoData(const Json& data)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"mmdb", "MMDB"}, {"asn", "ASN"}, {"geoip", "GEOIP"}, {"geo-ip", "GEOIP"}, {"geosite", "GEOSITE"},
        {"geo-site", "GEOSITE"}};
    std::string text = lower(textParam(data));
    Json decoded;
    const Json& p = decodeParam(data, decoded);
    std::vector<std::string> types;
    for (auto& [key, name] : kinds) {
        bool hit = false;
        if (p.is_object()) {
            // An object is matched by its values, whatever the keys are called: {"type":"MMDB"}
            // selects MMDB.
            for (auto& [k, v] : p.items())
                if (v.is_string() && lower(v.get<std::string>()) == key) hit = true;
        } else {
            hit = text == key;
        }
        // Two spellings lead to the same name, so an object holding both "geoip" and "geo-ip"
        // still lists GEOIP once.
        if (hit && std::find(types.begin(), types.end(), name) == types.end()) types.push_back(name);
    }
    // An unknown or missing kind selects all four, so at least one pair of events is sent.
    if (types.empty()) types = {"MMDB", "ASN", "GEOIP", "GEOSITE"};
    const std::string err = "no geodata source is reachable: this core does not download geodata";
    for (auto& t : types) {
        // Every start is followed by an end event with the error, so a client showing progress
        // does not stay in the updating state.
        event("geoUpdate", {{"type", t}, {"updating", true}, {"skipped", false}});
        event("geoUpdate", {{"type", t}, {"updating", false}, {"skipped", false}, {"error", err}});
    }
    Log::warn("geodata update: " + err);
    return err;
}

void Control::shutdown(int waitMs)
{
    engine_.stopHealthChecks();
    proxy_.shutdown(waitMs);
    std::unique_lock lk(workMu_);
    // The wait for workers is capped at 200 ms: a waitMs of 5000 waits 200, one of 50 waits 50. It
    // ends early once the count reaches zero.
    workDone_.wait_for(lk, std::chrono::milliseconds(std::min(waitMs, 200)), [&] { return workers_ == 0; });
}

}  // namespace quorvel::core
