/*
 * Holds the rules behind the settings pages, apart from any view: theme colors, a tap counter,
 * checks of typed values and conversions between JSON and QVariant. The check functions share one
 * convention, an empty string for valid input and otherwise the message to show. Functions that
 * change a theme or a JSON document take it by value and return the changed copy. Only TapCounter
 * keeps state between calls.
 */
#include "ui/pages/settings/settings_logic.h"

#include "ui/controls/frame_texts.h"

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
    const ThemeProps defaults = ThemeProps();
    return theme.primaryColor == defaults.primaryColor && theme.primaryColors == defaults.primaryColors &&
           theme.schemeVariant == defaults.schemeVariant;
}

ThemeProps resetThemeColors(ThemeProps theme)
{
    const ThemeProps defaults = ThemeProps();
    theme.primaryColor = defaults.primaryColor;
    theme.primaryColors = defaults.primaryColors;
    theme.schemeVariant = defaults.schemeVariant;
    return theme;
}

// Deleting an unselected color leaves the selection alone. A deleted selection falls back to the
// default color if the list still has it, else to none. The search runs after the erase, so
// deleting the default itself cannot select it again.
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

// No value means that the color is already in the list. A new color goes to the end and does not
// become the selected one.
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
    // Rounded because the product can fall just short of a whole number: 1.15 * 100 is
    // 114.99999999999999 as a double, which would be cut to 114.
    return QString::number(qRound64(scale * 100)) + u'%';
}

qint64 colorFromHct(double hue, double chroma, double tone)
{
    return qint64(Hct::from(hue, chroma, tone).toArgb());
}

// ---- tap counter -----------------------------------------------------------

class TimerSourceTimerHolder {
public:
    // The pending one-second timer, null when no run of taps is open.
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
        // Cleared before the callback runs, so a tap made from inside it starts a new run at one.
        m_count = 0;
        m_timer->timer.reset();
        if (m_onFifth)
            m_onFifth();
        return;
    }
    // Each tap replaces the timer, so the second limits the gap between two taps and not the whole
    // run: five taps 0.9 seconds apart still count, though they span 3.6 seconds.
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
    // Text such as "1.5", or a number too large for 64 bits, fails here and gets the number
    // message. "0" and "-3" parse and are turned away by the range test.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return Messages::format(QStringLiteral("numberTip"), {label});
    if (value <= 0)
        return Messages::text(QStringLiteral("geoAutoUpdateIntervalTip"));
    return {};
}

QString geoUrlError(const QString &text)
{
    // The messages name no field here; the blank that stood for it goes too.
    return ui::urlError(text, QString()).trimmed();
}

QString defaultGeoUrl(GeoResource resource)
{
    const QString *url = defaultGeoXUrl().find(resource);
    return url ? *url : QString();
}

QString geoFileName(GeoResource resource)
{
    // MMDB and GEOIP differ only in the extension of their files, so the two names must not be
    // swapped. Without a default label, compilers can warn when a new resource has no case.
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

// ---- core settings ---------------------------------------------------------

namespace {

// Blank text, fractions and numbers beyond 64 bits give no value. Signs and leading zeros are
// accepted, so any range is up to the caller.
std::optional<qint64> wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

QString portError(PortField field, const QStringList &texts, const QString &label)
{
    const int index = int(field);
    // The field's number is also its position in texts; a list that is too short reads as blank.
    const QString text = index < texts.size() ? texts.at(index) : QString();
    if (text.trimmed().isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {label});
    const std::optional<qint64> value = wholeNumber(text);
    if (!value)
        return Messages::format(QStringLiteral("numberTip"), {label});
    // Zero is accepted for each field but mixed. Returning before the conflict test lets several
    // fields be zero at once.
    if (field != PortField::mixed && *value == 0)
        return {};
    // Both ends are allowed: 1024 and 49151 pass, 1023 and 49152 do not.
    if (*value < 1024 || *value > 49151)
        return Messages::format(QStringLiteral("portTip"), {label});
    // As numbers: "08080" and "8080" are the same port.
    for (int other = 0; other < kPortFieldCount && other < texts.size(); ++other)
        if (other != index && wholeNumber(texts.at(other)) == value)
            return Messages::text(QStringLiteral("portConflictTip"));
    return {};
}

std::optional<std::vector<qint64>> validPorts(const QStringList &texts, const QStringList &labels)
{
    std::vector<qint64> ports;
    for (int i = 0; i < kPortFieldCount; ++i) {
        if (!portError(PortField(i), texts, labels.value(i)).isEmpty())
            return std::nullopt;
        // at() and the dereference rely on portError, which has just refused a missing or
        // non-numeric text. One bad field discards the whole result.
        ports.push_back(*wholeNumber(texts.at(i)));
    }
    return ports;
}

QString keepAliveError(const QString &text, const QString &label)
{
    if (text.isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {label});
    // Blanks alone end up here and get the number message, as the test above does not trim. Zero
    // and negative numbers pass.
    if (!wholeNumber(text))
        return Messages::format(QStringLiteral("numberTip"), {label});
    return {};
}

const QStringList &userAgentPresets()
{
    static const QStringList presets{QStringLiteral("clash-verge/v2.4.2"), QStringLiteral("ClashforWindows/0.19.23")};
    return presets;
}

UserAgentStart userAgentStart(const std::optional<QString> &globalUa, const QString &customUserAgent)
{
    const QString text = globalUa.value_or(QString());
    // An unset, empty or preset agent is selected as it is, and the custom text is kept for later.
    // Anything else selects the custom choice and becomes its text.
    if (text.isEmpty() || userAgentPresets().contains(text))
        return {text, customUserAgent};
    return {kCustomUserAgent, text};
}

// ---- JSON paths --------------------------------------------------------------

QVariant jsonToVariant(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    // Must precede is_number, which is true for integers as well: as a double, 9007199254740993
    // would turn into 9007199254740992.
    if (value.is_number_integer())
        return QVariant::fromValue(value.get<qint64>());
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_array()) {
        QVariantList list;
        for (const Json &e : value)
            list << jsonToVariant(e);
        return list;
    }
    if (value.is_object()) {
        // Key order matters (a nameserver policy is ordered): the map
        // editor's entries, in order.
        QVariantList entries;
        // {"a": 1} becomes a list with one map, key "a" and value 1. variantToJson would turn that
        // into an array, not back into the object.
        for (auto it = value.begin(); it != value.end(); ++it)
            entries << QVariantMap{{QStringLiteral("key"), QString::fromStdString(it.key())},
                                   {QStringLiteral("value"), jsonToVariant(it.value())}};
        return entries;
    }
    return {};
}

Json variantToJson(const QVariant &value)
{
    // The exact type decides first; the looser canConvert test below only sees what no case has
    // taken.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QStringList: {
        Json out = Json::array();
        for (const QString &s : value.toStringList())
            out.push_back(s.toStdString());
        return out;
    }
    case QMetaType::QVariantMap: {
        Json out = Json::object();
        JsonObjectWriter members(out);
        // QVariantMap sorts by key, so members are set in key order and not in the order of
        // insertion.
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            members.set(it.key().toStdString(), variantToJson(it.value()));
        return out;
    }
    default:
        break;
    }
    if (value.canConvert<QVariantList>()) {
        Json out = Json::array();
        for (const QVariant &e : value.toList())
            out.push_back(variantToJson(e));
        return out;
    }
    return nullptr;
}

Json entriesToJson(const QVariantList &entries)
{
    Json out = Json::object();
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        // Values are stored as text, so a number 5 becomes "5". When a key occurs twice, the later
        // entry wins.
        out[map.value(QStringLiteral("key")).toString().toStdString()] =
            map.value(QStringLiteral("value")).toString().toStdString();
    }
    return out;
}

Json jsonAt(const Json &document, const QString &path)
{
    const Json *at = &document;
    for (const QString &key : path.split(u'.')) {
        // The test must come before the lookup, because the const operator[] must not be used with
        // a missing key. Null is returned for a missing path and for a stored null alike.
        if (!at->is_object() || !at->contains(key.toStdString()))
            return nullptr;
        at = &(*at)[key.toStdString()];
    }
    return *at;
}

Json withJsonAt(Json document, const QString &path, Json value)
{
    // Points into the by-value copy, so the final assignment changes the document that is returned
    // and not the caller's.
    Json *at = &document;
    for (const QString &key : path.split(u'.')) {
        if (!at->is_object())
            return document;
        at = &(*at)[key.toStdString()];
    }
    *at = std::move(value);
    return document;
}

} // namespace qv::settings
