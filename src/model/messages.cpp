#include "model/messages.h"

#include "model/l10n/catalogue.h"
#include "model/l10n/locale_names.h"

#include <QHash>

#include <mutex>

namespace qv {

namespace {

constexpr int kNoTable = -1;

const char *const kTableNames[kCatalogueLanguages] = {"en", "ja", "ru", "zh_CN"};

// Texts are read on the interface's event loop, but a few lower layers build
// failure texts on worker threads; loads are rare, so one lock is cheap.
struct LookupState {
    std::mutex lock;
    // Set by the first load that found a table: until then every text is
    // English, whatever the current name.
    bool installed = false;
    // Locale name to table, added by loads and never removed.
    QHash<QString, int> registered;
    QString current;
    // The table the current name resolved to the last time it was asked.
    QString cachedName;
    int cachedTable = kNoTable;
    bool cached = false;
};

LookupState &lookupState()
{
    static LookupState state;
    return state;
}

const QHash<QString, int> &keyIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> map;
        const auto entries = catalogueEntries();
        map.reserve(qsizetype(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            map.insert(QString::fromLatin1(entries[i].key), int(i));
        return map;
    }();
    return index;
}

int indexOf(const QString &key) { return keyIndex().value(key, -1); }

int tableNamed(const QString &name)
{
    for (int t = 0; t < kCatalogueLanguages; ++t)
        if (name == QLatin1String(kTableNames[t]))
            return t;
    return kNoTable;
}

// The table of the current language, or kNoTable for the English defaults.
int currentTable()
{
    LookupState &s = lookupState();
    std::lock_guard guard(s.lock);
    if (!s.installed)
        return kNoTable;
    if (s.current.isEmpty())
        s.current = QStringLiteral("en_US");
    if (s.cached && s.cachedName == s.current)
        return s.cachedTable;
    int table = kNoTable;
    for (const QString &name : {s.current, canonicalLocaleName(s.current), shortLocaleName(s.current)}) {
        table = s.registered.value(name, kNoTable);
        if (table != kNoTable)
            break;
    }
    s.cachedName = s.current;
    s.cachedTable = table;
    s.cached = true;
    return table;
}

// Registers the table a locale name resolves to; false when none does.
bool initializeTables(const QString &name)
{
    int table = kNoTable;
    QString resolved;
    for (const QString &candidate : {name, canonicalLocaleName(name), shortLocaleName(name), QStringLiteral("fallback")}) {
        table = tableNamed(candidate);
        if (table != kNoTable) {
            resolved = candidate;
            break;
        }
    }
    if (table == kNoTable)
        return false;
    LookupState &s = lookupState();
    std::lock_guard guard(s.lock);
    s.installed = true;
    for (const QString &n : {resolved, canonicalLocaleName(resolved)})
        if (!s.registered.contains(n))
            s.registered.insert(n, table);
    s.cached = false;
    return true;
}

const char *formOf(const CatalogueEntry &entry, int table, PluralForm form)
{
    return entry.forms[table == kNoTable ? int(CatalogueLanguage::en) : table][int(form)];
}

QString pattern(int index, int table) { return QString::fromUtf8(formOf(catalogueEntries()[index], table, PluralForm::other)); }

QStringList namesOf(const CatalogueEntry &entry)
{
    return QString::fromLatin1(entry.args).split(u',', Qt::SkipEmptyParts);
}

// Each "{name}" of `names` replaced by the value at the same place, in one
// pass, so a value that itself holds braces stays as it is.
QString placeArguments(const QString &text, const QStringList &names, const QList<QString> &values)
{
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(u'{', at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'}', open);
        if (close < 0) {
            out += QStringView(text).mid(at);
            break;
        }
        const qsizetype slot = names.indexOf(text.mid(open + 1, close - open - 1));
        out += QStringView(text).mid(at, open - at);
        if (slot >= 0 && slot < values.size())
            out += values[slot];
        else
            out += QStringView(text).mid(open, close - open + 1);
        at = close + 1;
    }
    return out;
}

// The CLDR plural category of a whole number in a table's language.
PluralForm pluralCategory(int table, qint64 count)
{
    const quint64 n = count < 0 ? quint64(-(count + 1)) + 1 : quint64(count);
    switch (table) {
    case int(CatalogueLanguage::ru): {
        const quint64 mod10 = n % 10;
        const quint64 mod100 = n % 100;
        if (mod10 == 1 && mod100 != 11)
            return PluralForm::one;
        if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14))
            return PluralForm::few;
        return PluralForm::many;
    }
    case int(CatalogueLanguage::ja):
    case int(CatalogueLanguage::zh_CN): return PluralForm::other;
    default: return n == 1 ? PluralForm::one : PluralForm::other;
    }
}

QString pluralAt(int index, qint64 count)
{
    const CatalogueEntry &entry = catalogueEntries()[index];
    // Without a table the English forms answer, chosen by the English rule:
    // its one-form is the fixed "1 day ago", right for 1 and for nothing else.
    const int table = currentTable();
    const PluralForm category = count == 1 ? PluralForm::one : pluralCategory(table, count);
    const char *text = formOf(entry, table, category);
    if (!text)
        text = formOf(entry, table, PluralForm::other);
    return QString::fromUtf8(text).replace(QStringLiteral("{count}"), QString::number(count));
}

QString formatAt(int index, const QList<QString> &values)
{
    const CatalogueEntry &entry = catalogueEntries()[index];
    return placeArguments(pattern(index, currentTable()), namesOf(entry), values);
}

} // namespace

QString catalogueText(int index) { return pattern(index, currentTable()); }

QString catalogueFormat(int index, std::initializer_list<QString> args) { return formatAt(index, QList<QString>(args)); }

QString cataloguePlural(int index, qint64 count) { return pluralAt(index, count); }

QString Messages::text(const QString &key)
{
    const int index = indexOf(key);
    return index < 0 ? key : pattern(index, currentTable());
}

QString Messages::english(const QString &key)
{
    const int index = indexOf(key);
    return index < 0 ? key : pattern(index, kNoTable);
}

QString Messages::format(const QString &key, const QStringList &args)
{
    const int index = indexOf(key);
    if (index < 0)
        return key;
    bool counted = false;
    if (args.size() == 1 && namesOf(catalogueEntries()[index]) == QStringList{QStringLiteral("count")}) {
        const qint64 count = args.first().toLongLong(&counted);
        if (counted)
            return pluralAt(index, count);
    }
    return formatAt(index, args);
}

QString Messages::plural(const QString &key, qint64 count)
{
    const int index = indexOf(key);
    return index < 0 ? key : pluralAt(index, count);
}

bool Messages::contains(const QString &key) { return indexOf(key) >= 0; }

QStringList Messages::argumentNames(const QString &key)
{
    const int index = indexOf(key);
    return index < 0 ? QStringList() : namesOf(catalogueEntries()[index]);
}

QString Messages::load(const LocaleParts &locale)
{
    const QString name = canonicalLocaleName(localeName(locale));
    initializeTables(name);
    LookupState &s = lookupState();
    std::lock_guard guard(s.lock);
    s.current = name;
    return name;
}

QString Messages::currentLanguage()
{
    LookupState &s = lookupState();
    std::lock_guard guard(s.lock);
    return s.current;
}

QString Messages::tableLanguage()
{
    const int table = currentTable();
    return table == kNoTable ? QString() : QString::fromLatin1(kTableNames[table]);
}

void Messages::unload()
{
    LookupState &s = lookupState();
    std::lock_guard guard(s.lock);
    s.installed = false;
    s.registered.clear();
    s.current.clear();
    s.cached = false;
}

} // namespace qv
