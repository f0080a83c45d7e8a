#pragma once
// The compiled message tables (generated from catalogue.json at build time)
// and the lookups by table position that the generated accessors call.

#include <QtGlobal>

#include <initializer_list>
#include <span>

class QString;

namespace qv {

// The tables, in the order of the supported locales.
enum class CatalogueLanguage : quint8 { en, ja, ru, zh_CN };
inline constexpr int kCatalogueLanguages = 4;

// The plural forms the tables use; a message that is not plural has only
// `other`.
enum class PluralForm : quint8 { other, one, few, many };
inline constexpr int kPluralForms = 4;

struct CatalogueEntry {
    const char *key;
    // The argument names in the order callers pass them, comma-separated;
    // empty for a plain text.
    const char *args;
    // UTF-8 texts by [CatalogueLanguage][PluralForm]; null where a form is
    // absent. Every language has `other`.
    const char *forms[kCatalogueLanguages][kPluralForms];
};

// Every key, sorted by key (generated).
std::span<const CatalogueEntry> catalogueEntries();

// The text of the entry at `index` in the current language (messages.cpp).
QString catalogueText(int index);
// Arguments in the entry's order, placed at their names.
QString catalogueFormat(int index, std::initializer_list<QString> args);
// A message of one argument `count`: the form the count selects, count placed.
QString cataloguePlural(int index, qint64 count);

} // namespace qv
