#pragma once
// Records are plain structs whose fields are declared once, with their JSON
// key and reading policy; JSON reading and writing, the text form and the
// hash are derived from that declaration (equality is the defaulted
// operator==).
//
//   struct Tun {                     // the header
//       QV_RECORD(Tun)
//       bool enable = false;
//       ...
//   };
//   QV_FIELDS(Tun, field("enable", &Tun::enable), field("autoRoute", &Tun::autoRoute, "auto-route"), ...)
//                                    // the record's .cpp, in the record's namespace
//
// The field list and the generated codecs live in one .cpp per record (see
// model/record_fields.h): every other file sees only their declarations,
// which keeps the compile time of a file that uses records small.
//
// Reading rules shared by every record: an absent key and an explicit null
// are alike (the field keeps its default, or the field's own absent value);
// a required key that is absent fails; a value of the wrong JSON kind fails;
// integers accept any JSON number and keep its integer part; enumerations are
// read by their JSON name. Writing emits every field in declaration order,
// nulls included.

#include "model/containers.h"
#include "model/enum_traits.h"
#include "model/json.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace qv {

// A JSON number that remembers whether it arrived as an integer or a
// floating-point value (traffic counters keep the kind the core sent).
class Number {
public:
    Number() = default;
    Number(qint64 v) : m_value(v) {}
    Number(int v) : m_value(qint64(v)) {}
    Number(double v) : m_value(v) {}
    [[nodiscard]] bool isInteger() const { return std::holds_alternative<qint64>(m_value); }
    [[nodiscard]] double toDouble() const { return isInteger() ? double(std::get<qint64>(m_value)) : std::get<double>(m_value); }
    [[nodiscard]] qint64 toInt() const { return isInteger() ? std::get<qint64>(m_value) : qint64(std::trunc(std::get<double>(m_value))); }
    friend bool operator==(const Number &a, const Number &b) { return a.toDouble() == b.toDouble(); }

private:
    std::variant<qint64, double> m_value{qint64(0)};
};

// A callback held by a record: compared by identity, as two separately made
// callbacks are never the same.
template <class Sig>
class Callback {
public:
    Callback() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Callback> &&
                                                std::is_constructible_v<std::function<Sig>, F>>>
    Callback(F f) : m_fn(std::make_shared<std::function<Sig>>(std::move(f))) {}
    template <class... A>
    auto operator()(A &&...a) const { return (*m_fn)(std::forward<A>(a)...); }
    [[nodiscard]] explicit operator bool() const { return m_fn && *m_fn; }
    friend bool operator==(const Callback &a, const Callback &b) { return a.m_fn == b.m_fn; }
    [[nodiscard]] const void *identity() const { return m_fn.get(); }

private:
    std::shared_ptr<std::function<Sig>> m_fn;
};

// Durations travel as whole microseconds.
using Duration = std::chrono::microseconds;

template <class R>
concept Record = requires(const R &r) {
    R::typeName;
    qvRecordText(r);
};

// ---------------------------------------------------------------------------
// Codecs per value type

template <class T, class = void>
struct Codec; // decode(json) / encode(value) / text(value) / hash(value, seed)

template <Record R>
R fromJson(const Json &j);
template <Record R>
Json toJson(const R &r);
template <Record R>
QString toText(const R &r);
template <Record R>
size_t hashOf(const R &r, size_t seed = 0);

template <>
struct Codec<bool> {
    static bool decode(const Json &j)
    {
        if (!j.is_boolean())
            throw typeError("bool", j);
        return j.get<bool>();
    }
    static Json encode(bool v) { return v; }
    static QString text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
    static size_t hash(bool v, size_t seed) { return qHash(v, seed); }
};

template <>
struct Codec<qint64> {
    static qint64 decode(const Json &j)
    {
        if (j.is_number_integer())
            return j.get<qint64>();
        if (j.is_number_unsigned())
            return qint64(j.get<quint64>());
        if (j.is_number_float()) {
            const double d = j.get<double>();
            if (!std::isfinite(d))
                throw typeError("int", j);
            return qint64(std::trunc(d));
        }
        throw typeError("int", j);
    }
    static Json encode(qint64 v) { return v; }
    static QString text(qint64 v) { return QString::number(v); }
    static size_t hash(qint64 v, size_t seed) { return qHash(v, seed); }
};

QString doubleText(double v);

template <>
struct Codec<double> {
    static double decode(const Json &j)
    {
        if (!j.is_number())
            throw typeError("double", j);
        return j.get<double>();
    }
    static Json encode(double v) { return v; }
    static QString text(double v) { return doubleText(v); }
    static size_t hash(double v, size_t seed) { return qHash(v, seed); }
};

template <>
struct Codec<Number> {
    static Number decode(const Json &j)
    {
        if (j.is_number_float())
            return Number(j.get<double>());
        return Number(Codec<qint64>::decode(j));
    }
    static Json encode(const Number &v) { return v.isInteger() ? Json(v.toInt()) : Json(v.toDouble()); }
    static QString text(const Number &v) { return v.isInteger() ? QString::number(v.toInt()) : doubleText(v.toDouble()); }
    static size_t hash(const Number &v, size_t seed) { return qHash(v.toDouble(), seed); }
};

template <>
struct Codec<QString> {
    static QString decode(const Json &j)
    {
        if (!j.is_string())
            throw typeError("String", j);
        return toQString(j.get_ref<const std::string &>());
    }
    static Json encode(const QString &v) { return v.toStdString(); }
    static QString text(const QString &v) { return v; }
    static size_t hash(const QString &v, size_t seed) { return qHash(v, seed); }
};

template <>
struct Codec<Json> {
    static Json decode(const Json &j) { return j; }
    static Json encode(const Json &v) { return v; }
    static QString text(const Json &v) { return v.is_string() ? toQString(v.get<std::string>()) : QString::fromUtf8(dumpJson(v)); }
    static size_t hash(const Json &v, size_t seed) { return qHash(QByteArray(dumpJson(v)), seed); }
};

// ISO-8601 text, as written by toIso8601: local times without an offset,
// UTC times with "Z".
QDateTime parseIsoDateTime(const QString &text);
QString isoDateTimeText(const QDateTime &dt);
QString dateTimeDisplayText(const QDateTime &dt);
QString durationText(Duration d);

template <>
struct Codec<QDateTime> {
    static QDateTime decode(const Json &j) { return parseIsoDateTime(Codec<QString>::decode(j)); }
    static Json encode(const QDateTime &v) { return isoDateTimeText(v).toStdString(); }
    static QString text(const QDateTime &v) { return dateTimeDisplayText(v); }
    static size_t hash(const QDateTime &v, size_t seed) { return qHash(v.toMSecsSinceEpoch(), seed); }
};

template <>
struct Codec<Duration> {
    static Duration decode(const Json &j) { return Duration(Codec<qint64>::decode(j)); }
    static Json encode(Duration v) { return qint64(v.count()); }
    static QString text(Duration v) { return durationText(v); }
    static size_t hash(Duration v, size_t seed) { return qHash(qint64(v.count()), seed); }
};

template <class E>
struct Codec<E, std::enable_if_t<NamedEnum<E>>> {
    static E decode(const Json &j)
    {
        if (!j.is_string())
            throw typeError("String", j);
        return enumFromJsonName<E>(toQString(j.get<std::string>()));
    }
    static Json encode(E v) { return enumJsonName(v).toStdString(); }
    static QString text(E v) { return enumText(v); }
    static size_t hash(E v, size_t seed) { return qHash(int(v), seed); }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> decode(const Json &j)
    {
        if (j.is_null())
            return std::nullopt;
        return Codec<T>::decode(j);
    }
    static Json encode(const std::optional<T> &v) { return v ? Codec<T>::encode(*v) : Json(nullptr); }
    static QString text(const std::optional<T> &v) { return v ? Codec<T>::text(*v) : QStringLiteral("null"); }
    static size_t hash(const std::optional<T> &v, size_t seed) { return v ? Codec<T>::hash(*v, seed) : qHash(0, seed); }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> decode(const Json &j)
    {
        if (!j.is_array())
            throw typeError("List<dynamic>", j);
        std::vector<T> out;
        out.reserve(j.size());
        size_t i = 0;
        for (const auto &e : j) {
            try {
                out.push_back(Codec<T>::decode(e));
            } catch (const DecodeError &err) {
                throw err.nested(QStringLiteral("[%1]").arg(i));
            }
            ++i;
        }
        return out;
    }
    static Json encode(const std::vector<T> &v)
    {
        Json a = Json::array();
        for (const auto &e : v)
            a.push_back(Codec<T>::encode(e));
        return a;
    }
    static QString text(const std::vector<T> &v)
    {
        QString s = QStringLiteral("[");
        for (size_t i = 0; i < v.size(); ++i) {
            if (i)
                s += QStringLiteral(", ");
            s += Codec<T>::text(v[i]);
        }
        return s + u']';
    }
    static size_t hash(const std::vector<T> &v, size_t seed)
    {
        size_t h = seed;
        for (const auto &e : v)
            h = Codec<T>::hash(e, h * 31 + 7);
        return h;
    }
};

template <class T>
struct Codec<OrderedSet<T>> {
    static OrderedSet<T> decode(const Json &j)
    {
        OrderedSet<T> out;
        for (const auto &e : Codec<std::vector<T>>::decode(j))
            out.insert(e);
        return out;
    }
    static Json encode(const OrderedSet<T> &v) { return Codec<std::vector<T>>::encode(v.values()); }
    static QString text(const OrderedSet<T> &v)
    {
        QString s = Codec<std::vector<T>>::text(v.values());
        s[0] = u'{';
        s[s.size() - 1] = u'}';
        return s;
    }
    static size_t hash(const OrderedSet<T> &v, size_t seed)
    {
        size_t h = 0; // order-free, as equality is
        for (const auto &e : v)
            h += Codec<T>::hash(e, 0);
        return qHash(qulonglong(h), seed);
    }
};

// Map keys are texts or enumerations (by JSON name).
template <class K>
struct KeyCodec {
    static K decode(const std::string &k)
    {
        if constexpr (NamedEnum<K>)
            return enumFromJsonName<K>(toQString(k));
        else
            return toQString(k);
    }
    static std::string encode(const K &k)
    {
        if constexpr (NamedEnum<K>)
            return enumJsonName(k).toStdString();
        else
            return k.toStdString();
    }
};

template <class K, class V>
struct Codec<OrderedMap<K, V>> {
    static OrderedMap<K, V> decode(const Json &j)
    {
        if (!j.is_object())
            throw typeError("Map<String, dynamic>", j);
        OrderedMap<K, V> out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            try {
                out.insert(KeyCodec<K>::decode(it.key()), Codec<V>::decode(it.value()));
            } catch (const DecodeError &err) {
                throw err.nested(toQString(it.key()));
            }
        }
        return out;
    }
    static Json encode(const OrderedMap<K, V> &v)
    {
        Json o = Json::object();
        JsonObjectWriter members(o);
        for (const auto &[k, val] : v)
            members.set(KeyCodec<K>::encode(k), Codec<V>::encode(val));
        return o;
    }
    static QString text(const OrderedMap<K, V> &v)
    {
        QString s = QStringLiteral("{");
        bool first = true;
        for (const auto &[k, val] : v) {
            if (!first)
                s += QStringLiteral(", ");
            first = false;
            if constexpr (NamedEnum<K>)
                s += enumText(k);
            else
                s += k;
            s += QStringLiteral(": ") + Codec<V>::text(val);
        }
        return s + u'}';
    }
    static size_t hash(const OrderedMap<K, V> &v, size_t seed)
    {
        size_t h = 0;
        for (const auto &[k, val] : v) {
            if constexpr (NamedEnum<K>)
                h += Codec<V>::hash(val, qHash(int(k)));
            else
                h += Codec<V>::hash(val, qHash(k));
        }
        return qHash(qulonglong(h), seed);
    }
};

template <class Sig>
struct Codec<Callback<Sig>> {
    static QString text(const Callback<Sig> &v) { return v ? QStringLiteral("Closure") : QStringLiteral("null"); }
    static size_t hash(const Callback<Sig> &v, size_t seed) { return qHash(quintptr(v.identity()), seed); }
};

template <class R>
struct Codec<R, std::enable_if_t<Record<R>>> {
    static R decode(const Json &j) { return fromJson<R>(j); }
    static Json encode(const R &v) { return toJson(v); }
    static QString text(const R &v) { return toText(v); }
    static size_t hash(const R &v, size_t seed) { return hashOf(v, seed); }
};

// Records shared by pointer (bounded lists) compare and hash by identity.
template <class T>
struct Codec<std::shared_ptr<T>> {
    static QString text(const std::shared_ptr<T> &v)
    {
        if constexpr (requires { Codec<T>::text(*v); })
            return v ? Codec<T>::text(*v) : QStringLiteral("null");
        else
            return v ? QStringLiteral("Instance") : QStringLiteral("null");
    }
    static size_t hash(const std::shared_ptr<T> &v, size_t seed) { return qHash(quintptr(v.get()), seed); }
};

// ---------------------------------------------------------------------------
// The generic operations: each record's QV_FIELDS (in its .cpp) defines them
// once as plain functions, found here by argument-dependent lookup, so a file
// that merely uses a record does not instantiate its codecs again.

template <Record R>
R fromJson(const Json &j) { return qvRecordFromJson(j, static_cast<const R *>(nullptr)); }
template <Record R>
Json toJson(const R &r) { return qvRecordToJson(r); }
template <Record R>
QString toText(const R &r) { return qvRecordText(r); }
template <Record R>
size_t hashOf(const R &r, size_t seed) { return qvRecordHash(r, seed); }

template <Record R>
size_t qHash(const R &r, size_t seed = 0) { return hashOf(r, seed); }

// A copy of `r` with one field replaced: copyWith(tun, &Tun::enable, true).
template <class R, class T, class V>
R copyWith(R r, T R::*member, V &&value)
{
    r.*member = std::forward<V>(value);
    return r;
}

// Reads a record from JSON text.
template <Record R>
R fromJsonText(const QByteArray &text) { return fromJson<R>(parseJson(text)); }

} // namespace qv

// Inside the struct: the type name, the field list (defined by QV_FIELDS in
// the record's .cpp), equality, and the codec functions QV_FIELDS defines.
#define QV_RECORD(Type)                                                                            \
    static constexpr std::string_view typeName = #Type;                                            \
    static const auto &fields();                                                                   \
    bool operator==(const Type &) const = default;                                                 \
    friend Type qvRecordFromJson(const ::qv::Json &, const Type *);                                \
    friend ::qv::Json qvRecordToJson(const Type &);                                                \
    friend QString qvRecordText(const Type &);                                                     \
    friend size_t qvRecordHash(const Type &, size_t);
