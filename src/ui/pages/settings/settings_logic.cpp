#include "ui/pages/settings/settings_logic.h"

#include "model/color_scheme.h"
#include "model/messages.h"
#include "model/result.h"
#include "model/timer_source.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace qv::settings {

bool themeColorsAreDefault(const ThemeProps &theme)
{
    const ThemeProps defaults;
    return theme.primaryColor == defaults.primaryColor && theme.primaryColors == defaults.primaryColors &&
           theme.schemeVariant == defaults.schemeVariant;
}

ThemeProps resetThemeColors(ThemeProps theme)
{
    const ThemeProps defaults;
    theme.primaryColor = defaults.primaryColor;
    theme.primaryColors = defaults.primaryColors;
    theme.schemeVariant = defaults.schemeVariant;
    return theme;
}

ThemeProps deleteThemeColor(ThemeProps theme, qint64 color)
{
    auto &list = theme.primaryColors;
    const auto it = std::find(list.begin(), list.end(), color);
    if (it == list.end())
        return theme;
    list.erase(it);
    if (theme.primaryColor == color) {
        const bool defaultLeft = std::find(list.begin(), list.end(), kDefaultPrimaryColor) != list.end();
        theme.primaryColor = defaultLeft ? std::optional<qint64>(kDefaultPrimaryColor) : std::nullopt;
    }
    return theme;
}

std::optional<ThemeProps> addThemeColor(ThemeProps theme, qint64 color)
{
    auto &list = theme.primaryColors;
    if (std::find(list.begin(), list.end(), color) != list.end())
        return std::nullopt;
    list.push_back(color);
    return theme;
}

QString scalePercentText(double scale)
{
    return QString::number(qRound64(scale * 100)) + u'%';
}

qint64 colorFromHct(double hue, double chroma, double tone)
{
    return qint64(Hct::from(hue, chroma, tone).toArgb());
}

// ---- tap counter -----------------------------------------------------------

class TimerSourceTimerHolder {
public:
    std::unique_ptr<TimerSource::Timer> timer;
};

TapCounter::TapCounter(std::function<void()> onFifth)
    : m_onFifth(std::move(onFifth)), m_timer(std::make_unique<TimerSourceTimerHolder>())
{
}

TapCounter::~TapCounter() = default;

void TapCounter::tap()
{
    ++m_count;
    if (m_count >= 5) {
        m_count = 0;
        m_timer->timer.reset();
        if (m_onFifth)
            m_onFifth();
        return;
    }
    m_timer->timer = TimerSource::current().startOneShot(std::chrono::seconds(1), [this] {
        m_count = 0;
        m_timer->timer.reset();
    });
}

// ---- geodata ---------------------------------------------------------------

QString intervalError(const QString &text, const QString &label)
{
    if (text.trimmed().isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {label});
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return Messages::format(QStringLiteral("numberTip"), {label});
    if (value <= 0)
        return Messages::text(QStringLiteral("geoAutoUpdateIntervalTip"));
    return {};
}

QString geoUrlError(const QString &text)
{
    if (text.isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {QString()});
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool knownScheme = scheme == u"http" || scheme == u"https" || scheme == u"ftp";
    if (!url.isValid() || !knownScheme || url.host().isEmpty())
        return Messages::format(QStringLiteral("urlTip"), {QString()});
    return {};
}

QString defaultGeoUrl(GeoResource resource)
{
    const QString *url = defaultGeoXUrl().find(resource);
    return url ? *url : QString();
}

QString geoFileName(GeoResource resource)
{
    switch (resource) {
    case GeoResource::MMDB:
        return QStringLiteral("GEOIP.metadb");
    case GeoResource::ASN:
        return QStringLiteral("ASN.mmdb");
    case GeoResource::GEOIP:
        return QStringLiteral("GEOIP.dat");
    case GeoResource::GEOSITE:
        return QStringLiteral("GEOSITE.dat");
    }
    return {};
}

Result<void> geoUpdateOutcome(const QString &answer)
{
    if (answer.isEmpty())
        return Result<void>::success();
    return Result<void>::error(answer, QStringLiteral("geodata_update"));
}

} // namespace qv::settings
