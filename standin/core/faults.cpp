/*
 * Turns a comma-separated switch list into a Faults value and answers the per-method lookups on
 * it. Each item is trimmed, cut into key, argument and value, then matched against the known
 * switches. A malformed item leaves its switch as it was and adds a warning if the caller gave a
 * list for them, so parsing goes on with the next item.
 */
#include "faults.h"

#include "util.h"

namespace quorvel::core {

namespace {
// Both bounds are inclusive. Callers narrow the result to int or uint32_t without a further check,
// so the range they pass must fit the target type.
std::optional<int64_t> number(const std::string& s, int64_t min, int64_t max)
{
    auto v = parseInt(s);
    if (!v || *v < min || *v > max) return std::nullopt;
    return v;
}
}  // namespace

Faults Faults::parse(const std::string& text, std::vector<std::string>* warnings)
{
    Faults f;
    for (const auto& rawItem : split(text, ',')) {
        std::string item = trim(rawItem);
        if (item.empty()) continue;
        std::string key = item, arg, value;
        if (auto colon = item.find(':'); colon != std::string::npos) {
            key = item.substr(0, colon);
            arg = item.substr(colon + 1);
        }
        // The value hangs on the argument if there is one, else on the key: "slow:foo=250" gives
        // slow, foo and 250, while "exit-at-once=3" gives an empty argument and 3. Being a
        // reference, target lets the resize below cut the name in place, after the value is copied
        // out.
        auto& target = arg.empty() ? key : arg;
        if (auto eq = target.find('='); eq != std::string::npos) {
            value = target.substr(eq + 1);
            target.resize(eq);
        }
        bool ok = true;
        if (key == "hang" && !arg.empty() && value.empty()) {
            f.hang.insert(arg);
        } else if (key == "refuse" && !arg.empty() && value.empty()) {
            f.refuse.insert(arg);
        } else if (key == "close-output" && !arg.empty() && value.empty()) {
            f.closeOutput.insert(arg);
        } else if (key == "slow" && !arg.empty()) {
            auto ms = number(value, 0, 24 * 3600 * 1000);
            ok = ms.has_value();
            if (ok) f.slowMs[arg] = int(*ms);
        } else if (key == "huge" && !arg.empty()) {
            // 16 MiB stands when no value is given.
            uint64_t size = 16u * 1024u * 1024u;
            if (!value.empty()) {
                auto v = number(value, 256, int64_t(1) << 31);
                ok = v.has_value();
                if (ok) size = uint64_t(*v);
            }
            if (ok) f.huge[arg] = size;
        } else if (key == "deep" && !arg.empty()) {
            // A repeated method overwrites its earlier entry.
            auto v = number(value, 1, 16 * 1024 * 1024);
            ok = v.has_value();
            if (ok) f.deep[arg] = uint64_t(*v);
        } else if (key == "last-answer" && !arg.empty()) {
            LastAnswer last{arg};
            if (!value.empty()) {
                auto v = number(value, 256, 16 * 1024 * 1024);
                ok = v.has_value();
                if (ok) last.size = uint64_t(*v);
            }
            if (ok) f.lastAnswer = last;
        } else if (key == "badframe" && !arg.empty() && value.empty()) {
            BadFrame b;
            std::string len = arg;
            // "12@foo" gives length 12 for method foo; a bare "12" leaves the method empty.
            if (auto at = arg.find('@'); at != std::string::npos) {
                len = arg.substr(0, at);
                b.method = arg.substr(at + 1);
            }
            auto v = number(len, 0, 0xffffffffLL);
            ok = v.has_value();
            if (ok) {
                b.length = uint32_t(*v);
                f.badFrame = b;
            }
        } else if (key == "ignore-sigterm" && arg.empty() && value.empty()) {
            f.ignoreSigterm = true;
        } else if (key == "no-openat2" && arg.empty() && value.empty()) {
            f.noOpenat2 = true;
        } else if (key == "pause-reads" && arg.empty() && value.empty()) {
            f.pauseReads = true;
        } else if (key == "exit-at-once" && arg.empty()) {
            // The bare switch exits with status 1.
            int code = 1;
            if (!value.empty()) {
                auto v = number(value, 0, 255);
                ok = v.has_value();
                if (ok) code = int(*v);
            }
            if (ok) f.exitAtOnce = code;
        } else if (key == "crash-after" && arg.empty()) {
            auto v = number(value, 0, 24 * 3600 * 1000);
            ok = v.has_value();
            if (ok) f.crashAfterMs = int(*v);
        } else {
            // Also reached by a known key with a missing argument or an unwanted value, such as
            // "hang" alone.
            ok = false;
        }
        if (!ok && warnings) warnings->push_back("ignoring unknown or malformed fault switch \"" + item + "\"");
    }
    return f;
}

bool Faults::hangs(const std::string& method) const { return hang.count(method) || hang.count("*"); }

// An entry for the method itself wins over "*", even when it is 0, so one method can be exempted
// from a general delay.
int Faults::slow(const std::string& method) const
{
    if (auto it = slowMs.find(method); it != slowMs.end()) return it->second;
    if (auto it = slowMs.find("*"); it != slowMs.end()) return it->second;
    return 0;
}

}  // namespace quorvel::core
