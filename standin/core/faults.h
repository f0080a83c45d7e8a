// Fault switches that let the client's tests provoke misbehaviour on purpose.
// Read once at start-up from QUORVEL_CORE_FAULTS; see docs/standin-core.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::core {

struct Faults {
    std::set<std::string> hang;               // methods never answered ("*" = all)
    std::set<std::string> refuse;             // methods answered with code -1
    std::set<std::string> closeOutput;        // methods whose request closes standard output instead of an answer
    std::map<std::string, int> slowMs;        // method -> delay before the answer
    std::map<std::string, uint64_t> huge;     // method -> exact payload size of its reply
    std::map<std::string, uint64_t> deep;     // method -> nesting depth of the data of its reply
    struct LastAnswer {
        std::string method;
        uint64_t size = 1024u * 1024u;        // payload size of the padded reply
    };
    std::optional<LastAnswer> lastAnswer;     // answer, a few events, then exit
    struct BadFrame {
        uint32_t length = 0;
        std::string method;                   // empty: the first request of any method
        bool used = false;
    };
    std::optional<BadFrame> badFrame;
    bool ignoreSigterm = false;
    std::optional<int> exitAtOnce;            // exit status
    std::optional<int> crashAfterMs;
    bool noOpenat2 = false;                   // confined paths resolved by the core's own walk
    bool pauseReads = false;                  // a confined read stops the core after its open and before its last check

    static Faults parse(const std::string& text, std::vector<std::string>* warnings);
    bool hangs(const std::string& method) const;
    bool refuses(const std::string& method) const { return refuse.count(method) != 0; }
    int slow(const std::string& method) const;
};

}  // namespace quorvel::core
