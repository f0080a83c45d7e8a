#include "model/utils.h"

#include "model/messages.h"
#include "model/util_net.h"

#include <QLocale>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcApp, "quorvel.app")

namespace qv {

// ---- logger ------------------------------------------------------------------

AppLogger &AppLogger::instance()
{
    static AppLogger logger;
    return logger;
}

void AppLogger::log(const QString &message, LogLevel level)
{
    // Addresses lose their user information, query and fragment, where
    // subscription tokens travel, whoever wrote the line.
    const QString text = QStringLiteral("[APP] ") + redactUrlsInText(message);
    qCDebug(lcApp).noquote() << text;
    if (m_sink)
        m_sink(Log::appEntry(text, level));
}

void AppLogger::setSink(std::function<void(const Log &)> sink) { m_sink = std::move(sink); }

void logOperationFailure(const QString &title, const QString &error, const QString &trace)
{
    AppLogger::instance().log(title + QStringLiteral(" ===> ") + error + QStringLiteral(", ") + trace, LogLevel::warning);
}

void logUncaughtError(const QString &error, const QString &trace)
{
    QTimer::singleShot(0, [error, trace] {
        AppLogger::instance().log(QStringLiteral("exception: ") + error + QStringLiteral(" stack: ") + trace,
                                  LogLevel::warning);
    });
}

// ---- user agent ----------------------------------------------------------------

QString defaultUserAgent(const QString &appVersion)
{
#if defined(Q_OS_MACOS)
    const char *platform = "macos";
#elif defined(Q_OS_WIN)
    const char *platform = "windows";
#else
    const char *platform = "linux";
#endif
    return QStringLiteral("Quorvel/v%1 clash-verge Platform/%2").arg(appVersion, QLatin1String(platform));
}

// ---- byte amounts ------------------------------------------------------------

namespace {
struct Scaled {
    double value;
    TrafficUnit unit;
};

Scaled scaleBytes(double bytes)
{
    double v = bytes;
    int i = 0;
    while (v >= 1024 && i < 4) {
        v /= 1024;
        ++i;
    }
    return {v, static_cast<TrafficUnit>(i)};
}
} // namespace

TrafficShow formatTrafficShow(double bytes)
{
    const Scaled s = scaleBytes(bytes);
    QString text = QString::number(s.value, 'f', 1);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return TrafficShow{text, enumName(s.unit)};
}

TrafficShow localTrafficShow(double bytes)
{
    TrafficShow show = formatTrafficShow(bytes);
    const QString language = Messages::tableLanguage();
    if (!language.isEmpty())
        show.value.replace(u'.', QLocale(language).decimalPoint());
    const QStringList units = Messages::text(QStringLiteral("byteUnits")).split(u' ', Qt::SkipEmptyParts);
    const qsizetype index = qsizetype(scaleBytes(bytes).unit);
    if (index < units.size())
        show.unit = units[index];
    return show;
}

QString localSpeedText(double bytesPerSecond)
{
    return Messages::format(QStringLiteral("perSecond"), {localTrafficShow(bytesPerSecond).show()});
}

QString byteLimitText(qint64 bytes)
{
    constexpr qint64 mib = 1024 * 1024;
    if (bytes > 0 && bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    if (bytes > 0 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 B").arg(bytes);
}

TrafficShow formatBytes(double bytes)
{
    const Scaled s = scaleBytes(bytes);
    return TrafficShow{QString::number(s.value, 'f', 0), u' ' + enumName(s.unit)};
}

// ---- date texts --------------------------------------------------------------

QString nowStampText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString dateTimeStampText(const QDateTime &dateTime) { return dateTime.toString(QStringLiteral("yyyy-MM-dd")); }

// ---- lists and headers -------------------------------------------------------

void detail::throwMoveOutOfRange(qsizetype from, qsizetype to, qsizetype size)
{
    throw AppError(QStringLiteral("range_error"),
                   QStringLiteral("Cannot move item %1 to %2 in a list of %3").arg(from).arg(to).arg(size));
}

namespace {
// Parameters of a header value "type; name=value; name=\"quoted \\\" value\"".
// Names are lower-cased; the value before the first ";" is skipped.
std::vector<std::pair<QString, QString>> headerParameters(QStringView s)
{
    std::vector<std::pair<QString, QString>> params;
    qsizetype i = s.indexOf(u';');
    if (i < 0)
        return params;
    ++i;
    const qsizetype n = s.size();
    while (i < n) {
        while (i < n && s[i].isSpace())
            ++i;
        const qsizetype nameStart = i;
        while (i < n && s[i] != u'=' && s[i] != u';')
            ++i;
        const QString name = s.mid(nameStart, i - nameStart).trimmed().toString().toLower();
        QString value;
        if (i < n && s[i] == u'=') {
            ++i;
            while (i < n && s[i].isSpace())
                ++i;
            if (i < n && s[i] == u'"') {
                ++i;
                while (i < n && s[i] != u'"') {
                    if (s[i] == u'\\' && i + 1 < n)
                        ++i;
                    value += s[i++];
                }
                ++i; // closing quote
                while (i < n && s[i] != u';')
                    ++i;
            } else {
                const qsizetype valueStart = i;
                while (i < n && s[i] != u';')
                    ++i;
                value = s.mid(valueStart, i - valueStart).trimmed().toString();
            }
        }
        ++i; // the ";"
        if (!name.isEmpty())
            params.emplace_back(name, value);
    }
    return params;
}
} // namespace

namespace {
// The UTF-8 text of `bytes`, none when they are not valid UTF-8.
std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// An extended parameter value: charset, an optional language, and the
// percent-encoded bytes, as in "utf-8'en'caf%C3%A9.yaml". None when it is
// not of that form or its charset is neither UTF-8 nor ISO-8859-1.
std::optional<QString> extendedValue(const QString &value)
{
    const qsizetype first = value.indexOf(u'\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf(u'\'', first + 1);
    if (second < 0)
        return std::nullopt;
    const QString charset = value.left(first).trimmed().toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.mid(second + 1).toUtf8());
    if (charset == u"utf-8")
        return strictUtf8(bytes);
    if (charset == u"iso-8859-1")
        return QString::fromLatin1(bytes);
    return std::nullopt;
}
} // namespace

std::optional<QString> fileNameFromContentDisposition(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const auto params = headerParameters(*value);
    const auto find = [&](QStringView name) -> const QString * {
        for (const auto &[n, v] : params)
            if (n == name)
                return &v;
        return nullptr;
    };
    if (const QString *extended = find(u"filename*"))
        if (auto name = extendedValue(*extended))
            return name;
    if (const QString *plain = find(u"filename"))
        return *plain;
    return std::nullopt;
}

QString headerValueText(QByteArrayView bytes)
{
    if (auto text = strictUtf8(bytes))
        return *text;
    return QString::fromLatin1(bytes);
}

} // namespace qv
