// YAML documents and JSON texts to ordered JSON, keeping the text's own key order.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util.h"

namespace quorvel::core {

// Builds an object in first-seen key order in time linear in its keys. (An
// ordered object finds a key by walking every key before it, so inserting n
// keys one by one costs n² and a map of 80,000 keys took seconds.)
// A key set again keeps its first place and takes the new value.
class OrderedObjectBuilder {
public:
    void set(std::string key, Json value);
    // Sets the key only when it is not there yet.
    void setIfAbsent(std::string key, Json value);
    Json take();

private:
    std::vector<std::pair<std::string, Json>> items_;
    std::unordered_map<std::string, size_t> index_;
};

// Parses YAML text; on failure returns false and sets err to the parser's message.
// An empty document yields a null value.
bool yamlToJson(const std::string& text, Json* out, std::string* err);

// The deepest nesting of lists and maps read from YAML or JSON.
inline constexpr int kMaxDepth = 256;

// Parses JSON text as Json::parse does (a key given twice keeps its first
// place and its last value), in time linear in the text; a text that is not
// JSON yields a discarded value. A list or map nested deeper than kMaxDepth
// is left out of the value and sets `tooDeep`.
Json parseJsonText(const std::string& text, bool* tooDeep);

}  // namespace quorvel::core
