#pragma once
// The interface in another language for one test: the catalogue's language
// and the translator QML reads through, both undone when the scope ends.

#include "model/l10n/catalogue_translator.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"

#include <QCoreApplication>

namespace qv::test {

class ScopedLanguage {
public:
    explicit ScopedLanguage(const QString &language)
    {
        Messages::load(LocaleParts{language, {}, {}});
        QCoreApplication::installTranslator(&m_translator);
    }
    ~ScopedLanguage()
    {
        QCoreApplication::removeTranslator(&m_translator);
        Messages::load(LocaleParts{QStringLiteral("en"), {}, {}});
    }
    ScopedLanguage(const ScopedLanguage &) = delete;
    ScopedLanguage &operator=(const ScopedLanguage &) = delete;

private:
    CatalogueTranslator m_translator;
};

} // namespace qv::test
