/*
 * Works out the operating system's major version from Qt's system information, and gathers the
 * desktop's appearance in a coroutine that puts three questions to one channel, each awaited
 * before the next is asked. A question that fails comes back from the shared helper as an invalid
 * QVariant. The conversions turn that into an empty palette or an unset field, so one failure does
 * not stop the questions after it.
 */
#include "app/startup/platform_reads.h"

#include "model/utils.h"
#include "platform/channels.h"

#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QSysInfo>

namespace qv {

namespace {

// Reads the digits at the start, after optional white space: "12.5" gives 12, "6.1.0-13-amd64"
// gives 6. Text without leading digits gives 0, which sends the caller on to its next source.
qint64 leadingNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// One channel answer; a failure is logged and reads as no answer.
QCoro::Task<QVariant> ask(ChannelRegistry &registry, QString method)
{
    try {
        auto asking = registry.invoke(QString::fromLatin1(kDynamicColorChannel), method);
        co_return co_await std::move(asking);
    } catch (const std::exception &e) {
        AppLogger::instance().log(method + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
    co_return QVariant();
}

} // namespace

qint64 operatingSystemMajorVersion()
{
    const int major = QOperatingSystemVersion::current().majorVersion();
    if (major > 0)
        return major;
    // Linux has no OS version of its own in Qt: the distribution's release
    // ("12" on Debian 12), else the kernel's ("6.1.0-13-amd64").
    if (const qint64 release = leadingNumber(QSysInfo::productVersion()); release > 0)
        return release;
    return leadingNumber(QSysInfo::kernelVersion());
}

QCoro::Task<PlatformAppearance> readPlatformAppearance(ChannelRegistry &registry)
{
    PlatformAppearance appearance;
    auto palette = ask(registry, QStringLiteral("getCorePalette"));
    appearance.corePalette = (co_await std::move(palette)).toMap();
    auto accent = ask(registry, QStringLiteral("getAccentColor"));
    const QVariant color = co_await std::move(accent);
    bool ok = false;
    const qint64 argb = color.toLongLong(&ok);
    // Zero is within the range, so a missing colour is told by isValid and ok, not by the number.
    // The upper bound matters because the cast keeps 32 bits: 0x100000000 would otherwise be
    // stored as 0.
    if (color.isValid() && ok && argb >= 0 && argb <= 0xFFFFFFFFLL)
        appearance.accentColor = quint32(argb);
    auto brightness = ask(registry, QStringLiteral("getBrightness"));
    const QString scheme = (co_await std::move(brightness)).toString();
    if (scheme == u"dark")
        appearance.brightness = Brightness::dark;
    else if (scheme == u"light")
        appearance.brightness = Brightness::light;
    co_return appearance;
}

} // namespace qv
