#pragma once
// The field declarations behind QV_FIELDS and the generic codec bodies they
// instantiate. Included only by the .cpp that holds a record's QV_FIELDS, so
// each record's codecs are compiled once.

#include "model/record.h"

namespace qv {

// Field declarations

enum class Presence { Defaulted, Required };
// Lenient fields fall back to their default when their value cannot be read;
// ObjectOnly still fails when the value is not a JSON object at all.
enum class Leniency { Strict, Always, ObjectOnly };

template <class R, class T>
struct FieldDesc {
    using record_type = R;
    using value_type = T;

    const char *name = nullptr;
    const char *key = nullptr;
    T R::*member = nullptr;
    Presence presence = Presence::Defaulted;
    Leniency leniency = Leniency::Strict;
    std::function<T(const Json &)> decoder;  // reads a present, non-null value
    std::function<Json(const T &)> encoder;  // writes the value
    std::function<T()> absent;               // value for an absent or null key
    bool alwaysAbsent = false;               // the input is ignored (stamped fields)

    FieldDesc required() const { auto c = *this; c.presence = Presence::Required; return c; }
    FieldDesc lenient(Leniency l = Leniency::Always) const { auto c = *this; c.leniency = l; return c; }
    FieldDesc decodeWith(std::function<T(const Json &)> f) const { auto c = *this; c.decoder = std::move(f); return c; }
    FieldDesc encodeWith(std::function<Json(const T &)> f) const { auto c = *this; c.encoder = std::move(f); return c; }
    FieldDesc whenAbsent(std::function<T()> f) const { auto c = *this; c.absent = std::move(f); return c; }
    FieldDesc ignoreInput(std::function<T()> f) const { auto c = *this; c.absent = std::move(f); c.alwaysAbsent = true; return c; }
};

template <class R, class T>
FieldDesc<R, T> field(const char *name, T R::*member, const char *key = nullptr)
{
    FieldDesc<R, T> f;
    f.name = name;
    f.key = key ? key : name;
    f.member = member;
    return f;
}


namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsList<OrderedSet<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<OrderedMap<K, V>> : std::true_type {};

// The JSON type a field's value must have, named as the type errors of the
// codecs name it.
template <class T>
constexpr const char *expectedJsonType()
{
    if constexpr (IsOptional<T>::value)
        return expectedJsonType<typename T::value_type>();
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, Duration>)
        return "int";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else if constexpr (std::is_same_v<T, Number>)
        return "num";
    else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QDateTime>)
        return "String";
    else if constexpr (IsList<T>::value)
        return "List<dynamic>";
    else if constexpr (IsMap<T>::value || Record<T>)
        return "Map<String, dynamic>";
    else
        return "Object";
}

// The failure of a required field that is absent or null: what the field's
// reader says of a null (it names the JSON type it expects), else a type
// error naming the type of the field's value; its path is the key.
template <class R, class T>
DecodeError missingValue(const FieldDesc<R, T> &f)
{
    const QString key = QString::fromUtf8(f.key);
    if (f.decoder) {
        try {
            (void)f.decoder(Json(nullptr));
        } catch (const DecodeError &err) {
            return err.nested(key);
        }
    }
    return typeError(expectedJsonType<T>(), Json(nullptr)).nested(key);
}

template <class R, class T>
void readField(R &r, const Json &obj, const FieldDesc<R, T> &f)
{
    const auto it = obj.find(f.key);
    const bool absent = f.alwaysAbsent || it == obj.end() || it->is_null();
    if (absent) {
        if (f.presence == Presence::Required && !f.alwaysAbsent) {
            if constexpr (NamedEnum<T>)
                throw enumValueMissing(enumJsonNames<T>()).nested(QString::fromUtf8(f.key));
            else
                throw missingValue(f);
        }
        if (f.absent)
            r.*f.member = f.absent();
        return;
    }
    try {
        if (f.decoder)
            r.*f.member = f.decoder(*it);
        else
            r.*f.member = Codec<T>::decode(*it);
    } catch (const DecodeError &err) {
        const bool fallback = f.leniency == Leniency::Always || (f.leniency == Leniency::ObjectOnly && it->is_object());
        if (!fallback)
            throw err.nested(QString::fromUtf8(f.key));
        r.*f.member = f.absent ? f.absent() : R{}.*f.member;
    }
}

template <class R, class T>
void writeField(const R &r, Json &obj, const FieldDesc<R, T> &f)
{
    if constexpr (requires { Codec<T>::encode(r.*f.member); }) {
        obj[f.key] = f.encoder ? f.encoder(r.*f.member) : Codec<T>::encode(r.*f.member);
    } else {
        static_assert(sizeof(T) == 0, "this field has no JSON form");
    }
}

} // namespace detail

template <Record R>
R recordFromJson(const Json &j)
{
    if (!j.is_object())
        throw typeError("Map<String, dynamic>", j);
    R r{};
    std::apply([&](const auto &...f) { (detail::readField(r, j, f), ...); }, R::fields());
    return r;
}

template <Record R>
Json recordToJson(const R &r)
{
    Json j = Json::object();
    std::apply([&](const auto &...f) { (detail::writeField(r, j, f), ...); }, R::fields());
    return j;
}

template <Record R>
QString recordText(const R &r)
{
    QString s = QString::fromLatin1(R::typeName.data(), qsizetype(R::typeName.size())) + u'(';
    bool first = true;
    std::apply(
        [&](const auto &...f) {
            ((s += (first ? QString() : QStringLiteral(", ")) + QLatin1String(f.name) + QStringLiteral(": ") +
                   Codec<typename std::decay_t<decltype(f)>::value_type>::text(r.*f.member),
              first = false),
             ...);
        },
        R::fields());
    return s + u')';
}

template <Record R>
size_t recordHash(const R &r, size_t seed)
{
    size_t h = qHash(QLatin1String(R::typeName.data(), qsizetype(R::typeName.size())), seed);
    std::apply([&](const auto &...f) { ((h = Codec<typename std::decay_t<decltype(f)>::value_type>::hash(r.*f.member, h)), ...); },
               R::fields());
    return h;
}

} // namespace qv

// After a record's struct, in its .cpp and in the record's namespace: the one
// declaration of its fields, and its codecs.
#define QV_FIELDS(Type, ...)                                                                       \
    QV_TEXT_FIELDS(Type, __VA_ARGS__)                                                              \
    Type qvRecordFromJson(const ::qv::Json &j, const Type *) { return ::qv::recordFromJson<Type>(j); } \
    ::qv::Json qvRecordToJson(const Type &r) { return ::qv::recordToJson(r); }

// For records holding callbacks or shared objects, which have a text form
// and a hash but no JSON form (reading or writing one fails to link).
#define QV_TEXT_FIELDS(Type, ...)                                                                  \
    const auto &Type::fields()                                                                     \
    {                                                                                              \
        static const auto f = std::make_tuple(__VA_ARGS__);                                        \
        return f;                                                                                  \
    }                                                                                              \
    QString qvRecordText(const Type &r) { return ::qv::recordText(r); }                            \
    size_t qvRecordHash(const Type &r, size_t seed) { return ::qv::recordHash(r, seed); }
