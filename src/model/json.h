#pragma once
// The JSON value type used everywhere data crosses a boundary, and the
// typed failure every reader raises.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace qv {

// Ordered JSON: keeps key order (the configuration builder, canonical JSON and
// digests depend on it) and exact 64-bit integers.
using Json = nlohmann::ordered_json;

// A failed reading of outside data. `kind` mirrors the error families the
// readers distinguish; `message()` is the text shown to people; `what()` adds
// the path of keys that led to the bad value.
class DecodeError : public std::runtime_error {
public:
    enum class Kind { Type, Argument, Format, Range, State };

    DecodeError(Kind kind, QString message, QString path = {});

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &path() const { return m_path; }
    // A copy of this error with one more key in front of its path.
    [[nodiscard]] DecodeError nested(const QString &key) const;
    // Snake-case code of the kind, e.g. "type_error".
    [[nodiscard]] const char *code() const;

private:
    Kind m_kind;
    QString m_message;
    QString m_path;
};

[[nodiscard]] DecodeError typeError(const char *expected, const Json &got);
[[nodiscard]] DecodeError argumentError(const QString &message);
[[nodiscard]] DecodeError formatError(const QString &message);
[[nodiscard]] DecodeError rangeError(const QString &message);

// Name of a JSON value's kind as an error message shows it.
[[nodiscard]] const char *jsonKindName(const Json &value);

inline QString toQString(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString &s) { return s.toStdString(); }

// The deepest nesting of arrays and objects any reader accepts. Copying,
// comparing, decoding and writing a value recurse once per level, so a
// deeper document from outside (a core's reply, a script's result, a
// damaged file) would end the program on its stack instead of failing.
// Real configurations stay within a dozen levels.
inline constexpr int kMaxJsonDepth = 256;

// Parses JSON text; malformed text, and text nested deeper than
// kMaxJsonDepth, raises DecodeError(Format).
[[nodiscard]] Json parseJson(const QByteArray &text);
[[nodiscard]] Json parseJson(const QString &text);
// Fills a JSON object member by member in time linear in the members: the
// object's own `obj[key] = value` searches every member before it, so an
// object of n members built that way costs n² (a stored map of a hundred
// thousand groups). A key set again keeps its first place and takes the
// new value, as `obj[key] = value` does.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(Json &object);
    // The value of `key`: the present one, or a null member added at the end.
    Json &member(std::string key);
    void set(std::string key, Json value) { member(std::move(key)) = std::move(value); }

private:
    // Keys hash with the process's random seed, so names from outside
    // cannot be chosen to collide.
    struct KeyHash {
        size_t operator()(const std::string &key) const;
    };
    Json::object_t *m_object;
    std::unique_ptr<std::unordered_map<std::string, size_t, KeyHash>> m_index; // made once the object is no longer small
};

// Compact JSON text (UTF-8, no escaping of non-ASCII).
[[nodiscard]] QByteArray dumpJson(const Json &value, int indent = -1);

} // namespace qv
