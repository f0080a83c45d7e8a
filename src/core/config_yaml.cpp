#include "core/config_yaml.h"

#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "model/utils.h"

#include <QCryptographicHash>

#include <cmath>
#include <regex>

namespace qv {

namespace {

constexpr int kIndentStep = 2;
// Levels below this depth are written in flow style on one line: every
// block level adds its indentation to each line beneath it, so a deeply
// nested map would cost the square of its depth in blanks.
constexpr int kBlockDepth = 32;

[[noreturn]] void tooDeep()
{
    throw AppError(QStringLiteral("config_too_deep"),
                   msg::configTooDeep(QString::number(kMaxJsonDepth)));
}

void checkSize(const std::string &out)
{
    if (out.size() > kMaxConfigTextBytes)
        throw AppError(QStringLiteral("config_too_large"),
                       msg::configTooLarge(byteLimitText(qint64(kMaxConfigTextBytes))));
}

// Plain texts that some reader resolves to null, a boolean or a merge key.
// The YAML 1.1 words (yes, on, y...) are still booleans for several readers
// the core family has used, so they are quoted as well.
bool isKeyword(std::string_view s)
{
    static constexpr std::string_view words[] = {
        "~",    "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "yes", "Yes", "YES",
        "no",   "No",   "NO",   "on",   "On",   "ON",   "off",  "Off",   "OFF",   "y",     "Y",   "n",   "N",
        "<<",   "="};
    for (auto w : words)
        if (s == w)
            return true;
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Integers and floats of the 1.2 core schema, plus the 1.1 forms (digit
// separators, 0-prefixed octal, binary, base 60) so no reader turns a text
// into a number.
bool looksNumeric(std::string_view s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    if (i >= s.size() || !(isDigit(s[i]) || s[i] == '.'))
        return false;
    static const std::regex number(R"(^[-+]?(?:[0-9][0-9_]*)"
                                   R"(|0[xX][0-9a-fA-F_]+)"
                                   R"(|0[oO][0-7_]+)"
                                   R"(|0[bB][01_]+)"
                                   R"(|[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?)"
                                   R"(|(?:[0-9][0-9_]*)?\.[0-9_]*(?:[eE][-+]?[0-9]+)?)"
                                   R"(|[0-9][0-9_]*[eE][-+]?[0-9]+)"
                                   R"(|\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)",
                                   std::regex::optimize);
    return std::regex_match(s.begin(), s.end(), number);
}

// 2024-01-31 and the like: a timestamp for YAML 1.1 readers.
bool looksLikeDate(std::string_view s)
{
    if (s.size() < 8 || !isDigit(s[0]) || !isDigit(s[1]) || !isDigit(s[2]) || !isDigit(s[3]) || s[4] != '-')
        return false;
    size_t i = 5;
    size_t n = 0;
    while (i < s.size() && isDigit(s[i]) && n < 2)
        ++i, ++n;
    if (n == 0 || i >= s.size() || s[i] != '-')
        return false;
    return i + 1 < s.size() && isDigit(s[i + 1]);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Code points a reader treats as line breaks or strips (NEL, C1 controls,
// LS, PS, BOM); they are written as escapes inside double quotes.
// Answers the length of the UTF-8 sequence at `i` when it is one, else 0.
size_t specialUnicodeAt(std::string_view s, size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 == 0xC2 && i + 1 < s.size()) {
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 >= 0x80 && b1 <= 0x9F)
            return 2;
    }
    if (b0 == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        if (b2 == 0xA8 || b2 == 0xA9)
            return 3;
    }
    if (b0 == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBB
        && static_cast<unsigned char>(s[i + 2]) == 0xBF)
        return 3;
    return 0;
}

void appendQuoted(std::string &out, std::string_view s)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case '\n': out += "\\n"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
            continue;
        }
        if (const size_t len = specialUnicodeAt(s, i)) {
            const auto b1 = static_cast<unsigned char>(s[i + 1]);
            if (len == 2) { // U+0080..U+009F
                out += "\\x";
                out += hex[b1 >> 4];
                out += hex[b1 & 0xF];
            } else if (u == 0xE2) {
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\L" : "\\P";
            } else {
                out += "\\uFEFF";
            }
            i += len - 1;
            continue;
        }
        out += c;
    }
    out += '"';
}

void appendScalarText(std::string &out, std::string_view s)
{
    if (CoreYamlEncoder::needsQuotes(s))
        appendQuoted(out, s);
    else
        out += s;
}

void appendNumber(std::string &out, const Json &v)
{
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isnan(d)) {
            out += ".nan";
            return;
        }
        if (std::isinf(d)) {
            out += d < 0 ? "-.inf" : ".inf";
            return;
        }
    }
    out += v.dump();
}

// Scalars and empty containers fit on the line of their key or dash.
bool isInline(const Json &v)
{
    return !(v.is_object() || v.is_array()) || v.empty();
}

void appendInline(std::string &out, const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::string: appendScalarText(out, v.get_ref<const std::string &>()); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: appendNumber(out, v); break;
    case Json::value_t::object: out += "{}"; break;
    case Json::value_t::array: out += "[]"; break;
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
    }
}

// A non-empty map or list at `depth` (the root's entries are at 1) in flow
// style: texts always in double quotes, which read back unchanged there.
void appendFlow(std::string &out, const Json &v, int depth)
{
    if (depth > kMaxJsonDepth)
        tooDeep();
    const bool isMap = v.is_object();
    out += isMap ? '{' : '[';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first)
            out += ", ";
        first = false;
        if (isMap) {
            appendQuoted(out, it.key());
            out += ": ";
        }
        const Json &item = it.value();
        if (!isInline(item))
            appendFlow(out, item, depth + 1);
        else if (item.is_string())
            appendQuoted(out, item.get_ref<const std::string &>());
        else
            appendInline(out, item);
        checkSize(out);
    }
    out += isMap ? '}' : ']';
}

void appendBlock(std::string &out, const Json &v, int indent, bool firstOnLine, int depth);

// Entries of a non-empty map at `indent`; with `firstOnLine` the first key
// continues a line that a list dash already started.
void appendMap(std::string &out, const Json &map, int indent, bool firstOnLine, int depth)
{
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!(first && firstOnLine))
            out.append(size_t(indent), ' ');
        first = false;
        appendScalarText(out, it.key());
        out += ':';
        const Json &v = it.value();
        if (isInline(v)) {
            out += ' ';
            appendInline(out, v);
            out += '\n';
        } else if (depth >= kBlockDepth) {
            out += ' ';
            appendFlow(out, v, depth + 1);
            out += '\n';
        } else {
            out += '\n';
            appendBlock(out, v, indent + kIndentStep, false, depth + 1);
        }
        checkSize(out);
    }
}

void appendList(std::string &out, const Json &list, int indent, bool firstOnLine, int depth)
{
    bool first = true;
    for (const Json &v : list) {
        if (!(first && firstOnLine))
            out.append(size_t(indent), ' ');
        first = false;
        out += "- ";
        if (isInline(v)) {
            appendInline(out, v);
            out += '\n';
        } else if (depth >= kBlockDepth) {
            appendFlow(out, v, depth + 1);
            out += '\n';
        } else {
            appendBlock(out, v, indent + kIndentStep, true, depth + 1);
        }
        checkSize(out);
    }
}

void appendBlock(std::string &out, const Json &v, int indent, bool firstOnLine, int depth)
{
    if (depth > kMaxJsonDepth)
        tooDeep();
    if (v.is_object())
        appendMap(out, v, indent, firstOnLine, depth);
    else
        appendList(out, v, indent, firstOnLine, depth);
}

} // namespace

const CoreYamlEncoder &CoreYamlEncoder::instance()
{
    static const CoreYamlEncoder encoder;
    return encoder;
}

bool CoreYamlEncoder::needsQuotes(std::string_view s)
{
    if (s.empty() || isKeyword(s))
        return true;
    const char c0 = s.front();
    switch (c0) {
    case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*': case '!':
    case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
        return true;
    case '-': case '?': case ':':
        // A dash, question mark or colon starts a plain text only when a
        // non-blank follows; "---" and "..." would end the document.
        if (s.size() == 1 || isBlank(s[1]))
            return true;
        break;
    default: break;
    }
    if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...")
        return true;
    if (isBlank(c0) || isBlank(s.back()) || s.back() == ':')
        return true;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u < 0x20 || u == 0x7F)
            return true;
        if (u >= 0xC2 && specialUnicodeAt(s, i))
            return true;
        if (s[i] == ':' && i + 1 < s.size() && isBlank(s[i + 1]))
            return true;
        if (s[i] == '#' && i > 0 && isBlank(s[i - 1]))
            return true;
        // Plain would read back the same, but a quote inside a plain text
        // misleads people and simple tools reading the file.
        if (s[i] == '"')
            return true;
    }
    return looksNumeric(s) || looksLikeDate(s);
}

std::string CoreYamlEncoder::scalarText(std::string_view text)
{
    std::string out;
    appendScalarText(out, text);
    return out;
}

std::string CoreYamlEncoder::encode(const Json &root) const
{
    std::string out;
    if (isInline(root)) {
        appendInline(out, root);
        out += '\n';
    } else {
        appendBlock(out, root, 0, false, 1);
    }
    return out;
}

QString CoreYamlEncoder::encodeText(const Json &root) const
{
    const std::string text = encode(root);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString configDigest(const std::string &utf8)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(utf8.data(), qsizetype(utf8.size())), QCryptographicHash::Md5).toHex());
}

QString configDigest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace qv
