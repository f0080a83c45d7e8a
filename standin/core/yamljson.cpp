#include "yamljson.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>

namespace quorvel::core {

namespace {

// An alias repeats its anchored value, so a few hundred bytes of anchors
// that refer to each other ("billion laughs") expand to billions of values.
// A document may hold at most one value per byte of its text, aliases
// expanded: plain documents need far fewer (a value takes several bytes).
constexpr size_t kNodesPerByte = 1;
constexpr size_t kMinNodeBudget = 10000;

struct Budget {
    size_t left;
    void take(size_t n = 1)
    {
        if (n > left) throw std::runtime_error("document expands to too many values (aliases)");
        left -= n;
    }
};

Json scalarToJson(const std::string& s, const std::string& tag)
{
    // Quoted scalars carry the non-specific tag "!" and are always text.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return s;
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

// Builds the value straight from the parser's events, without yaml-cpp's
// node tree: building that tree took seconds for a map of 80,000 keys (it
// allocates several objects per value), and reading it again cost as much.
class JsonBuilder : public YAML::EventHandler {
public:
    explicit JsonBuilder(size_t budget) : budget_{budget} {}

    Json result;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override
    {
        static const std::string tilde = "~";
        put(nullptr, 1, anchor, &tilde);
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override
    {
        if (anchor >= anchors_.size() || !anchors_[anchor].done)
            throw std::runtime_error("an alias refers to a value that is not complete");
        const Anchored& a = anchors_[anchor];
        put(a.value, a.nodes, 0, a.isScalar ? &a.scalar : nullptr);
    }
    void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override
    {
        put(scalarToJson(value, tag), 1, anchor, &value);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
    {
        open(false, anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
    {
        open(true, anchor);
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        bool isMap = false;
        YAML::anchor_t anchor = 0;
        size_t nodes = 1;
        OrderedObjectBuilder object;
        Json array = Json::array();
        bool haveKey = false;
        std::string key;
    };
    struct Anchored {
        bool done = false;
        bool isScalar = false;
        std::string scalar;
        Json value;
        size_t nodes = 0;
    };
    Budget budget_;
    std::vector<Open> stack_;
    std::vector<Anchored> anchors_;

    Anchored& anchorSlot(YAML::anchor_t anchor)
    {
        if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
        return anchors_[anchor];
    }

    void open(bool isMap, YAML::anchor_t anchor)
    {
        if (int(stack_.size()) >= kMaxDepth) throw std::runtime_error("document nested too deeply");
        budget_.take();
        if (anchor) anchorSlot(anchor).done = false;
        stack_.emplace_back();
        stack_.back().isMap = isMap;
        stack_.back().anchor = anchor;
    }

    void close()
    {
        Open done = std::move(stack_.back());
        stack_.pop_back();
        Json value = done.isMap ? done.object.take() : std::move(done.array);
        if (done.anchor) {
            Anchored& a = anchorSlot(done.anchor);
            a = Anchored{true, false, {}, value, done.nodes};
        }
        place(std::move(value), done.nodes, nullptr);
    }

    // A complete value: an alias counts every value it repeats.
    void put(Json value, size_t nodes, YAML::anchor_t anchor, const std::string* scalar)
    {
        budget_.take(nodes);
        if (anchor) anchorSlot(anchor) = Anchored{true, scalar != nullptr, scalar ? *scalar : std::string(), value, nodes};
        place(std::move(value), nodes, scalar);
    }

    void place(Json value, size_t nodes, const std::string* scalar)
    {
        if (stack_.empty()) {
            result = std::move(value);
            return;
        }
        Open& top = stack_.back();
        top.nodes += nodes;
        if (!top.isMap) {
            top.array.push_back(std::move(value));
            return;
        }
        if (!top.haveKey) {
            // A key is its text as written; a key that is itself a list or
            // a map is its JSON text.
            top.key = scalar ? *scalar : value.dump();
            top.haveKey = true;
            return;
        }
        top.haveKey = false;
        if (top.key == "<<" && value.is_object()) {
            // Merge keys: values of the merged map fill in what is not set here.
            for (auto& [k, v] : value.get_ref<Json::object_t&>()) top.object.setIfAbsent(k, std::move(v));
            return;
        }
        top.object.set(std::move(top.key), std::move(value));
    }
};

// Builds the value of a JSON text with the objects' keys in linear time. A
// value nested deeper than kMaxDepth is left out and `tooDeep` set: what
// reads, copies or writes a value recurses once per level, so a deeper one
// from a client would end the core on its stack. The rest of the text is
// still read (a request's id comes after its data), by the parser's own
// loop, which keeps no stack frame per level.
class LinearSax : public nlohmann::json_sax<Json> {
public:
    Json result;
    bool tooDeep = false;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override
    {
        if (!enter()) return true;
        stack_.emplace_back();
        stack_.back().isObject = true;
        return true;
    }
    bool key(string_t& k) override
    {
        if (skipping_ == 0) stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        if (!enter()) return true;
        stack_.emplace_back();
        stack_.back().array = Json::array();
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Open {
        bool isObject = false;
        OrderedObjectBuilder object;
        std::string key;
        Json array;
    };
    std::vector<Open> stack_;
    size_t skipping_ = 0;  // levels open inside a value left out

    // False when the value opening here is left out.
    bool enter()
    {
        if (skipping_ == 0 && int(stack_.size()) < kMaxDepth) return true;
        ++skipping_;
        tooDeep = true;
        return false;
    }
    bool put(Json v)
    {
        if (skipping_ > 0) return true;
        if (stack_.empty()) {
            result = std::move(v);
        } else if (stack_.back().isObject) {
            stack_.back().object.set(std::move(stack_.back().key), std::move(v));
        } else {
            stack_.back().array.push_back(std::move(v));
        }
        return true;
    }
    bool close()
    {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        Open done = std::move(stack_.back());
        stack_.pop_back();
        return put(done.isObject ? done.object.take() : std::move(done.array));
    }
};

}  // namespace

void OrderedObjectBuilder::set(std::string key, Json value)
{
    auto [it, fresh] = index_.try_emplace(key, items_.size());
    if (fresh) items_.emplace_back(std::move(key), std::move(value));
    else items_[it->second].second = std::move(value);
}

void OrderedObjectBuilder::setIfAbsent(std::string key, Json value)
{
    auto [it, fresh] = index_.try_emplace(key, items_.size());
    if (fresh) items_.emplace_back(std::move(key), std::move(value));
}

Json OrderedObjectBuilder::take()
{
    Json obj = Json::object();
    auto& members = obj.get_ref<Json::object_t&>();
    members.reserve(items_.size());
    // Appended as they are: the keys are distinct already, and the ordered
    // object's own insertion would search every earlier key again.
    for (auto& [k, v] : items_) members.Json::object_t::Container::emplace_back(std::move(k), std::move(v));
    items_.clear();
    index_.clear();
    return obj;
}

Json parseJsonText(const std::string& text, bool* tooDeep)
{
    LinearSax sax;
    const bool parsed = Json::sax_parse(text, &sax);
    if (tooDeep) *tooDeep = sax.tooDeep;
    if (!parsed) return Json(Json::value_t::discarded);
    return std::move(sax.result);
}

namespace {

// A YAML text is UTF-8 (or UTF-16/32 with a byte-order mark) of printable
// characters, tabs and line breaks. The parser takes other bytes for
// characters of the text and stumbles later, in words that do not say the
// file is no text at all (a picture read as a profile failed with "unknown
// escape character: " and a NUL its message could not carry). Answers ""
// or what is wrong, and where.
std::string notYamlText(const std::string& text)
{
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const auto startsWith = [&](std::initializer_list<unsigned char> mark) {
        return n >= mark.size() && std::equal(mark.begin(), mark.end(), b);
    };
    if (startsWith({0xFE, 0xFF}) || startsWith({0xFF, 0xFE}) || startsWith({0x00, 0x00, 0xFE, 0xFF})) return {};
    size_t line = 1, column = 1;
    char where[96];
    const auto at = [&](const char* what, unsigned value) {
        std::snprintf(where, sizeof where, "line %zu, column %zu: ", line, column);
        char detail[64];
        std::snprintf(detail, sizeof detail, what, value);
        return std::string(where) + detail + ": the file is not a YAML configuration";
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = b[i];
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0x80) {
            len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            if (len == 0 || i + len > n) return at("byte 0x%02X is not UTF-8 text", c);
            cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) {
                if ((b[i + k] & 0xC0) != 0x80) return at("byte 0x%02X is not UTF-8 text", c);
                cp = (cp << 6) | (b[i + k] & 0x3F);
            }
            const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return at("byte 0x%02X is not UTF-8 text", c);
        }
        const bool printable = cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
                               (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
        if (!printable) return at("control character U+%04X is not allowed", cp);
        i += len;
        if (cp == 0x0A) {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {};
}

}  // namespace

bool yamlToJson(const std::string& text, Json* out, std::string* err)
{
    if (std::string wrong = notYamlText(text); !wrong.empty()) {
        if (err) *err = "yaml: " + wrong;
        return false;
    }
    try {
        std::istringstream in(text);
        YAML::Parser parser(in);
        JsonBuilder builder(std::max(kMinNodeBudget, text.size() * kNodesPerByte));
        parser.HandleNextDocument(builder);
        *out = std::move(builder.result);
        return true;
    } catch (const YAML::Exception& e) {
        if (err) *err = std::string("yaml: ") + e.what();
    } catch (const std::exception& e) {
        if (err) *err = std::string("yaml: ") + e.what();
    }
    return false;
}

}  // namespace quorvel::core
