// Choosing and loading the interface language: the stored setting's text,
// locale names, the match of the wanted locales against the supported ones,
// and what the start-up load and a later switch leave current.

#include "model/l10n/locale_names.h"
#include "model/l10n/msg.h"
#include "model/messages.h"

#include <QtTest>

#include "test_main.h"

using namespace qv;

Q_DECLARE_METATYPE(std::optional<qv::LocaleParts>)

namespace {

QString nameOrNone(const std::optional<LocaleParts> &locale) { return locale ? localeName(*locale) : QStringLiteral("none"); }

std::optional<QString> settingOf(const QString &text)
{
    return text == u"none" ? std::nullopt : std::optional<QString>(text);
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Messages::unload(); }

    void parseSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("locale");
        QTest::newRow("none") << "none" << "none";
        QTest::newRow("empty") << "" << "none";
        QTest::newRow("language") << "ja" << "ja";
        QTest::newRow("language and country") << "zh_CN" << "zh_CN";
        QTest::newRow("language, script and country") << "zh_Hans_CN" << "zh_Hans_CN";
        QTest::newRow("four parts") << "zh_Hans_CN_x" << "none";
    }
    void parseSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QString, locale);
        const auto parsed = parseLanguageSetting(settingOf(setting));
        QCOMPARE(nameOrNone(parsed), locale);
        if (setting == u"zh_CN")
            QCOMPARE(parsed->country, QStringLiteral("CN"));
    }

    void names_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("system tag") << "de-DE" << "de_DE" << "de_DE";
        QTest::newRow("script") << "zh-Hant-TW" << "zh_Hant_TW" << "zh_Hant_TW";
        QTest::newRow("deprecated language") << "iw-IL" << "he_IL" << "he_IL";
        QTest::newRow("deprecated region") << "my-BU" << "my_MM" << "my_MM";
        QTest::newRow("numeric region, variant dropped") << "es-419-valencia" << "es_419" << "es_419";
        QTest::newRow("nothing reported") << "" << "und" << "und";
    }
    void names()
    {
        QFETCH(QString, tag);
        QFETCH(QString, name);
        QFETCH(QString, canonical);
        QCOMPARE(localeName(localeFromTag(tag)), name);
        QCOMPARE(canonicalLocaleName(name), canonical);
        QCOMPARE(canonicalLocaleName(QStringLiteral("zh-cn")), QStringLiteral("zh_CN"));
        QCOMPARE(canonicalLocaleName(QStringLiteral("ZH_hans_cn")), QStringLiteral("zh_Hans_CN"));
        QCOMPARE(shortLocaleName(QStringLiteral("ru_RU")), QStringLiteral("ru"));
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("setting wins over the system") << "ja" << QStringList{"ru-RU"} << "ja";
        QTest::newRow("setting zh_CN") << "zh_CN" << QStringList{"en-US"} << "zh_CN";
        QTest::newRow("system Russian") << "none" << QStringList{"ru-RU", "ru"} << "ru";
        QTest::newRow("system Portuguese") << "none" << QStringList{"pt-BR"} << "en";
        QTest::newRow("system Chinese (Taiwan)") << "none" << QStringList{"zh-TW"} << "zh_CN";
        QTest::newRow("script and region") << "none" << QStringList{"zh-Hant-TW"} << "zh_CN";
        QTest::newRow("second preference's language") << "none" << QStringList{"de-DE", "ja-JP"} << "ja";
        QTest::newRow("first preference's language at once") << "none" << QStringList{"ru-UA", "zh-CN"} << "ru";
        QTest::newRow("same language next may match closer") << "none" << QStringList{"zh-TW", "zh-CN"} << "zh_CN";
        QTest::newRow("country alone") << "none" << QStringList{"fr-CN"} << "zh_CN";
        QTest::newRow("language beats an earlier country") << "none" << QStringList{"fr-CN", "ja"} << "ja";
        QTest::newRow("nothing reported") << "none" << QStringList{} << "en";
        QTest::newRow("unsupported setting") << "de" << QStringList{"ja-JP"} << "en";
    }
    void resolve()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, system);
        QFETCH(QString, resolved);
        const LocaleParts locale = resolveInterfaceLocale(parseLanguageSetting(settingOf(setting)), localesFromTags(system));
        QCOMPARE(localeName(locale), resolved);
    }

    void startupLoad_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("tip");
        QTest::newRow("setting ja") << "ja" << QStringList{"ru-RU"} << "ja" << "ja" << "ヒント";
        QTest::newRow("system ru_RU by its short form") << "none" << QStringList{"ru-RU"} << "ru_RU" << "ru" << "подсказка";
        QTest::newRow("system pt_BR") << "none" << QStringList{"pt-BR"} << "pt_BR" << "" << "tip";
        QTest::newRow("system zh_TW: no table") << "none" << QStringList{"zh-TW"} << "zh_TW" << "" << "tip";
        QTest::newRow("system reports nothing") << "none" << QStringList{} << "und" << "" << "tip";
        QTest::newRow("setting that does not parse") << "a_b_c_d" << QStringList{"ja"} << "ja" << "ja" << "ヒント";
    }
    void startupLoad()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, system);
        QFETCH(QString, current);
        QFETCH(QString, table);
        QFETCH(QString, tip);
        Messages::unload();
        QCOMPARE(Messages::load(startupLocale(parseLanguageSetting(settingOf(setting)), system)), current);
        QCOMPARE(Messages::currentLanguage(), current);
        QCOMPARE(Messages::tableLanguage(), table);
        QCOMPARE(msg::tip(), tip);
    }

    // Start-up on a Taiwanese system reads English, the interface then
    // resolves to Simplified Chinese; choosing "Default" again on an English
    // system brings English back; tables loaded once stay registered.
    void switching()
    {
        Messages::unload();
        const QStringList taiwan{QStringLiteral("zh-TW")};
        Messages::load(startupLocale(std::nullopt, taiwan));
        QCOMPARE(msg::tip(), QStringLiteral("tip"));
        Messages::load(resolveInterfaceLocale(std::nullopt, localesFromTags(taiwan)));
        QCOMPARE(Messages::currentLanguage(), QStringLiteral("zh_CN"));
        QCOMPARE(msg::tip(), QStringLiteral("提示"));
        QCOMPARE(msg::daysAgo(2), QStringLiteral("2 天前"));

        Messages::load(resolveInterfaceLocale(parseLanguageSetting(QStringLiteral("ru")), {}));
        QCOMPARE(msg::hoursAgo(5), QStringLiteral("5 часов назад"));

        Messages::load(resolveInterfaceLocale(std::nullopt, localesFromTags({QStringLiteral("en-US")})));
        QCOMPARE(Messages::currentLanguage(), QStringLiteral("en"));
        QCOMPARE(msg::tip(), QStringLiteral("tip"));
        QCOMPARE(msg::hoursAgo(5), QStringLiteral("5 hours ago"));

        // A locale without a table of its own still finds the Russian one by
        // its language, and an unsupported one reads English.
        Messages::load({QStringLiteral("ru"), {}, QStringLiteral("UA")});
        QCOMPARE(msg::tip(), QStringLiteral("подсказка"));
        Messages::load({QStringLiteral("de"), {}, {}});
        QCOMPARE(msg::tip(), QStringLiteral("tip"));
    }
};

QV_TEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
