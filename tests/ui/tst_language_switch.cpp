// A language switch at run time: texts already shown by loaded QML change at
// once, for plain, count and argument messages, and "Default" follows the
// system's languages again.
#include "qml_harness.h"

#include "app/state/settings_providers.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"
#include "ui/controls/language_switch.h"

#include "test_main.h"

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <memory>

using namespace qv;

namespace {

const QByteArray kShownTexts = "import QtQuick\n"
                               "import Quorvel.Controls\n"
                               "Column {\n"
                               "    Text { objectName: \"plain\"; text: qsTrId(\"tip\") }\n"
                               "    Text { objectName: \"count\"; text: qsTrId(\"minutesAgo\", 5) }\n"
                               "    Text { objectName: \"args\"; text: Msg.args(qsTrId(\"details\"), [qsTrId(\"about\")]) }\n"
                               "    Text { objectName: \"language\"; text: qsTrId(\"ru\") }\n"
                               "}\n";

// The texts shown in an item and the items below it.
QStringList textsIn(QQuickItem *item)
{
    QStringList texts;
    for (QQuickItem *child : item->childItems()) {
        if (const QVariant text = child->property("text"); text.isValid())
            texts.append(text.toString());
        texts += textsIn(child);
    }
    return texts;
}

// The last item below `item` that shows a text.
QQuickItem *lastTextItem(QQuickItem *item)
{
    QQuickItem *found = nullptr;
    for (QQuickItem *child : item->childItems()) {
        if (child->property("text").isValid() && child->property("font").isValid())
            found = child;
        if (QQuickItem *below = lastTextItem(child))
            found = below;
    }
    return found;
}

void chooseLanguage(test::UiHarness &ui, std::optional<QString> locale)
{
    AppSettingProps app = ui.container.read(state::appSettingProvider);
    app.locale = std::move(locale);
    ui.container.set(state::appSettingProvider, app);
}

} // namespace

class TestLanguageSwitch : public QObject {
    Q_OBJECT
private slots:
    void init() { Messages::unload(); }
    void cleanup() { Messages::unload(); }

    // As at start-up: the stored language is loaded before any QML runs, and
    // texts bound before the switch attaches show that language once it has.
    void textsBoundBeforeTheSwitchAttaches()
    {
        Messages::load(LocaleParts{QStringLiteral("ja"), {}, {}});
        test::UiHarness ui;
        chooseLanguage(ui, QStringLiteral("ja"));
        QQuickItem *texts = ui.loadText(kShownTexts);
        QVERIFY2(texts, qPrintable(ui.warningText()));
        LanguageSwitch language;
        language.attach(&ui.context, &ui.engine);
        QCOMPARE(ui.find(QStringLiteral("plain"))->property("text").toString(), QStringLiteral("ヒント"));
        QCOMPARE(ui.find(QStringLiteral("language"))->property("text").toString(), QStringLiteral("ロシア語"));
    }

    // The shell's bindings that run before the switch completes show their
    // texts, not bare keys.
    void textsShownBeforeTheSwitchCompletes()
    {
        test::UiHarness ui;
        chooseLanguage(ui, QStringLiteral("zh_CN"));
        // As at start-up: the stored language is loaded before the shell.
        Messages::load(*parseLanguageSetting(QStringLiteral("zh_CN")));
        QVERIFY2(ui.loadShell(), qPrintable(ui.warningText()));
        QTRY_VERIFY(ui.find("rail_dashboard") && ui.find("rail_profiles"));
        // Each destination shows its icon's glyph and its label.
        QCOMPARE(textsIn(ui.find("rail_dashboard")).last(), QStringLiteral("仪表盘"));
        QCOMPARE(textsIn(ui.find("rail_profiles")).last(), QStringLiteral("配置"));
    }

    void shownTextsFollowTheSwitch()
    {
        test::UiHarness ui;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&ui.context, &ui.engine);
        QQuickItem *texts = ui.loadText(kShownTexts);
        QVERIFY2(texts, qPrintable(ui.warningText()));
        const auto shown = [&](const char *name) { return ui.find(QString::fromLatin1(name))->property("text").toString(); };
        QCOMPARE(language.language(), QStringLiteral("en"));
        QCOMPARE(shown("plain"), QStringLiteral("tip"));
        QCOMPARE(shown("count"), QStringLiteral("5 minutes ago"));
        QCOMPARE(shown("args"), QStringLiteral("About details"));

        chooseLanguage(ui, QStringLiteral("ru"));
        QCOMPARE(language.language(), QStringLiteral("ru"));
        QCOMPARE(shown("plain"), QStringLiteral("подсказка"));
        QCOMPARE(shown("count"), QStringLiteral("5 минут назад"));
        QCOMPARE(shown("args"), QStringLiteral("Детали О программе"));
        QCOMPARE(shown("language"), QStringLiteral("Русский"));

        chooseLanguage(ui, QStringLiteral("zh_CN"));
        QCOMPARE(shown("plain"), QStringLiteral("提示"));
        QCOMPARE(shown("count"), QStringLiteral("5 分钟前"));
        QCOMPARE(shown("args"), QStringLiteral("关于详情"));

        // "Default": the system's languages decide again.
        chooseLanguage(ui, std::nullopt);
        QCOMPARE(language.language(), QStringLiteral("en"));
        QCOMPARE(shown("plain"), QStringLiteral("tip"));
        QCOMPARE(shown("language"), QStringLiteral("Russian"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // A profile card's "updated ... ago" changes with the language at once,
    // not at the card's next minute.
    void profileCardTimeFollowsTheSwitch()
    {
        test::UiHarness ui;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&ui.context, &ui.engine);
        QQuickItem *card = ui.loadText(
            "import QtQuick\nimport Quorvel.Pages.Profiles\n"
            "ProfileCard { width: 300; viewModel: QtObject { property string currentId: \"\"; function select(id) {} }\n"
            "  profileId: \"1\"; label: \"one\"; lastUpdate: new Date(Date.now() - 34 * 60000) }");
        QVERIFY2(card, qPrintable(ui.warningText()));
        const auto shown = [&] {
            return test::UiHarness::findIn(card, QStringLiteral("lastUpdateLabel"))->property("text").toString();
        };
        QCOMPARE(shown(), QStringLiteral("34 minutes ago"));
        chooseLanguage(ui, QStringLiteral("ru"));
        QCOMPARE(shown(), QStringLiteral("34 минуты назад"));
        chooseLanguage(ui, QStringLiteral("ja"));
        QCOMPARE(shown(), QStringLiteral("34分前"));
    }

    // Japanese leads with the JP face of Noto Sans CJK (its own glyph forms
    // of the shared Han characters), Chinese with the SC face, every other
    // language with Roboto; texts already shown change face with the
    // language, faces of icons and code stay as they are.
    void textFaceFollowsTheLanguage()
    {
        test::UiHarness ui;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&ui.context, &ui.engine);
        QQuickItem *texts = ui.loadText("import QtQuick\n"
                                        "import QtQuick.Controls\n"
                                        "Column {\n"
                                        "    Text { objectName: \"plain\"; text: qsTrId(\"tip\"); font.pixelSize: 17 }\n"
                                        "    Label { objectName: \"label\"; text: qsTrId(\"tip\") }\n"
                                        "    Text { objectName: \"icon\"; text: \"add\"; font.family: \"Material Icons\" }\n"
                                        "}\n");
        QVERIFY2(texts, qPrintable(ui.warningText()));
        const auto face = [&](const char *name) {
            return ui.find(QString::fromLatin1(name))->property("font").value<QFont>().families().value(0);
        };
        const QString sc = QStringLiteral("Noto Sans CJK SC");
        const QString jp = QStringLiteral("Noto Sans CJK JP");
        const QString latin = QStringLiteral("Roboto");
        QCOMPARE(face("plain"), latin);
        QCOMPARE(face("label"), latin);
        // The program's window: its controls take the style's face unless
        // the window hands the interface's down.
        QQmlComponent windowComponent(&ui.engine);
        windowComponent.setData("import QtQuick\nimport QtQuick.Controls\n"
                                "ApplicationWindow { Button { objectName: \"button\"; text: \"x\" } }\n",
                                QUrl(QStringLiteral("qrc:/test/Window.qml")));
        std::unique_ptr<QObject> appWindow(windowComponent.create());
        QVERIFY2(appWindow, qPrintable(windowComponent.errorString()));
        auto *button = appWindow->findChild<QObject *>(QStringLiteral("button"));
        QVERIFY(button);
        const QFont styled = button->property("font").value<QFont>();
        chooseLanguage(ui, QStringLiteral("zh_CN"));
        QCOMPARE(button->property("font").value<QFont>().families().value(0), sc);
        QCOMPARE(button->property("font").value<QFont>().pixelSize(), styled.pixelSize());
        QCOMPARE(button->property("font").value<QFont>().capitalization(), styled.capitalization());

        chooseLanguage(ui, QStringLiteral("ja"));
        QCOMPARE(button->property("font").value<QFont>().families().value(0), jp);
        QCOMPARE(face("plain"), jp);
        QCOMPARE(face("label"), jp);
        QCOMPARE(face("icon"), QStringLiteral("Material Icons"));
        QCOMPARE(ui.find("plain")->property("font").value<QFont>().pixelSize(), 17);
        // Made after the switch: in the new face from the start.
        QVERIFY(ui.loadText("import QtQuick\nText { objectName: \"late\"; text: \"x\" }\n"));
        QCOMPARE(face("late"), jp);

        for (const auto &[other, leading] : {std::pair{"zh_CN", sc}, std::pair{"ru", latin}, std::pair{"ja", jp}}) {
            chooseLanguage(ui, QString::fromLatin1(other));
            QCOMPARE(face("plain"), leading);
            QCOMPARE(face("label"), leading);
            QCOMPARE(face("late"), leading);
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The shell's texts take a face by the characters they hold: Latin and
    // Cyrillic Roboto's (the apostrophe too, not the CJK face's full-width
    // one), Han and kana the CJK face of the language, which in a Japanese
    // or Chinese interface draws its Latin letters as well. Every glyph is
    // found in the face that draws it.
    void shellTextsTakeTheFaceOfTheirCharacters_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("face");
        const QString latin = QStringLiteral("Roboto");
        const QString sc = QStringLiteral("Noto Sans CJK SC");
        const QString jp = QStringLiteral("Noto Sans CJK JP");
        QTest::newRow("en, Latin") << "en" << QStringLiteral("Quorvel’s service") << latin;
        QTest::newRow("en, Han") << "en" << QStringLiteral("配置") << sc;
        QTest::newRow("ru, Cyrillic") << "ru" << QStringLiteral("Настройки") << latin;
        QTest::newRow("zh_CN, Han") << "zh_CN" << QStringLiteral("配置") << sc;
        QTest::newRow("zh_CN, Latin") << "zh_CN" << QStringLiteral("Quorvel") << sc;
        QTest::newRow("ja, Han") << "ja" << QStringLiteral("設定") << jp;
        QTest::newRow("ja, kana") << "ja" << QStringLiteral("ヒント") << jp;
    }

    void shellTextsTakeTheFaceOfTheirCharacters()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QString, face);
        test::UiHarness ui;
        chooseLanguage(ui, language);
        Messages::load(*parseLanguageSetting(language));
        QVERIFY2(ui.loadShell(), qPrintable(ui.warningText()));
        QTRY_VERIFY(ui.find("rail_profiles"));
        QQuickItem *label = lastTextItem(ui.find("rail_profiles"));
        QVERIFY(label);
        QTextLayout layout(text, label->property("font").value<QFont>());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        for (const QGlyphRun &run : runs) {
            QCOMPARE(run.rawFont().familyName(), face);
            QVERIFY(!run.glyphIndexes().contains(0));
        }
    }

    // The shell's root carries the switch: a stored Japanese setting is the
    // interface's language once the shell is loaded, whatever the system's.
    void theShellFollowsTheSetting()
    {
        test::UiHarness ui;
        chooseLanguage(ui, QStringLiteral("ja"));
        QVERIFY2(ui.loadShell(), qPrintable(ui.warningText()));
        auto *language = ui.find<LanguageSwitch>(QStringLiteral("languageSwitch"));
        QVERIFY(language);
        QCOMPARE(language->language(), QStringLiteral("ja"));
        QCOMPARE(Messages::text(QStringLiteral("tip")), QStringLiteral("ヒント"));
    }
};

QV_TEST_MAIN(TestLanguageSwitch)
#include "tst_language_switch.moc"
