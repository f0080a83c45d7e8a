// The message catalogue: texts of the four languages, messages with
// arguments, plural forms, the English fallbacks, the tables' consistency and
// the answers Qt's id-based translation gets.

#include "model/l10n/catalogue.h"
#include "model/l10n/catalogue_translator.h"
#include "model/l10n/locale_names.h"
#include "model/l10n/msg.h"
#include "model/messages.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "test_main.h"

using namespace qv;

namespace {

// Brings Messages into a known state for one case. Whatever an earlier case loaded is dropped
// first, so an empty setting leaves the state before any load. The parsed setting is dereferenced
// at once, so a row must use a tag that parseLanguageSetting can read, such as "ru" or "zh_CN".
void loadLanguage(const QString &setting)
{
    Messages::unload();
    if (!setting.isEmpty())
        Messages::load(*parseLanguageSetting(setting));
}

// Collects the placeholder names of a text without their braces, so "{a} / {b}" gives a and b.
// Being a set, the result forgets order and repetition, which lets a translation move its
// arguments or use one twice.
QSet<QString> bracedNames(const QString &text)
{
    // Static, so the pattern is compiled once; tablesAgree() comes here for each form in the
    // catalogue.
    static const QRegularExpression braced(QStringLiteral("\\{(\\w+)\\}"));
    QSet<QString> names;
    for (const auto &m : braced.globalMatch(text))
        names.insert(m.captured(1));
    return names;
}

} // namespace

// Each private slot is a test, and one with a _data twin runs once per row of it. The language in
// force is state of Messages shared by all tests, so a test loads what it needs and relies on
// nothing loaded before it.
class TestMessages : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and after each data row, failed ones included,
    // so a language never leaks into the next case.
    void cleanup() { Messages::unload(); }

    void englishBeforeTheFirstLoad()
    {
        // cleanup() runs only after a test, so this call makes the starting state explicit and the
        // case independent of the order of the slots.
        Messages::unload();
        QCOMPARE(msg::dashboard(), QStringLiteral("Dashboard"));
        QCOMPARE(msg::minutesAgo(1), QStringLiteral("1 minute ago"));
        QCOMPARE(msg::minutesAgo(5), QStringLiteral("5 minutes ago"));
        QCOMPARE(msg::nullTip(QStringLiteral("rules")), QStringLiteral("No rules yet"));
        // An empty name means that no table is loaded: the English texts above came without one.
        QCOMPARE(Messages::tableLanguage(), QString());
        // An unsupported language reads English too, and keeps doing so.
        Messages::load({QStringLiteral("pt"), {}, QStringLiteral("BR")});
        QCOMPARE(Messages::text(QStringLiteral("tip")), QStringLiteral("tip"));
    }

    void pluralForms_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        // A row must stream exactly the type of its column, hence qint64(1) rather than 1 in the
        // rows below. String literals are taken as QString.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        const QString days = QStringLiteral("daysAgo");
        QTest::newRow("en 1") << "en" << days << qint64(1) << "1 day ago";
        QTest::newRow("en 21") << "en" << days << qint64(21) << "21 days ago";
        QTest::newRow("en 0") << "en" << "minutesAgo" << qint64(0) << "0 minutes ago";
        QTest::newRow("no table: English rule, 21 is not one") << "pt_BR" << days << qint64(21) << "21 days ago";
        // Russian picks the form by the last digits: 1 and 21 take one, 3 and 22 take another, 0
        // and 5 the third. The numbers 11 to 14 take the third as well, so 112, whose last two
        // digits are 12, reads like 5 and not like 22.
        QTest::newRow("ru 1") << "ru" << days << qint64(1) << "1 день назад";
        QTest::newRow("ru 3") << "ru" << days << qint64(3) << "3 дня назад";
        QTest::newRow("ru 5") << "ru" << days << qint64(5) << "5 дней назад";
        QTest::newRow("ru 11") << "ru" << days << qint64(11) << "11 дней назад";
        QTest::newRow("ru 21") << "ru" << days << qint64(21) << "21 день назад";
        QTest::newRow("ru 22") << "ru" << days << qint64(22) << "22 дня назад";
        QTest::newRow("ru 112") << "ru" << days << qint64(112) << "112 дней назад";
        QTest::newRow("ru 0") << "ru" << "minutesAgo" << qint64(0) << "0 минут назад";
        QTest::newRow("ru years 2") << "ru" << "yearsAgo" << qint64(2) << "2 года назад";
        // Chinese and Japanese write one form for all counts, so 1 needs no wording of its own.
        QTest::newRow("zh 1") << "zh_CN" << days << qint64(1) << "1 天前";
        QTest::newRow("ja hours") << "ja" << "hoursAgo" << qint64(3) << "3時間前";
        QTest::newRow("ja months 1") << "ja" << "monthsAgo" << qint64(1) << "1ヶ月前";
        // These keys have a single text for all counts. plural() must still put the number in,
        // without finding a form chosen by that number.
        QTest::newRow("count without forms") << "en" << "secondsCount" << qint64(30) << "30 seconds";
        QTest::newRow("ru count without forms") << "ru" << "selectedCountTitle" << qint64(2) << "Выбрано 2 элементов";
    }
    void pluralForms()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        loadLanguage(language);
        QCOMPARE(Messages::plural(key, count), text);
        // format() only gets the count as text and must still reach the form plural() picks: "3"
        // in Russian gives "3 дня назад" by both ways.
        QCOMPARE(Messages::format(key, {QString::number(count)}), text);
    }

    void argumentMessages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("text");
        const QStringList label{QStringLiteral("X")};
        QTest::newRow("details en") << "en" << "details" << label << "X details";
        QTest::newRow("details zh") << "zh_CN" << "details" << label << "X详情";
        QTest::newRow("details ja") << "ja" << "details" << label << "X詳細";
        QTest::newRow("details ru") << "ru" << "details" << label << "Детали X";
        // The argument lands where the language's own text places it, here in the middle of the
        // sentence.
        QTest::newRow("nullTip ja") << "ja" << "nullTip" << label << "まだXはありません";
        QTest::newRow("emptyTip SSID") << "en" << "emptyTip" << QStringList{"SSID"} << "SSID cannot be empty";
        QTest::newRow("portTip") << "en" << "portTip" << QStringList{"Mixed Port"}
                                 << "Mixed Port must be between 1024 and 49151";
        QTest::newRow("geoUpdating ja") << "ja" << "geoUpdating" << QStringList{"GeoIP"} << "GeoIPを更新中...";
        QTest::newRow("node, ru") << "ru" << "quorvelCurrentNodeAutomatic" << QStringList{"HK 1"}
                                  << "Автоматически → HK 1";
        // The row name is built per language, which addRow does with its printf-style format;
        // newRow takes a finished name.
        for (const char *language : {"en", "ja", "ru", "zh_CN"})
            QTest::addRow("traffic %s", language) << language << "quorvelTrafficSummary"
                                                  << QStringList{"1.5 GB", "100 GB"} << "1.5 GB / 100 GB";
        // Arguments are matched by their order in the list, so the third one, "3", becomes the
        // seconds. The line breaks are part of the text.
        QTest::newRow("four arguments zh")
            << "zh_CN" << "quorvelIosStartDetails" << QStringList{"A", "B", "3", "C"}
            << "阶段：A\n结果：B\n耗时：3 秒\n诊断码：C";
        // The value looks like a placeholder itself. It must come out as given, so a text already
        // put in is not searched for placeholders again.
        QTest::newRow("a value with braces stays") << "en" << "nullTip" << QStringList{"{label}"} << "No {label} yet";
        // An unknown key answers with the key itself and its argument is dropped, so a missing
        // message shows up by name instead of as a blank.
        QTest::newRow("unknown key") << "en" << "noSuchKey" << label << "noSuchKey";
    }
    void argumentMessages()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QStringList, args);
        QFETCH(QString, text);
        loadLanguage(language);
        QCOMPARE(Messages::format(key, args), text);
    }

    // Goes through the typed accessors, switching language on the way. Each comparison depends on
    // the nearest loadLanguage() above it, so lines cannot be moved across those calls.
    void accessors()
    {
        loadLanguage(QStringLiteral("en"));
        // The leading space belongs to the text and must survive in the table.
        QCOMPARE(msg::entries(), QStringLiteral(" entries"));
        QCOMPARE(msg::tip(), QStringLiteral("tip"));
        QCOMPARE(msg::delete_(), QStringLiteral("Delete"));
        QCOMPARE(msg::secondsCount(30), QStringLiteral("30 seconds"));
        // One accessor's result is the argument of another, so both parts come from the language
        // loaded at that moment.
        QCOMPARE(msg::portTip(msg::mixedPort()), QStringLiteral("Mixed Port must be between 1024 and 49151"));
        const QStringList guide = msg::locationPermissionGuide().split(u'\n');
        // Checked before the indexing below: QCOMPARE leaves the function on a mismatch, so
        // guide[2] and guide[3] are read only when there are five lines. The fourth is a blank
        // one.
        QCOMPARE(guide.size(), 5);
        QVERIFY(guide[3].isEmpty());
        QCOMPARE(guide[2], QStringLiteral("3. Find and check Quorvel in the right list"));
        // Russian keeps the guide of a feature this program lacks in English.
        loadLanguage(QStringLiteral("ru"));
        QCOMPARE(msg::locationPermissionGuide().split(u'\n')[2],
                 QStringLiteral("3. Find and check Quorvel in the right list"));
        QCOMPARE(msg::about(), QStringLiteral("О программе"));
        QCOMPARE(msg::tun(), QStringLiteral("TUN"));
        // The traffic legend's direction and the file buttons' verb share the
        // English word only.
        QCOMPARE(msg::upload(), QStringLiteral("Отдача"));
        QCOMPARE(msg::uploadFile(), QStringLiteral("Загрузить"));
        // The empty-list line agrees with its label in number.
        QCOMPARE(msg::nullTipOne(msg::rule()), QStringLiteral("Правило пока отсутствует"));
        QCOMPARE(msg::nullTip(msg::requests()), QStringLiteral("Запросы пока отсутствуют"));
        loadLanguage(QStringLiteral("en"));
        // English has one wording for both keys; they are kept apart for languages such as
        // Russian, where the verb changes with the number.
        QCOMPARE(msg::nullTipOne(msg::rule()), msg::nullTip(msg::rule()));
    }

    // The rows follow the order of lookup: the text of the loaded language, then the English one,
    // then the key itself.
    void fallbacks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("computed key nobody knows") << "ja" << "restoreStrategy_merge" << "restoreStrategy_merge";
        QTest::newRow("computed key") << "en" << "restoreStrategy_compatible" << "Compatible";
        // Language codes are keys too. Looking one up gives that language's name, written in the
        // language in force.
        QTest::newRow("language name") << "ja" << "zh_CN" << "簡体字中国語";
        QTest::newRow("language name ru") << "ru" << "en" << "Английский";
        QTest::newRow("key Japanese keeps in English") << "ja" << "ignoreBatteryOptimization"
                                                       << "Ignore Battery Optimization";
        QTest::newRow("no table") << "pt_BR" << "about" << "About";
        QTest::newRow("no table, computed key nobody knows") << "pt_BR" << "action_x" << "action_x";
    }
    void fallbacks()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, text);
        loadLanguage(language);
        QCOMPARE(Messages::text(key), text);
    }

    // What the generator refuses to build from, checked once more on the
    // compiled tables: every key in every language, arguments the same.
    void tablesAgree()
    {
        const auto entries = catalogueEntries();
        // The totals are pinned on purpose. Adding or removing a message means changing 841 here
        // and below, and also 148 if the message takes arguments.
        QCOMPARE(entries.size(), size_t(841));
        int withArguments = 0;
        QSet<QString> keys;
        for (const CatalogueEntry &e : entries) {
            const QString key = QString::fromLatin1(e.key);
            keys.insert(key);
            // Without SkipEmptyParts an empty argument list would split into one empty name and
            // count as a message with an argument.
            const QStringList args = QString::fromLatin1(e.args).split(u',', Qt::SkipEmptyParts);
            withArguments += args.isEmpty() ? 0 : 1;
            const QSet<QString> expected(args.begin(), args.end());
            for (int l = 0; l < kCatalogueLanguages; ++l) {
                // The other form is the one no language may leave out. The last parameter puts the
                // key into the failure output, which would otherwise not tell which entry broke
                // the rule.
                QVERIFY2(e.forms[l][int(PluralForm::other)], e.key);
                for (int f = 0; f < kPluralForms; ++f) {
                    if (!e.forms[l][f])
                        continue;
                    // Forms besides other are chosen by a number, so they are allowed only where
                    // the count is the sole argument.
                    QVERIFY2(f == int(PluralForm::other) || args == QStringList{QStringLiteral("count")}, e.key);
                    const QSet<QString> placed = bracedNames(QString::fromUtf8(e.forms[l][f]));
                    // The English one form serves the number 1 alone and writes it out, as in "1
                    // day ago", so it holds no placeholder. The Russian one form also serves 21
                    // and must keep it.
                    const bool fixedOne = l == int(CatalogueLanguage::en) && f == int(PluralForm::one);
                    QVERIFY2(fixedOne ? placed.isEmpty() : placed == expected, e.key);
                }
            }
        }
        // A key that occurred twice would shrink the set below the number of entries.
        QCOMPARE(keys.size(), 841);
        QCOMPARE(withArguments, 148);
        for (const char *language : {"en", "ja", "ru", "zh_CN"})
            QVERIFY(keys.contains(QLatin1String(language)));
    }

    // Every text is written in every language, except what stays English on
    // purpose: keys the tables keep English in that language, technical
    // tokens, and texts without words.
    void everyLanguageIsWritten()
    {
        const QSet<QString> everywhere{"action_tun", "tun", "url", "userAgent", "quorvelTrafficSummary"};
        // Texts the Japanese and Russian tables keep as the English text.
        const QSet<QString> mobileOnly{"batteryOptimizationDesc", "ignoreBatteryOptimization", "createProfile",
                                       "excludeSsids", "excludeSsidsDesc", "locationPermission",
                                       "locationPermissionDesc", "locationPermissionGuide",
                                       "locationPermissionRequired", "onDemand", "onDemandDesc", "prerequisites",
                                       "ssidsEmpty"};
        // Chinese and Japanese write byte units and "/s" as English does.
        const QSet<QString> units{"byteUnits", "perSecond"};
        // Exactly the keys whose text equals the English one, per language. English is the
        // yardstick and has no entry. The comparison below goes both ways, so translating a listed
        // key means taking it off its list as well.
        const std::map<CatalogueLanguage, QSet<QString>> keptEnglish{
            {CatalogueLanguage::zh_CN, everywhere + units + QSet<QString>{"fallback"}},
            {CatalogueLanguage::ja, everywhere + units + mobileOnly + QSet<QString>{"ruleActionGeositeDesc"}},
            {CatalogueLanguage::ru, everywhere + mobileOnly + QSet<QString>{"logcat"}},
        };
        for (const auto &[language, kept] : keptEnglish) {
            QStringList english;
            for (const CatalogueEntry &e : catalogueEntries()) {
                // A form may be missing, which is a null pointer, but one that is present must not
                // be empty.
                for (int f = 0; f < kPluralForms; ++f)
                    QVERIFY2(!e.forms[int(language)][f] || *e.forms[int(language)][f], e.key);
                const char *text = e.forms[int(language)][int(PluralForm::other)];
                const char *en = e.forms[int(CatalogueLanguage::en)][int(PluralForm::other)];
                // Wrapped in QByteArray to compare the characters; two bare char pointers would
                // compare addresses.
                if (QByteArray(text) == QByteArray(en))
                    english << QString::fromLatin1(e.key);
            }
            const QSet<QString> found(english.begin(), english.end());
            // Subtracting the sets leaves just the keys in question, here those that read as
            // English without being listed.
            QCOMPARE(found - kept, QSet<QString>{});
            // ...and those the tables keep English are not translated either.
            QCOMPARE(kept - found, QSet<QString>{});
        }
    }

    void idBasedTranslation_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("id");
        // The count handed to qtTrId(); -1 is its default and means that there is none.
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "ja" << QByteArray("tip") << -1 << "ヒント";
        QTest::newRow("count") << "ru" << QByteArray("minutesAgo") << 5 << "5 минут назад";
        QTest::newRow("count, no table") << "pt" << QByteArray("minutesAgo") << 1 << "1 minute ago";
        // Without a count the named placeholders come back as %1, %2 and so on, ready for
        // QString::arg(). They are numbered by the order of the message's arguments.
        QTest::newRow("arguments as positions") << "zh_CN" << QByteArray("nullTip") << -1 << "暂无%1";
        QTest::newRow("positions in argument order") << "en" << QByteArray("quorvelTrafficSummary") << -1 << "%1 / %2";
        // A count is an argument like others when no number is given, so it becomes %1 rather than
        // being filled in.
        QTest::newRow("count as a position") << "en" << QByteArray("secondsCount") << -1 << "%1 seconds";
        QTest::newRow("unknown id shows itself") << "ru" << QByteArray("noSuchKey") << -1 << "noSuchKey";
    }
    void idBasedTranslation()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, id);
        QFETCH(int, n);
        QFETCH(QString, text);
        loadLanguage(language);
        CatalogueTranslator translator;
        // Qt asks installed translators when qtTrId() is called, so without this step the id would
        // come back unchanged and the unknown-id row alone would pass.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(qtTrId(id.constData(), n), text);
        // When the comparison above fails, the function returns before this line; the destructor
        // of QTranslator then takes the local object out of the application.
        QCoreApplication::removeTranslator(&translator);
    }

    void positionalArguments()
    {
        // All values go in during one pass. Chained QString::arg() calls would turn the first
        // value, "%2", into a marker again and end with "b / b".
        QCOMPARE(placePositional(QStringLiteral("%1 / %2"), {QStringLiteral("%2"), QStringLiteral("b")}),
                 QStringLiteral("%2 / b"));
        // A percent sign without a digit after it is plain text, and %3 stays because the list has
        // one value only.
        QCOMPARE(placePositional(QStringLiteral("100% of %1, %3"), {QStringLiteral("a")}), QStringLiteral("100% of a, %3"));
    }
};

// The .moc include that follows belongs to this class: with Q_OBJECT in a .cpp file, the
// meta-object code that lets Qt Test find the slots is compiled in from there.
QV_TEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
