#include "yamljson.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quorvel::core {

namespace {

constexpr int kMaxDepth = 256;
// Aliases are shared nodes in yaml-cpp, so a few hundred bytes of anchors
// that refer to each other ("billion laughs") expand to billions of values.
// A document may hold at most one value per byte of its text, aliases
// expanded: plain documents need far fewer (a value takes several bytes).
constexpr size_t kNodesPerByte = 1;
constexpr size_t kMinNodeBudget = 10000;

struct Budget {
    size_t left;
    void take()
    {
        if (left == 0) throw std::runtime_error("document expands to too many values (aliases)");
        --left;
    }
};

Json scalarToJson(const YAML::Node& node)
{
    const std::string& s = node.Scalar();
    // Quoted scalars carry the non-specific tag "!" and are always text.
    if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return s;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    const char* b = s.c_str();
    char* end = nullptr;
    bool looksNumeric = std::isdigit(static_cast<unsigned char>(s[0])) ||
                        ((s[0] == '-' || s[0] == '+') && s.size() > 1 &&
                         (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.'));
    if (looksNumeric || s[0] == '.') {
        errno = 0;
        if (startsWith(s, "0x") || startsWith(s, "0o")) {
            long long v = std::strtoll(b + 2, &end, startsWith(s, "0x") ? 16 : 8);
            if (*end == 0 && errno == 0 && s.size() > 2) return int64_t(v);
            return s;
        }
        long long v = std::strtoll(b, &end, 10);
        if (*end == 0 && errno == 0) return int64_t(v);
        if (*end == 0 && errno == ERANGE && s[0] != '-') {
            errno = 0;
            unsigned long long u = std::strtoull(b, &end, 10);
            if (*end == 0 && errno == 0) return uint64_t(u);
        }
        errno = 0;
        double d = std::strtod(b, &end);
        if (*end == 0 && errno == 0 && std::isfinite(d) && s.find_first_of("xXpP") == std::string::npos) return d;
    }
    return s;
}

Json convert(const YAML::Node& node, int depth, Budget& budget)
{
    if (depth > kMaxDepth) throw std::runtime_error("document nested too deeply");
    budget.take();
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return nullptr;
    case YAML::NodeType::Scalar:
        return scalarToJson(node);
    case YAML::NodeType::Sequence: {
        Json arr = Json::array();
        for (const auto& item : node) arr.push_back(convert(item, depth + 1, budget));
        return arr;
    }
    case YAML::NodeType::Map: {
        Json obj = Json::object();
        for (const auto& kv : node) {
            std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
            if (key == "<<" && kv.second.IsMap()) {
                // Merge keys: values of the merged map fill in what is not set here.
                Json merged = convert(kv.second, depth + 1, budget);
                for (auto& [k, v] : merged.items())
                    if (!obj.contains(k)) obj[k] = v;
                continue;
            }
            obj[key] = convert(kv.second, depth + 1, budget);
        }
        return obj;
    }
    }
    return nullptr;
}

}  // namespace

bool yamlToJson(const std::string& text, Json* out, std::string* err)
{
    try {
        YAML::Node root = YAML::Load(text);
        Budget budget{std::max(kMinNodeBudget, text.size() * kNodesPerByte)};
        *out = convert(root, 0, budget);
        return true;
    } catch (const YAML::Exception& e) {
        if (err) *err = std::string("yaml: ") + e.what();
    } catch (const std::exception& e) {
        if (err) *err = std::string("yaml: ") + e.what();
    }
    return false;
}

}  // namespace quorvel::core
