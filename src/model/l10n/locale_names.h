#pragma once
// Locale names and the choice of the interface language: pure functions,
// shared by the start-up load and the switch at run time.

#include <QList>
#include <QString>

#include <optional>

namespace qv {

struct LocaleParts {
    QString language;
    QString script;
    QString country;
    bool operator==(const LocaleParts &) const = default;
};

// The supported interface languages in their order: en, ja, ru, zh_CN. The
// first is the one used when nothing matches.
const QList<LocaleParts> &supportedLocales();

// The stored language setting ("ja", "zh_CN", "zh_Hans_CN"): split at "_",
// one part is a language, two are language and country, three are language,
// script and country. None, an empty text or more parts: no locale.
std::optional<LocaleParts> parseLanguageSetting(const std::optional<QString> &setting);
// A language tag as the system reports it ("de-DE", "zh-Hant-TW", "ru_RU"):
// the language, a four-letter script, a two-letter or three-digit region;
// variants and extensions are dropped. An empty tag is "und".
LocaleParts localeFromTag(const QString &tag);

// language[_script][_country], deprecated language and region codes replaced
// by their current ones ("iw" is "he", "BU" is "MM").
QString localeName(const LocaleParts &locale);
// The canonical form: "-" becomes "_", the language is lower case, a script
// title case, a region upper case ("zh-cn" is "zh_CN").
QString canonicalLocaleName(const QString &name);
// The language code alone: what comes before the first "_".
QString shortLocaleName(const QString &name);

// The interface language: the setting when there is one, else the system's
// preferred locales in their order, matched against the supported locales
// (same full locale, then language and script, then language and country,
// then language, then country; else English). Returns a supported locale.
LocaleParts resolveInterfaceLocale(const std::optional<LocaleParts> &setting, const QList<LocaleParts> &system);
// What the start-up loads before the interface exists: the setting, else the
// system's first preferred locale ("und" when it reports none).
LocaleParts startupLocale(const std::optional<LocaleParts> &setting, const QStringList &systemTags);
// The system's preferred locales (QLocale::system().uiLanguages()).
QList<LocaleParts> localesFromTags(const QStringList &tags);

} // namespace qv
