/*
 * Reads and writes JSON text and builds the typed errors that go with it. parseJson scans the
 * bytes for nesting depth, then lets the nlohmann parser send its events to a builder, which
 * places each value in the innermost open container. Object members go through a JsonObjectWriter,
 * which searches a small object directly and a larger one through a hash index. Bad syntax and
 * excess depth both leave as a Format DecodeError, so no partly built value is returned.
 */
#include "model/json.h"

#include <QHashFunctions>

namespace qv {

static std::string composeWhat(const QString &path, const QString &message)
{
    if (path.isEmpty())
        return message.toStdString();
    return (path + QStringLiteral(": ") + message).toStdString();
}

// The base class is initialised before the members, so composeWhat reads both texts before they
// are moved away.
DecodeError::DecodeError(Kind kind, QString message, QString path)
    : std::runtime_error(composeWhat(path, message)), m_kind(kind), m_message(std::move(message)), m_path(std::move(path))
{
}

DecodeError DecodeError::nested(const QString &key) const
{
    // An index joins its key without a dot: key "rules" before path "[3]" gives "rules[3]", and
    // key "a" before "b.c" gives "a.b.c".
    QString p = m_path.isEmpty() ? key : (m_path.startsWith(u'[') ? key + m_path : key + u'.' + m_path);
    return DecodeError(m_kind, m_message, p);
}

const char *DecodeError::code() const
{
    switch (m_kind) {
    case Kind::Type: return "type_error";
    case Kind::Argument: return "argument_error";
    case Kind::Format: return "format_error";
    case Kind::Range: return "range_error";
    case Kind::State: return "state_error";
    }
    return "decode_error";
}

const char *jsonKindName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null: return "Null";
    case Json::value_t::object: return "Map";
    case Json::value_t::array: return "List";
    case Json::value_t::string: return "String";
    case Json::value_t::boolean: return "bool";
    // The parser stores non-negative integers as unsigned and negative ones as signed; messages
    // show both as one kind.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "double";
    default: return "unknown";
    }
}

DecodeError typeError(const char *expected, const Json &got)
{
    return DecodeError(DecodeError::Kind::Type,
                       QStringLiteral("type '%1' is not a subtype of type '%2'")
                           .arg(QLatin1String(jsonKindName(got)), QLatin1String(expected)));
}

DecodeError argumentError(const QString &message) { return DecodeError(DecodeError::Kind::Argument, message); }
DecodeError formatError(const QString &message) { return DecodeError(DecodeError::Kind::Format, message); }
DecodeError rangeError(const QString &message) { return DecodeError(DecodeError::Kind::Range, message); }

namespace {

// Refuses text nested deeper than kMaxJsonDepth before the parser builds a
// value of it. Brackets inside strings do not count; malformed text is left
// to the parser's own message.
void checkJsonDepth(const QByteArray &text)
{
    // Counts the brackets open at this point: 256 may be open at once, and the 257th throws.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > kMaxJsonDepth)
                throw formatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
            break;
        case ']':
        // Unmatched closing brackets can take the depth below zero; the parser rejects such text
        // afterwards.
        case '}': --depth; break;
        default: break;
        }
    }
}

// Below this many members a search through an object is as quick as an index.
constexpr size_t kIndexedMembers = 16;

// Builds the parsed value as the library's own reader does (a key seen
// twice keeps its first place and the later value), but adds every member
// of an object through a JsonObjectWriter: the library's reader looks each
// key up among all members read before it, which makes an object of n
// members cost n².
class OrderedJsonBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit OrderedJsonBuilder(Json &root) : m_root(root) {}

    // The value callbacks return put's pointer as a bool; it is never null, so the parser goes on.
    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t &) { return put(Json(v)); }
    bool string(string_t &v) { return put(Json(std::move(v))); }
    bool binary(binary_t &v) { return put(Json::binary(std::move(static_cast<binary_t::container_type &>(v)))); }
    bool start_object(std::size_t)
    {
        // The empty container is placed first and filled where it lies. Its address holds because
        // the parent gains no element until this one is closed.
        Json *object = put(Json::object());
        m_open.push_back(Open{object, std::make_unique<JsonObjectWriter>(*object)});
        return true;
    }
    bool key(string_t &k)
    {
        // Leaves a null member that the next put overwrites. For {"a":1,"b":2,"a":3} the second
        // "a" finds the first slot, giving a=3, b=2.
        m_member = &m_open.back().writer->member(std::move(k));
        return true;
    }
    bool end_object()
    {
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        Json *array = put(Json::array());
        // Arrays need no writer: put appends their elements directly, and key events come only
        // inside objects.
        m_open.push_back(Open{array, nullptr});
        return true;
    }
    bool end_array()
    {
        m_open.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        // Throwing here, rather than returning false, carries the parser's message out through
        // sax_parse.
        throw formatError(QString::fromUtf8(e.what()));
    }

private:
    struct Open {
        Json *value;
        std::unique_ptr<JsonObjectWriter> writer; // objects only
    };
    // Places a value: the whole document, the member whose key came last,
    // or the next element of the open array.
    Json *put(Json &&v)
    {
        if (m_open.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Json &parent = *m_open.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *m_member = std::move(v);
        return m_member;
    }

    Json &m_root;
    std::vector<Open> m_open;
    // Slot of the latest key. Keys of a nested object overwrite it, which is harmless because the
    // outer slot was already filled when that object started.
    Json *m_member = nullptr;
};

} // namespace

size_t JsonObjectWriter::KeyHash::operator()(const std::string &key) const
{
    return qHash(QByteArrayView(key.data(), qsizetype(key.size())), QHashSeed::globalSeed());
}

// The writer keeps a pointer into the object, which must outlive it and stay an object. Once the
// index exists, members must be added only through the writer, or their positions go unrecorded.
JsonObjectWriter::JsonObjectWriter(Json &object) : m_object(object.get_ptr<Json::object_t *>())
{
    if (!m_object)
        throw std::logic_error("JsonObjectWriter needs an object");
}

Json &JsonObjectWriter::member(std::string key)
{
    // The ordered map is a vector of pairs underneath; this view allows access by position and
    // appending without the map's own key search.
    auto &members = static_cast<Json::object_t::Container &>(*m_object);
    if (m_index) {
        if (const auto it = m_index->find(key); it != m_index->end())
            return members[it->second].second;
    } else {
        for (auto &m : members)
            if (m.first == key)
                return m.second;
    }
    // With 15 members present, a new key would be the 16th, so the index is built now from those
    // 15. An object that was already large gets its index at its first new key.
    if (!m_index && members.size() + 1 >= kIndexedMembers) {
        m_index = std::make_unique<std::unordered_map<std::string, size_t, KeyHash>>();
        m_index->reserve(members.size() * 2);
        for (size_t i = 0; i < members.size(); ++i)
            m_index->emplace(members[i].first, i);
    }
    // The key is copied into the index before the next statement moves it, and the size before
    // appending is the new member's position.
    if (m_index)
        m_index->emplace(key, members.size());
    members.emplace_back(std::move(key), Json(nullptr));
    // Appending may reallocate the vector, so a reference returned earlier must not be used after
    // another key is added.
    return members.back().second;
}

Json parseJson(const QByteArray &text)
{
    checkJsonDepth(text);
    Json root;
    OrderedJsonBuilder builder(root);
    // The result can be ignored because parse_error throws on failure.
    Json::sax_parse(text.constData(), text.constData() + text.size(), &builder);
    return root;
}

Json parseJson(const QString &text) { return parseJson(text.toUtf8()); }

QByteArray dumpJson(const Json &value, int indent)
{
    // Invalid UTF-8 inside a string is written as the replacement character instead of raising an
    // exception. A negative indent gives a single line.
    const std::string s = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace qv
