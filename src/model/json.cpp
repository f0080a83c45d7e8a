#include "model/json.h"

namespace qv {

static std::string composeWhat(const QString &path, const QString &message)
{
    if (path.isEmpty())
        return message.toStdString();
    return (path + QStringLiteral(": ") + message).toStdString();
}

DecodeError::DecodeError(Kind kind, QString message, QString path)
    : std::runtime_error(composeWhat(path, message)), m_kind(kind), m_message(std::move(message)), m_path(std::move(path))
{
}

DecodeError DecodeError::nested(const QString &key) const
{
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
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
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
        case '}': --depth; break;
        default: break;
        }
    }
}

} // namespace

Json parseJson(const QByteArray &text)
{
    checkJsonDepth(text);
    try {
        return Json::parse(text.constData(), text.constData() + text.size());
    } catch (const Json::parse_error &e) {
        throw formatError(QString::fromUtf8(e.what()));
    }
}

Json parseJson(const QString &text) { return parseJson(text.toUtf8()); }

QByteArray dumpJson(const Json &value, int indent)
{
    const std::string s = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace qv
