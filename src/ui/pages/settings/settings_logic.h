#pragma once
// The decisions of the settings pages, without QML: what a theme edit
// stores, the tap counter that unlocks developer mode, the checks of the
// geodata dialogs. The view models only forward to these.

#include "model/result.h"
#include "model/settings.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv {
class TimerSource;
}

namespace qv::settings {

class TimerSourceTimerHolder;

// ---- theme ---------------------------------------------------------------

// Colour, colour list and scheme variant all at their built-in values.
bool themeColorsAreDefault(const ThemeProps &theme);
// The built-in colours and variant; mode, pure black and text scale kept.
ThemeProps resetThemeColors(ThemeProps theme);
// Removes the first occurrence of `color`. When it was the chosen colour,
// the default colour takes its place if the list still holds it, else none.
ThemeProps deleteThemeColor(ThemeProps theme, qint64 color);
// Appends `color`; none when the list already holds it.
std::optional<ThemeProps> addThemeColor(ThemeProps theme, qint64 color);
// 1.05 -> "105%".
QString scalePercentText(double scale);
// The picker's colour from hue, chroma and tone, as 32-bit ARGB.
qint64 colorFromHct(double hue, double chroma, double tone);

// ---- about ---------------------------------------------------------------

// Calls back on the fifth tap when no two taps are more than one second
// apart; a longer pause starts the count again.
class TapCounter {
public:
    explicit TapCounter(std::function<void()> onFifth);
    ~TapCounter();
    void tap();
    [[nodiscard]] int count() const { return m_count; }

private:
    std::function<void()> m_onFifth;
    int m_count = 0;
    std::unique_ptr<TimerSourceTimerHolder> m_timer;
};

// ---- geodata -------------------------------------------------------------

// The refusal of a typed update interval ("" when accepted).
QString intervalError(const QString &text, const QString &label);
// The refusal of a typed download URL ("" when accepted).
QString geoUrlError(const QString &text);
// The built-in download address of each file, the URL editor's reset value.
QString defaultGeoUrl(GeoResource resource);
// The file in the home directory that holds each resource.
QString geoFileName(GeoResource resource);
// The update answer of the core: empty means done, anything else is the
// error the user should see.
Result<void> geoUpdateOutcome(const QString &answer);

// ---- core settings -------------------------------------------------------

// The ports dialog's fields, in the order the dialog shows them.
enum class PortField { mixed, http, socks, redir, tproxy };
inline constexpr int kPortFieldCount = 5;
// The refusal of one port field against the other four ("" when accepted):
// empty, not a number, out of 1024..49151 (0 allowed except for the mixed
// port), or the same number as another field, hidden ones included.
QString portError(PortField field, const QStringList &texts, const QString &label);
// All five ports when every field is accepted; none otherwise. Submit
// checks every field, not only those on screen, so a clash with a
// collapsed field cannot slip through.
std::optional<std::vector<qint64>> validPorts(const QStringList &texts, const QStringList &labels);
// The keep-alive interval: any whole number.
QString keepAliveError(const QString &text, const QString &label);

inline const QString kCustomUserAgent = QStringLiteral("__custom_ua__");
const QStringList &userAgentPresets();
struct UserAgentStart {
    QString choice;     // "" (default), a preset or kCustomUserAgent
    QString customText; // the custom field's text
};
UserAgentStart userAgentStart(const std::optional<QString> &globalUa, const QString &customUserAgent);

// ---- JSON paths ("dns.fallback-filter.geoip") over a record's document ----

// Objects become the map editor's [{key, value}, ...], in their order.
QVariant jsonToVariant(const Json &value);
Json variantToJson(const QVariant &value);
// The map editor's [{key, value}, ...] as an ordered object.
Json entriesToJson(const QVariantList &entries);
Json jsonAt(const Json &document, const QString &path);
// A copy with the value at `path` replaced; the path must exist.
Json withJsonAt(Json document, const QString &path, Json value);

} // namespace qv::settings
