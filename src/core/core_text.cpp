/*
 * Reads and writes the control channel's short JSON texts by walking bytes, with one byte table
 * shared by both directions. A reader makes one forward pass over the caller's bytes and hands
 * each member to a callback, which fills a result and refuses members it does not know; one
 * refusal ends the pass and discards the partial result. The writers append to a byte array and,
 * when a value is beyond them, throw that text away and build it again through the document
 * writer. The lookup tables are constant or built once on first use, so replies may be read on a
 * worker thread as well.
 */
#include "core/core_text.h"

#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace qv {

namespace {

// Whether `s` is well-formed UTF-8 as the JSON reader demands it: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
bool isUtf8(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    // The bound is tested before the byte is read, so a character cut off at the end of the text
    // fails instead of reading past it.
    auto inRange = [&](const unsigned char *at, unsigned char lo, unsigned char hi) { return at < end && *at >= lo && *at <= hi; };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int tail = 0;
        // Range of the second byte, which is narrower after four lead bytes. E0 80 80 would be an
        // overlong form and is refused because 80 lies below A0; ED A0 80 would be a surrogate and
        // is refused because A0 lies above 9F.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII characters;
        // a stray continuation byte, 80 to BF, falls through to the refusal as well.
        if (c >= 0xC2 && c <= 0xDF) {
            tail = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            tail = 2;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            tail = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (!inRange(p + 1, lo, hi))
            return false;
        for (int i = 2; i <= tail; ++i)
            if (!inRange(p + i, 0x80, 0xBF))
                return false;
        p += tail + 1;
    }
    return true;
}

// The bytes a JSON string holds as they are: not a quote, a backslash, a
// control character or part of a character beyond ASCII.
constexpr std::array<bool, 256> kPlainByte = [] {
    // Entries from 0x80 up stay false, so both users of the table must test for those bytes
    // themselves. 0x7F counts as plain and is written without an escape.
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[size_t(c)] = c != '"' && c != '\\';
    return table;
}();

// One plain member value of a flat object.
struct Plain {
    // Tells which of the fields below is valid. The same object is filled again for each member,
    // so the other fields may still hold an earlier member's value.
    enum Kind { text, whole, natural, yes, no, null } kind = null;
    std::string string;
    qint64 signedValue = 0;
    quint64 unsignedValue = 0;

    // Callable on an rvalue alone, because it moves the text out and leaves the string
    // unspecified.
    [[nodiscard]] Json toJson() &&
    {
        switch (kind) {
        case text:
            return Json(std::move(string));
        case whole:
            return Json(signedValue);
        case natural:
            return Json(unsignedValue);
        case yes:
            return Json(true);
        case no:
            return Json(false);
        case null:
            break;
        }
        return Json(nullptr);
    }
};

// Reads a JSON object all of whose members are plain values, calling
// `member(key, value)` for each in order; false as soon as the text is
// anything else (the member callback may also refuse a member).
class FlatReader {
public:
    // Keeps pointers into the text without copying it, so the bytes must outlive the reader. The
    // position moves forward and is never reset: one reader serves one call of read.
    explicit FlatReader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    template <class Member>
    bool read(Member &&member)
    {
        skipSpace();
        if (!take('{'))
            return false;
        skipSpace();
        if (take('}'))
            return atEnd();
        // Declared outside the loop so that the strings keep their capacity from member to member.
        // Reuse is sound even after the callback has moved the text out, since readString clears
        // its target first.
        std::string key;
        Plain value;
        for (;;) {
            if (!take('"') || !readString(key))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (!readValue(value))
                return false;
            if (!member(key, std::move(value)))
                return false;
            skipSpace();
            if (take('}'))
                return atEnd();
            if (!take(','))
                return false;
            // The loop now demands a quote, so a trailing comma as in {"a":1,} is refused.
            skipSpace();
        }
    }

private:
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool take(char c)
    {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    // Anything but white space after the closing brace makes the whole text refused, even though
    // its members have been delivered already.
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }
    // Does not look at what follows the word: "nullx" passes here and fails in read, which then
    // expects a comma or a brace.
    bool word(const char *w, size_t n)
    {
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, w, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    // After the opening quote, up to and past the closing one.
    bool readString(std::string &out)
    {
        out.clear();
        bool wide = false;
        // Start of the bytes not yet copied to the output. They are copied in one piece at the
        // next escape or at the closing quote.
        const char *run = m_p;
        for (;;) {
            while (m_p < m_end && kPlainByte[static_cast<unsigned char>(*m_p)])
                ++m_p;
            if (m_p == m_end)
                return false; // cut short
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                out.append(run, size_t(m_p - run));
                ++m_p;
                // Checking the unescaped text is enough: the escapes accepted here add ASCII bytes
                // alone, which can neither complete nor hide a broken sequence.
                return !wide || isUtf8(out);
            }
            if (c >= 0x80) {
                // The byte stays in the current run; its validity is settled once, at the closing
                // quote.
                wide = true;
                ++m_p;
                continue;
            }
            if (c < 0x20)
                return false;
            // A backslash: the text is copied from here on.
            if (out.empty())
                out.reserve(size_t(m_end - run));
            out.append(run, size_t(m_p - run));
            if (++m_p == m_end)
                return false;
            switch (*m_p) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return false; // \u and anything unknown: the full reader's
            }
            // Steps over the escape's letter, so the next run starts behind it and neither the
            // backslash nor the letter is copied.
            run = ++m_p;
        }
    }

    bool readValue(Plain &value)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"':
            ++m_p;
            value.kind = Plain::text;
            return readString(value.string);
        case 't':
            value.kind = Plain::yes;
            return word("true", 4);
        case 'f':
            value.kind = Plain::no;
            return word("false", 5);
        case 'n':
            value.kind = Plain::null;
            return word("null", 4);
        default:
            return readWhole(value);
        }
    }

    // A whole number; a fraction, an exponent or a value beyond 64 bits is
    // left to the full reader.
    bool readWhole(Plain &value)
    {
        const bool negative = take('-');
        if (m_p == m_end || *m_p < '0' || *m_p > '9')
            return false;
        quint64 n = 0;
        const char *first = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            const auto digit = quint64(*m_p - '0');
            // Tests before multiplying, as the product would wrap silently. With n at
            // 1844674407370955161 a next digit of 5 gives exactly the 64-bit maximum and passes;
            // for a 6 the limit drops to 1844674407370955160 and the number is refused.
            if (n > (~quint64(0) - digit) / 10)
                return false;
            n = n * 10 + digit;
            ++m_p;
        }
        if (*first == '0' && m_p - first > 1)
            return false; // a leading zero is no JSON
        if (m_p < m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E'))
            return false;
        // Numbers without a minus sign are kept as unsigned, so callers that expect a signed value
        // must handle both kinds. "-0" becomes a signed 0.
        if (!negative) {
            value.kind = Plain::natural;
            value.unsignedValue = n;
            return true;
        }
        if (n > quint64(1) << 63)
            return false;
        value.kind = Plain::whole;
        // The lowest value has no positive counterpart in qint64, so 9223372036854775808 after a
        // minus sign cannot be converted and negated like the others.
        value.signedValue = n == quint64(1) << 63 ? std::numeric_limits<qint64>::min() : -qint64(n);
        return true;
    }

    const char *m_p;
    const char *m_end;
};

std::optional<ActionMethod> methodNamed(const std::string &name)
{
    // Built on the first call; the language guards that initialisation against concurrent calls,
    // and afterwards the map is only read.
    static const auto byName = [] {
        std::unordered_map<std::string, ActionMethod> map;
        for (const ActionMethod m : enumValues<ActionMethod>())
            map.emplace(enumJsonName(m).toStdString(), m);
        return map;
    }();
    const auto it = byName.find(name);
    return it == byName.end() ? std::nullopt : std::optional(it->second);
}

void appendPlain(QByteArray &out, std::string_view text) { out.append(text.data(), qsizetype(text.size())); }

// Each method's name as it goes into a request: `"name"`.
const QByteArray &quotedMethodName(ActionMethod method)
{
    static const std::vector<QByteArray> names = [] {
        std::vector<QByteArray> list;
        for (const ActionMethod m : enumValues<ActionMethod>()) {
            const QByteArray name = enumJsonName(m).toUtf8();
            QByteArray text;
            appendJsonString(text, std::string_view(name.constData(), size_t(name.size())));
            list.push_back(text);
        }
        return list;
    }();
    // The list is indexed by the enum's number, so enumValues must yield the methods in numeric
    // order from 0 without gaps. A number past the end throws.
    return names.at(size_t(method));
}

} // namespace

std::optional<ActionResult> readPlainReply(QByteArrayView utf8)
{
    ActionResult result;
    unsigned seen = 0;
    // The exchange stores the new mask and returns the old one, so the answer is true the first
    // time a bit is given. A second "method" finds bit 1 set and is refused.
    auto once = [&seen](unsigned bit) { return !(std::exchange(seen, seen | bit) & bit); };
    const bool plain = FlatReader(std::string_view(utf8.data(), size_t(utf8.size()))).read([&](const std::string &key, Plain &&value) {
        if (key == "method") {
            if (!once(1) || value.kind != Plain::text)
                return false;
            const auto method = methodNamed(value.string);
            if (!method)
                return false;
            result.method = *method;
            return true;
        }
        if (key == "data") {
            if (!once(2))
                return false;
            result.data = std::move(value).toJson();
            return true;
        }
        if (key == "id") {
            if (!once(4) || value.kind != Plain::text)
                return false;
            result.id = QString::fromUtf8(value.string.data(), qsizetype(value.string.size()));
            return true;
        }
        if (key == "code") {
            if (!once(8))
                return false;
            // The two codes arrive as different kinds: 0 has no sign and is natural, -1 is whole.
            // "-0" matches neither and is refused.
            if (value.kind == Plain::natural && value.unsignedValue == 0)
                result.code = ResultType::success;
            else if (value.kind == Plain::whole && value.signedValue == -1)
                result.code = ResultType::error;
            else
                return false;
            return true;
        }
        return false;
    });
    // Bit 1 stands for "method", the one required member. The others keep the defaults of
    // ActionResult when absent; the transport drops a reply whose id is unset.
    if (!plain || !(seen & 1))
        return std::nullopt;
    return result;
}

std::optional<Delay> readDelayText(std::string_view utf8)
{
    Delay delay;
    unsigned seen = 0;
    auto once = [&seen](unsigned bit) { return !(std::exchange(seen, seen | bit) & bit); };
    const bool plain = FlatReader(utf8).read([&](const std::string &key, Plain &&value) {
        const bool isName = key == "name";
        if (isName || key == "url") {
            if (!once(isName ? 1 : 2) || value.kind != Plain::text)
                return false;
            (isName ? delay.name : delay.url) = QString::fromUtf8(value.string.data(), qsizetype(value.string.size()));
            return true;
        }
        if (key == "value") {
            if (!once(4))
                return false;
            // Either number kind may carry the value, but an unsigned one must fit qint64 before
            // the cast. Null passes through the chain and leaves the default in place.
            if (value.kind == Plain::whole)
                delay.value = value.signedValue;
            else if (value.kind == Plain::natural && value.unsignedValue <= quint64(std::numeric_limits<qint64>::max()))
                delay.value = qint64(value.unsignedValue);
            else if (value.kind != Plain::null)
                return false;
            return true;
        }
        return false;
    });
    // Bits 1 and 2 are name and url, both required. Name and value without url give 1 + 4 = 5, and
    // 5 & 3 is 1, so there is no result.
    if (!plain || (seen & 3) != 3)
        return std::nullopt;
    return delay;
}

// Works in two passes, the first counting and the second writing through a raw pointer. Both must
// sort bytes the same way, or the text overruns its space or leaves a gap. For a, a quote and a
// line feed the count is 2 + 1 + 2 + 2 = 7.
bool appendJsonString(QByteArray &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // The written size first, so the text is written in place in one go.
    qsizetype size = 2;
    bool wide = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kPlainByte[c] || c >= 0x80) {
            wide = wide || c >= 0x80;
            size += 1;
        } else if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else
            size += 6;
    }
    // Checked before the array grows, which is what leaves it untouched on failure.
    if (wide && !isUtf8(text))
        return false;
    const qsizetype at = out.size();
    out.resize(at + size);
    // Taken after the resize, which may move the buffer.
    char *p = out.data() + at;
    *p++ = '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kPlainByte[c] || c >= 0x80) {
            *p++ = ch;
            continue;
        }
        *p++ = '\\';
        switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = kHex[c >> 4];
            *p++ = kHex[c & 0xF];
        }
    }
    *p = '"';
    return true;
}

QByteArray writeRequest(ActionMethod method, const Json &data, const QString &id)
{
    QByteArray out;
    out.reserve(64 + (data.is_string() ? qsizetype(data.get_ref<const std::string &>().size()) : 0));
    // The number is the literal's length in bytes and must change along with it.
    out.append("{\"method\":", 10);
    out.append(quotedMethodName(method));
    bool written = true;
    out.append(",\"data\":", 8);
    switch (data.type()) {
    case Json::value_t::null:
        out.append("null", 4);
        break;
    case Json::value_t::boolean:
        out.append(data.get<bool>() ? "true" : "false");
        break;
    case Json::value_t::number_integer:
        out.append(QByteArray::number(data.get<qint64>()));
        break;
    // Read as unsigned, since a value above the qint64 maximum would turn negative through the
    // signed case.
    case Json::value_t::number_unsigned:
        out.append(QByteArray::number(data.get<quint64>()));
        break;
    case Json::value_t::string:
        written = written && appendJsonString(out, data.get_ref<const std::string &>());
        break;
    default:
        written = false; // lists, objects and fractions: the document writer's
        break;
    }
    out.append(",\"id\":", 6);
    const QByteArray idText = id.toUtf8();
    // Once the data could not be written the id is skipped too, as the unfinished text is dropped
    // below.
    written = written && appendJsonString(out, std::string_view(idText.constData(), size_t(idText.size())));
    out.append('}');
    if (written)
        return out;
    return dumpJson(toJson(Action{method, data, id}));
}

// The result is a JSON string that itself contains JSON, not an object. writeRequest therefore
// takes its string case and escapes the quotes again, so {"proxy-name": goes out as
// {\"proxy-name\": inside the data member.
Json delayRequestData(const QString &proxyName, const QString &testUrl, int timeoutMs)
{
    const QByteArray name = proxyName.toUtf8();
    const QByteArray url = testUrl.toUtf8();
    QByteArray text;
    text.reserve(name.size() + url.size() + 64);
    appendPlain(text, "{\"proxy-name\":");
    const bool written = appendJsonString(text, std::string_view(name.constData(), size_t(name.size())));
    appendPlain(text, ",\"timeout\":");
    text.append(QByteArray::number(timeoutMs));
    appendPlain(text, ",\"test-url\":");
    // If either text is not valid UTF-8 the partial text is abandoned and the document writer
    // below builds the whole.
    if (written && appendJsonString(text, std::string_view(url.constData(), size_t(url.size())))) {
        text.append('}');
        return text.toStdString();
    }
    return dumpJson(Json{{"proxy-name", proxyName.toStdString()}, {"timeout", timeoutMs}, {"test-url", testUrl.toStdString()}})
        .toStdString();
}

} // namespace qv
