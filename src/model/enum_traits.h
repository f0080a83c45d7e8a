#pragma once
// Enumerations with names, JSON names and the text form "Type.value".
//
// QV_ENUM(Mode, rule, global, direct) declares `enum class Mode` and its
// names in one place; QV_ENUM_JSON adds the JSON names where they differ
// from the value names (given as one comma-separated string, in value order).

#include "model/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

template <class E>
struct EnumTraits; // specialised by QV_ENUM

namespace detail {
std::vector<QString> splitNames(std::string_view list);
} // namespace detail

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumTraits<E>::typeName; EnumTraits<E>::valueNames; };

template <NamedEnum E>
const std::vector<QString> &enumNames()
{
    static const std::vector<QString> names = detail::splitNames(EnumTraits<E>::valueNames);
    return names;
}

template <NamedEnum E>
const std::vector<QString> &enumJsonNames()
{
    if constexpr (requires { EnumTraits<E>::jsonNames; }) {
        static const std::vector<QString> names = detail::splitNames(EnumTraits<E>::jsonNames);
        return names;
    } else {
        return enumNames<E>();
    }
}

template <NamedEnum E>
constexpr int enumCount() { return int(enumNames<E>().size()); }

template <NamedEnum E>
std::vector<E> enumValues()
{
    std::vector<E> out;
    const int n = int(enumNames<E>().size());
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<E>(i));
    return out;
}

template <NamedEnum E>
QString enumName(E value) { return enumNames<E>().at(size_t(value)); }

template <NamedEnum E>
QString enumJsonName(E value) { return enumJsonNames<E>().at(size_t(value)); }

// "Mode.rule"
template <NamedEnum E>
QString enumText(E value) { return QLatin1String(EnumTraits<E>::typeName.data(), qsizetype(EnumTraits<E>::typeName.size())) + u'.' + enumName(value); }

template <NamedEnum E>
std::optional<E> tryEnumFromName(QStringView name)
{
    const auto &names = enumNames<E>();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<E>(i);
    return std::nullopt;
}

template <NamedEnum E>
std::optional<E> tryEnumFromJson(QStringView name)
{
    const auto &names = enumJsonNames<E>();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<E>(i);
    return std::nullopt;
}

QString joinedNames(const std::vector<QString> &names);

// The failures of reading an enumeration, with the messages people see.
DecodeError enumValueMissing(const std::vector<QString> &supported);
DecodeError enumValueUnsupported(const QString &value, const std::vector<QString> &supported);

template <NamedEnum E>
E enumFromJsonName(const QString &name)
{
    if (auto v = tryEnumFromJson<E>(name))
        return *v;
    throw enumValueUnsupported(name, enumJsonNames<E>());
}

} // namespace qv

#define QV_ENUM_TRAITS_(Type, ...)                                                                 \
    template <>                                                                                    \
    struct EnumTraits<Type> {                                                                      \
        static constexpr std::string_view typeName = #Type;                                        \
        static constexpr std::string_view valueNames = #__VA_ARGS__;                               \
    };

#define QV_ENUM(Type, ...)                                                                         \
    enum class Type { __VA_ARGS__ };                                                               \
    QV_ENUM_TRAITS_(Type, __VA_ARGS__)

#define QV_ENUM_JSON(Type, JsonNames, ...)                                                         \
    enum class Type { __VA_ARGS__ };                                                               \
    template <>                                                                                    \
    struct EnumTraits<Type> {                                                                      \
        static constexpr std::string_view typeName = #Type;                                        \
        static constexpr std::string_view valueNames = #__VA_ARGS__;                               \
        static constexpr std::string_view jsonNames = JsonNames;                                   \
    };
