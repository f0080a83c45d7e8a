/*
 * Turns a stored setting or the system's language tags into locale parts, and picks the supported
 * locale that fits them best. resolveInterfaceLocale tries exact matches first and looser ones
 * later, comparing the parts as they stand, with no change of case or of deprecated codes.
 * startupLocale does no matching, so its result need not be a supported locale. Deprecated codes
 * are replaced only when localeName writes a name.
 */
#include "model/l10n/locale_names.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace qv {

namespace {

// The codes that were replaced in the language and region registries; none
// of the supported languages is among them, but a system that still reports
// an old code resolves like one reporting the new.
const QHash<QString, QString> &deprecatedLanguages()
{
    static const QHash<QString, QString> map{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("sh"), QStringLiteral("sr")},
        {QStringLiteral("tl"), QStringLiteral("fil")}, {QStringLiteral("no"), QStringLiteral("nb")},
    };
    return map;
}

const QHash<QString, QString> &deprecatedRegions()
{
    static const QHash<QString, QString> map{
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    return map;
}

bool isScript(const QString &part) { return part.size() == 4 && std::all_of(part.begin(), part.end(), [](QChar c) { return c.isLetter(); }); }

// Two letters such as "TW", or three digits such as "419".
bool isRegion(const QString &part)
{
    if (part.size() == 2)
        return part.at(0).isLetter() && part.at(1).isLetter();
    return part.size() == 3 && std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

const QList<LocaleParts> &supportedLocales()
{
    // Chinese is listed with a country but no script, so zh_Hans_CN is no exact match and is found
    // by language and country instead.
    static const QList<LocaleParts> locales{
        {QStringLiteral("en"), {}, {}},
        {QStringLiteral("ja"), {}, {}},
        {QStringLiteral("ru"), {}, {}},
        {QStringLiteral("zh"), {}, QStringLiteral("CN")},
    };
    return locales;
}

std::optional<LocaleParts> parseLanguageSetting(const std::optional<QString> &setting)
{
    if (!setting || setting->isEmpty())
        return std::nullopt;
    // Empty parts are kept and count: "zh_" has two parts, a language and an empty country.
    const QStringList parts = setting->split(u'_');
    switch (parts.size()) {
    case 1: return LocaleParts{parts[0], {}, {}};
    case 2: return LocaleParts{parts[0], {}, parts[1]};
    case 3: return LocaleParts{parts[0], parts[1], parts[2]};
    default: return std::nullopt;
    }
}

LocaleParts localeFromTag(const QString &tag)
{
    // Works on a copy, as replace changes the string in place. Skipping empty parts makes an empty
    // tag yield no parts at all.
    QStringList parts = QString(tag).replace(u'-', u'_').split(u'_', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {QStringLiteral("und"), {}, {}};
    LocaleParts locale{parts.takeFirst().toLower(), {}, {}};
    // Script is tested before region, and each is taken off the list when found. A part that is
    // neither stops the reading: in "ca-valencia-ES" the country stays empty.
    if (!parts.isEmpty() && isScript(parts.first()))
        locale.script = parts.takeFirst();
    if (!parts.isEmpty() && isRegion(parts.first()))
        locale.country = parts.takeFirst();
    return locale;
}

QString localeName(const LocaleParts &locale)
{
    QString name = deprecatedLanguages().value(locale.language, locale.language);
    if (!locale.script.isEmpty())
        name += u'_' + locale.script;
    if (!locale.country.isEmpty())
        name += u'_' + deprecatedRegions().value(locale.country, locale.country);
    return name;
}

QString canonicalLocaleName(const QString &name)
{
    QStringList parts = QString(name).replace(u'-', u'_').split(u'_');
    if (parts.isEmpty())
        return name;
    parts[0] = parts[0].toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Parts are judged by shape, not position, so "zh-hans-cn" becomes "zh_Hans_CN"; a part of
        // another shape keeps its case.
        if (isScript(parts[i]))
            parts[i] = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
        else if (isRegion(parts[i]))
            parts[i] = parts[i].toUpper();
    }
    return parts.join(u'_');
}

QString shortLocaleName(const QString &name) { return name.section(u'_', 0, 0); }

LocaleParts resolveInterfaceLocale(const std::optional<LocaleParts> &setting, const QList<LocaleParts> &system)
{
    const QList<LocaleParts> &supported = supportedLocales();
    // A setting replaces the system list entirely: with "de" set, the result is English even if
    // the system prefers Japanese.
    const QList<LocaleParts> preferred = setting ? QList<LocaleParts>{*setting} : system;
    const auto find = [&](auto &&matches) -> std::optional<LocaleParts> {
        for (const LocaleParts &s : supported)
            if (matches(s))
                return s;
        return std::nullopt;
    };
    // Looser matches are held here while later preferences are tried for a closer one.
    std::optional<LocaleParts> byLanguage;
    std::optional<LocaleParts> byCountry;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        const LocaleParts &wanted = preferred[i];
        // For de, ja_JP, ru, Japanese is held as a language match at the second step, then ru
        // matches exactly at the third and wins.
        if (auto m = find([&](const LocaleParts &s) { return s == wanted; }))
            return *m;
        if (!wanted.script.isEmpty())
            if (auto m = find([&](const LocaleParts &s) { return s.language == wanted.language && s.script == wanted.script; }))
                return *m;
        if (!wanted.country.isEmpty())
            if (auto m = find([&](const LocaleParts &s) { return s.language == wanted.language && s.country == wanted.country; }))
                return *m;
        // A language match of an earlier preference wins over anything but a
        // closer match of the preference right after it.
        if (byLanguage)
            return *byLanguage;
        byLanguage = find([&](const LocaleParts &s) { return s.language == wanted.language; });
        // The first preference's language is taken at once, unless the next
        // preference has the same language and may match it more closely.
        if (byLanguage && i == 0
            && !(preferred.size() > 1 && preferred[1].language == wanted.language))
            return *byLanguage;
        // The first country match is kept. An empty country is left out, as it would equal the
        // empty country of "en".
        if (!byCountry && !wanted.country.isEmpty())
            byCountry = find([&](const LocaleParts &s) { return s.country == wanted.country; });
    }
    // Language beats country whatever their order: ug_CN then en_US gives English, while ug_CN
    // alone gives zh_CN.
    if (byLanguage)
        return *byLanguage;
    if (byCountry)
        return *byCountry;
    // Also the result for an empty preference list.
    return supported.first();
}

QList<LocaleParts> localesFromTags(const QStringList &tags)
{
    QList<LocaleParts> locales;
    // The order is kept, because resolveInterfaceLocale treats it as rank.
    for (const QString &tag : tags)
        locales.append(localeFromTag(tag));
    return locales;
}

LocaleParts startupLocale(const std::optional<LocaleParts> &setting, const QStringList &systemTags)
{
    if (setting)
        return *setting;
    // With no tags, an empty text is passed on and comes back as "und".
    return localeFromTag(systemTags.isEmpty() ? QString() : systemTags.first());
}

} // namespace qv
