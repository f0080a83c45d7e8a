#include "ui/controls/language_switch.h"

#include "app/state/provider_container.h"
#include "app/state/settings_providers.h"
#include "model/l10n/catalogue_translator.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"
#include "ui/controls/context.h"
#include "ui/controls/interface_font.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QQmlEngine>

namespace qv {

namespace {

// Installed once per application, owned by it; true when installed now.
bool installCatalogueTranslator()
{
    static QPointer<CatalogueTranslator> installed;
    QCoreApplication *app = QCoreApplication::instance();
    if (installed || !app)
        return false;
    installed = new CatalogueTranslator(app);
    QCoreApplication::installTranslator(installed);
    return true;
}

// The engines whose bindings a switch refreshes; the language is one for the
// whole process.
QList<QPointer<QQmlEngine>> &switchedEngines()
{
    static QList<QPointer<QQmlEngine>> engines;
    return engines;
}

void retranslateEngines()
{
    auto &engines = switchedEngines();
    engines.removeAll(nullptr);
    for (const QPointer<QQmlEngine> &engine : engines)
        engine->retranslate();
    emit LanguageNotice::instance().switched();
}

} // namespace

LanguageNotice &LanguageNotice::instance()
{
    static LanguageNotice notice;
    return notice;
}

QString MessageArguments::args(const QString &pattern, const QVariantList &values) const
{
    QStringList texts;
    texts.reserve(values.size());
    for (const QVariant &v : values)
        texts.append(v.toString());
    return placePositional(pattern, texts);
}

struct LanguageSwitch::Listening {
    state::Subscription settings;
    std::optional<QString> setting;
};

LanguageSwitch::LanguageSwitch(QObject *parent)
    : QObject(parent), m_systemLanguages([] { return QLocale::system().uiLanguages(); })
{
}

LanguageSwitch::~LanguageSwitch() = default;

void LanguageSwitch::setSystemLanguages(std::function<QStringList()> languages)
{
    m_systemLanguages = std::move(languages);
}

void LanguageSwitch::componentComplete() { attach(UiContext::of(this), qmlEngine(this)); }

void LanguageSwitch::attach(UiContext *context, QQmlEngine *engine)
{
    const bool translatorNew = installCatalogueTranslator();
    const bool engineNew = engine && !switchedEngines().contains(engine);
    if (engineNew)
        switchedEngines().append(engine);
    // Bindings of the shell that ran before this point found no translator and
    // show bare keys; the start-up has already loaded the language, so the
    // load below changes nothing and would not refresh them.
    if (engine && (translatorNew || engineNew))
        engine->retranslate();
    if (!context) {
        apply(std::nullopt);
        return;
    }
    auto listening = std::make_unique<Listening>();
    listening->setting = context->container().read(state::appSettingProvider).locale;
    // A listener of the setting itself runs before the state derived from it
    // (tray, navigation) is rebuilt, so that state reads the new language.
    listening->settings = context->container().listen(state::appSettingProvider, [this](const AppSettingProps &app) {
        if (app.locale == m_listening->setting)
            return;
        m_listening->setting = app.locale;
        apply(app.locale);
    });
    m_listening = std::move(listening);
    apply(m_listening->setting);
}

void LanguageSwitch::apply(const std::optional<QString> &setting)
{
    const LocaleParts locale = resolveInterfaceLocale(parseLanguageSetting(setting), localesFromTags(m_systemLanguages()));
    const QString before = Messages::currentLanguage();
    const QString name = Messages::load(locale);
    if (name != before)
        retranslateEngines();
    ui::applyInterfaceFont(name);
    if (name != m_language) {
        m_language = name;
        emit languageChanged();
    }
}

} // namespace qv
