// The tools page and the settings views it opens: the "More" entries, the
// language choice (stored once, the page's texts re-rendered), the developer
// entry, and the network and application switches writing one field each.
#include "qml_harness.h"

#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "model/messages.h"
#include "ui/controls/language_switch.h"
#include "ui/pages/settings_app/settings_models.h"
#include "ui/pages/tools/tools_view_model.h"
#include "ui/shell/dialog_presenter.h"

#include <QFont>
#include <QPointer>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>

#include "test_main.h"

using namespace qv;

namespace {

void clickItem(QQuickWindow &window, QQuickItem *item)
{
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

} // namespace

class TestToolsPage : public QObject {
    Q_OBJECT
    // Tools → Advanced configuration → Network → Bypass domain: the list
    // editor, once shown; null when a step is not reached.
    static QQuickItem *openBypassEditor(test::UiHarness &ui)
    {
        for (const char *name : {"advancedConfigItem", "advancedEntry_vpn_key", "bypassDomainItem"}) {
            QQuickItem *item = nullptr;
            if (!QTest::qWaitFor([&] { return (item = ui.find(QLatin1String(name))) && item->isVisible(); }))
                return nullptr;
            // Rows below the window's end are reached through their click.
            QMetaObject::invokeMethod(item, "clicked");
        }
        QQuickItem *editor = nullptr;
        return QTest::qWaitFor([&] { return (editor = ui.find("listInputPage")) && editor->isVisible(); }) ? editor : nullptr;
    }

private slots:
    void init() { Messages::unload(); }
    void cleanup() { Messages::unload(); }

    void languageChoice()
    {
        test::UiHarness ui;
        ToolsViewModel tools;
        tools.attach(&ui.context);
        QCOMPARE(tools.languages(), (QStringList{QString(), QStringLiteral("en"), QStringLiteral("ja"),
                                                 QStringLiteral("ru"), QStringLiteral("zh_CN")}));
        QCOMPARE(tools.languageLabel(QString()), QStringLiteral("Default"));
        QCOMPARE(tools.languageLabel(QStringLiteral("zh_CN")), QStringLiteral("Simplified Chinese"));

        int writes = 0;
        auto sub = ui.container.listen(state::appSettingProvider, [&](const auto &) { ++writes; });
        tools.setLocale(QStringLiteral("ja"));
        tools.setLocale(QStringLiteral("ja"));
        QCOMPARE(writes, 1);
        QCOMPARE(ui.container.read(state::appSettingProvider).locale, std::optional<QString>(QStringLiteral("ja")));
        tools.setLocale(QString());
        QCOMPARE(ui.container.read(state::appSettingProvider).locale, std::nullopt);
        tools.setLocale(QStringLiteral("pt_BR")); // not offered: nothing
        QCOMPARE(writes, 2);
    }

    // The page over the shell's language switch: choosing Japanese re-renders
    // the page's texts; the developer entry follows its flag.
    void pageFollowsTheLanguage()
    {
        test::UiHarness ui;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&ui.context, &ui.engine);
        QQuickItem *page = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Tools/ToolsPage.qml")));
        QVERIFY2(page, qPrintable(ui.warningText()));
        page->setSize(QSizeF(800, 700));
        QQuickItem *item = ui.find(QStringLiteral("languageItem"));
        QVERIFY(item);
        QCOMPARE(item->property("title").toString(), QStringLiteral("Language"));
        QCOMPARE(item->property("subtitle").toString(), QStringLiteral("Default"));
        QVERIFY(!ui.find(QStringLiteral("developerItem"))->isVisible());

        QMetaObject::invokeMethod(item, "chosen", Q_ARG(QVariant, QStringLiteral("ja")));
        QCOMPARE(ui.container.read(state::appSettingProvider).locale, std::optional<QString>(QStringLiteral("ja")));
        QCOMPARE(item->property("title").toString(), QStringLiteral("言語"));
        QCOMPARE(item->property("subtitle").toString(), QStringLiteral("日本語"));

        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.developerMode = true;
        ui.container.set(state::appSettingProvider, app);
        QTRY_VERIFY(ui.find(QStringLiteral("developerItem"))->isVisible());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Tools → Disclaimer, through the program's own dialog: only Exit quits.
    // Escape or a press beside the question closes it and changes nothing;
    // Agree only closes it.
    void disclaimerQuitsOnlyOnExit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("quits");
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("press beside") << "beside" << false;
        QTest::newRow("Agree") << "messageDialogConfirm" << false;
        QTest::newRow("Exit") << "messageDialogCancel" << true;
    }
    void disclaimerQuitsOnlyOnExit()
    {
        QFETCH(QString, how);
        QFETCH(bool, quits);
        test::UiHarness ui;
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.disclaimerAccepted = true;
        ui.container.set(state::appSettingProvider, app);
        QVERIFY2(ui.showToolsAt(1000), qPrintable(ui.warningText()));
        ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        QSignalSpy exits(&ui.context, &UiContext::exitRequested);

        QQuickItem *entry = ui.find("disclaimerItem");
        QVERIFY(entry);
        // The row may lie below the fold: tapped, not clicked.
        QVERIFY(QMetaObject::invokeMethod(entry, "tapped"));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = ui.find<QObject>("messageDialog")) && dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Disclaimer"));
        QPointer<QObject> shown(dialog);
        if (how == QLatin1String("escape"))
            QTest::keyClick(&ui.window, Qt::Key_Escape);
        else if (how == QLatin1String("beside")) {
            // Once shown: before that a press beside it is not meant for it.
            QTRY_VERIFY(dialog->property("entered").toBool());
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, QPoint(20, 650));
        }
        else
            clickItem(ui.window, ui.find(how));
        // Gone once its answer has reached the page's view model.
        QTRY_VERIFY(!shown);
        QCOMPARE(exits.size(), quits ? 1 : 0);
        QVERIFY(ui.container.read(state::appSettingProvider).disclaimerAccepted);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Tools → Language from the keyboard alone: Tab reaches the row, which
    // shows its focus; Return opens the choice, no row marked; Tab reaches
    // the first row, then Up, Down and Tab move the focus, the focused row
    // alone marked; Return, keypad Enter or Space choose it.
    // `moves`: D Down, U Up, T Tab, then the key that chooses.
    void keyboardChoosesTheLanguage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("moves");
        QTest::addColumn<int>("choose");
        QTest::addColumn<QString>("locale");
        QTest::newRow("Tab, Down, Return") << "" << "TD" << int(Qt::Key_Return) << "en";
        QTest::newRow("Tab, Down twice, Space") << "" << "TDD" << int(Qt::Key_Space) << "ja";
        QTest::newRow("Tab five times, Enter") << "" << "TTTTT" << int(Qt::Key_Enter) << "zh_CN";
        QTest::newRow("Tab, Down past the end, Up, Return") << "" << "TDDDDDDU" << int(Qt::Key_Return) << "ru";
        QTest::newRow("Tab, Up at the start, Space") << "" << "TU" << int(Qt::Key_Space) << "";
        // The first Tab lands on the language in use, not at the top.
        QTest::newRow("English: Tab, Down, Return") << "en" << "TD" << int(Qt::Key_Return) << "ja";
        QTest::newRow("English: Tab, Up twice, Space") << "en" << "TUU" << int(Qt::Key_Space) << "";
        QTest::newRow("English: Tab, Return") << "en" << "T" << int(Qt::Key_Return) << "en";
    }
    void keyboardChoosesTheLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(QString, moves);
        QFETCH(int, choose);
        QFETCH(QString, locale);
        test::UiHarness ui;
        if (!stored.isEmpty()) {
            AppSettingProps app = ui.container.read(state::appSettingProvider);
            app.locale = stored;
            ui.container.set(state::appSettingProvider, app);
        }
        QVERIFY2(ui.showToolsAt(1000), qPrintable(ui.warningText()));
        ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        const auto layerAlpha = [](QQuickItem *item, const char *layer) {
            auto *found = item ? qobject_cast<QQuickItem *>(test::UiHarness::findIn(item, QLatin1String(layer))) : nullptr;
            const char *colour = qstrcmp(layer, "listItemLayer") == 0 ? "fillColor" : "color";
            return found ? found->property(colour).value<QColor>().alpha() : -1;
        };

        QQuickItem *entry = ui.find("languageItem");
        QVERIFY(entry);
        for (int tabs = 0; tabs < 40 && ui.window.activeFocusItem() != entry; ++tabs)
            QTest::keyClick(&ui.window, Qt::Key_Tab);
        QCOMPARE(ui.window.activeFocusItem(), entry);
        QCOMPARE(layerAlpha(entry, "listItemLayer"), 26);
        QCOMPARE(layerAlpha(ui.find("disclaimerItem"), "listItemLayer"), 0);
        QTest::keyClick(&ui.window, Qt::Key_Return);

        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = ui.find<QObject>("optionsDialog")) && dialog->property("opened").toBool());
        const int count = 5;
        const auto row = [&ui](int index) { return ui.find(QStringLiteral("optionsDialogRow%1").arg(index)); };
        for (int index = 0; index < count; ++index)
            QCOMPARE(layerAlpha(row(index), "optionsDialogLayer"), 0);
        const QStringList order{"", "en", "ja", "ru", "zh_CN"};
        int at = -1; // the first Tab reaches the current row
        for (const QChar key : moves) {
            QTest::keyClick(&ui.window, key == u'U' ? Qt::Key_Up : key == u'D' ? Qt::Key_Down : Qt::Key_Tab);
            at = at < 0 ? int(order.indexOf(stored)) : std::clamp(at + (key == u'U' ? -1 : 1), 0, count - 1);
            QCOMPARE(ui.window.activeFocusItem(), row(at));
            for (int index = 0; index < count; ++index)
                QCOMPARE(layerAlpha(row(index), "optionsDialogLayer"), index == at ? 26 : 0);
        }
        QPointer<QObject> shown(dialog);
        QTest::keyClick(&ui.window, Qt::Key(choose), choose == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_VERIFY(!shown || !shown->property("opened").toBool());
        QCOMPARE(ui.container.read(state::appSettingProvider).locale,
                 locale.isEmpty() ? std::nullopt : std::optional<QString>(locale));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The hotkey recorder, opened in the shell, takes every key while it is
    // open: Ctrl+Q is recorded instead of quitting, Escape is recorded as
    // ESCAPE instead of closing it, Ctrl+W instead of hiding the window.
    // Its own Cancel closes it and stores nothing; then the keys are the
    // window's again.
    void hotkeyRecorderTakesEveryKey()
    {
        test::UiHarness ui;
        QVERIFY2(ui.showToolsAt(1000), qPrintable(ui.warningText()));
        ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        QSignalSpy exits(&ui.context, &UiContext::exitRequested);

        QQuickItem *entry = ui.find("hotkeyItem");
        QVERIFY(entry);
        QVERIFY(QMetaObject::invokeMethod(entry, "tapped"));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = ui.find("hotkey_start")) && row->isVisible());
        QVERIFY(QMetaObject::invokeMethod(row, "tapped"));
        QObject *recorder = nullptr;
        QTRY_VERIFY((recorder = ui.find<QObject>("hotkeyRecorder")) && recorder->property("opened").toBool());
        QPointer<QObject> shown(recorder);
        auto *vm = recorder->property("vm").value<QObject *>();
        QVERIFY(vm);
        const auto caps = [vm] { return vm->property("recordedCaps").toStringList(); };
        QTRY_VERIFY(ui.find("hotkeyCatcher")->hasActiveFocus());

        struct Press {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QStringList recorded;
        };
        for (const Press &press : {Press{Qt::Key_Q, Qt::ControlModifier, {"CTRL", "+", "Q"}},
                                   Press{Qt::Key_Escape, {}, {"ESCAPE"}},
                                   Press{Qt::Key_W, Qt::ControlModifier, {"CTRL", "+", "W"}}}) {
            QTest::keyClick(&ui.window, press.key, press.modifiers);
            QTRY_COMPARE(caps(), press.recorded);
            QVERIFY(shown && shown->property("opened").toBool());
            QCOMPARE(exits.size(), 0);
            QVERIFY(ui.window.isVisible());
        }

        clickItem(ui.window, ui.find("hotkeyCancel"));
        QTRY_VERIFY(!shown || !shown->property("visible").toBool());
        QVERIFY(ui.container.read(state::hotKeyActionsProvider).empty());
        QTest::keyClick(&ui.window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(exits.size(), 1);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The bypass list edited on its page: an entry the system proxy could
    // not take (a leading "-", a blank) is refused in the entry dialog with
    // the catalogue's text, the dialog stays, and the rest of the edit is
    // stored when the page is left, with an entry an older build stored
    // that would be refused today. Each entry is typed as the dialog opens,
    // with no click into its field first.
    void bypassEntryRefusedInItsDialog()
    {
        test::UiHarness ui;
        NetworkProps network = ui.container.read(state::networkSettingProvider);
        network.bypassDomain = {QStringLiteral("localhost"), QStringLiteral("-legacy")};
        ui.container.set(state::networkSettingProvider, network);
        QVERIFY2(ui.showToolsAt(1000), qPrintable(ui.warningText()));
        ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));

        QQuickItem *editor = openBypassEditor(ui);
        QVERIFY(editor);
        // The sheet takes presses once it has slid in, as the user sees it.
        QObject *sheet = nullptr;
        for (QQuickItem *up = editor; up && !sheet; up = up->parentItem())
            if (QByteArray(up->metaObject()->className()).startsWith("QQuickPopupItem"))
                sheet = up->parent();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        const auto add = [&](const QString &text) -> QObject * {
            // Add, through the button in the sheet's bar.
            clickItem(ui.window, ui.find("editorAddOrSelectAll"));
            QObject *dialog = nullptr;
            if (!QTest::qWaitFor([&] {
                    dialog = ui.find<QObject>("entryFormDialog");
                    return dialog && dialog->property("opened").toBool();
                }))
                return nullptr;
            // Typed at once: the dialog opens with the keyboard in its field.
            if (!QTest::qWaitFor([&] {
                    QQuickItem *focused = ui.window.activeFocusItem();
                    return focused && focused->inherits("QQuickTextInput")
                           && focused->parentItem() == ui.find("entryValueField");
                }))
                return nullptr;
            for (const char c : text.toLatin1())
                QTest::keyClick(&ui.window, c);
            if (dialog->property("valueField").value<QObject *>()->property("text").toString() != text)
                return nullptr;
            clickItem(ui.window, ui.find("entryFormConfirm"));
            return dialog;
        };
        QObject *dialog = add(QStringLiteral("good.example"));
        QVERIFY(dialog);
        QPointer<QObject> goodDialog(dialog);
        QTRY_VERIFY(!goodDialog);

        struct Bad {
            QString text;
            QString error;
        };
        for (const Bad &bad : {Bad{QStringLiteral("-exclude"), Messages::text("bypassEntryDash")},
                               Bad{QStringLiteral("a b.example"), Messages::text("bypassEntryBlanks")}}) {
            QPointer<QObject> refused(add(bad.text));
            QVERIFY(refused);
            QObject *field = refused->property("valueField").value<QObject *>();
            QTRY_COMPARE(field->property("error").toString(), bad.error);
            QVERIFY(refused->property("opened").toBool());
            QCOMPARE(editor->property("rows").value<QObject *>()->property("count").toInt(), 3);
            QTest::keyClick(&ui.window, Qt::Key_Escape);
            QTRY_VERIFY(!refused);
        }

        // Leaving the page stores the list with the good entry.
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_COMPARE(ui.container.read(state::networkSettingProvider).bypassDomain,
                     (std::vector<QString>{QStringLiteral("localhost"), QStringLiteral("-legacy"),
                                           QStringLiteral("good.example")}));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The bypass list's editor in the side sheet of the start window (680
    // wide), in every language: its title is read whole beside the close
    // mark and Add, on one line where one line holds it, else on two
    // smaller ones inside the bar (the Russian "Домены в обход прокси"
    // was cut after its second word).
    void bypassEditorTitleWhole_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ja", "ru", "zh_CN"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void bypassEditorTitleWhole()
    {
        QFETCH(QString, language);
        const auto unload = qScopeGuard([] { Messages::unload(); });
        test::UiHarness ui;
        LanguageSwitch languages;
        languages.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        languages.attach(&ui.context, &ui.engine);
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.locale = language;
        ui.container.set(state::appSettingProvider, app);
        QVERIFY2(ui.showToolsAt(680), qPrintable(ui.warningText()));
        QQuickItem *editor = openBypassEditor(ui);
        QVERIFY(editor);
        QVERIFY(ui.find<QObject>("sideSheet"));
        auto *title = qobject_cast<QQuickItem *>(test::UiHarness::findIn(editor, QStringLiteral("scaffoldTitle")));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), Messages::text("bypassDomain"));
        QTRY_VERIFY(title->width() > 0 && editor->width() > 0 && editor->width() <= 360);
        QTRY_VERIFY2(!title->property("truncated").toBool(),
                     qPrintable(QStringLiteral("%1 in %2").arg(title->property("text").toString()).arg(title->width())));
        QCOMPARE(title->property("lineCount").toInt(), title->property("wraps").toBool() ? 2 : 1);
        const QQuickItem *bar = title->parentItem();
        const double top = title->mapToItem(bar, QPointF(0, 0)).y();
        QVERIFY(top >= 0 && top + title->property("contentHeight").toDouble() <= bar->height() + 0.5);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    void networkItems()
    {
        test::UiHarness ui;
        NetworkSettingsModel a, b;
        a.attach(&ui.context);
        b.attach(&ui.context);
        const Tun before = ui.container.read(state::patchClashConfigProvider).tun;
        a.setTunEnable(!before.enable);
        QCOMPARE(b.tunEnable(), !before.enable); // the same switch elsewhere follows
        Tun after = ui.container.read(state::patchClashConfigProvider).tun;
        after.enable = before.enable;
        QCOMPARE(after, before);

        int writes = 0;
        auto sub = ui.container.listen(state::patchClashConfigProvider, [&](const auto &) { ++writes; });
        a.setTunStack(a.tunStack()); // the stack already set: nothing stored
        QCOMPARE(writes, 0);
        a.setTunStack(QStringLiteral("gvisor"));
        QCOMPARE(ui.container.read(state::patchClashConfigProvider).tun.stack, TunStack::gvisor);

        QVERIFY(a.setBypassDomain({QStringLiteral("localhost"), QStringLiteral("*.lan")}));
        QCOMPARE(b.bypassDomain(), (QStringList{QStringLiteral("localhost"), QStringLiteral("*.lan")}));
        QVERIFY(!a.setBypassDomain({QStringLiteral("-bad")}));
        QCOMPARE(b.bypassDomain().size(), 2);
    }

    void applicationSwitches()
    {
        test::UiHarness ui;
        AppSettingsModel model;
        model.attach(&ui.context);
        QCOMPARE(model.keys().size(), 9);
        QSignalSpy changed(&model, &AppSettingsModel::valueChanged);
        for (const QString &key : model.keys()) {
            const AppSettingProps before = ui.container.read(state::appSettingProvider);
            const bool value = model.value(key);
            model.setValue(key, !value);
            model.setValue(key, value);
            model.setValue(key, !value);
            QCOMPARE(model.value(key), !value);
            // Only this row hears of it, and no other field moved.
            QCOMPARE(changed.size(), 3);
            QCOMPARE(changed.at(0).at(0).toString(), key);
            changed.clear();
            model.setValue(key, value);
            changed.clear();
            QCOMPARE(ui.container.read(state::appSettingProvider), before);
        }
        QCOMPARE(model.subtitleKey(QStringLiteral("tabAnimation")), QStringLiteral("tabAnimationDesc"));
    }

    // Every settings view of the tools page opens beside the page in a side
    // sheet in a wide window (360 wide, 480 for the TUN service page) and in
    // a sheet holding the page in a compact one; either way its bar title
    // has the one size of every page's bar title, its leading button (a
    // close mark in the side sheet, a back arrow on the page) leaves it, and
    // the tools page's own stack never grows.
    void settingsViewsOpenInSheets_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("back");
        QTest::addColumn<int>("sheetWidth");
        struct View {
            const char *file, *view, *back;
            int sheetWidth;
        };
        const QList<View> views = {
            {"Settings/ThemeView", "themeView", "scaffoldBack", 360},
            {"Settings/CoreSettingsView", "coreSettingsView", "scaffoldBack", 360},
            {"Settings/AdvancedConfigView", "advancedConfigView", "scaffoldBack", 360},
            {"Settings/HotkeyView", "hotkeyView", "scaffoldBack", 360},
            {"Settings/TunServiceView", "tunServiceView", "scaffoldBack", 480},
            {"Settings/AboutView", "aboutView", "scaffoldBack", 360},
            {"Settings/DeveloperView", "developerView", "scaffoldBack", 360},
            {"Backup/BackupPage", "backupPage", "scaffoldBack", 360},
            {"SettingsApp/ApplicationSettingsPage", "applicationSettingsPage", "sheetLeading", 360},
        };
        for (int width : {1000, 500}) {
            for (const View &v : views)
                QTest::addRow("%s %s", v.view, width > 600 ? "wide" : "compact")
                    << width << QString::fromLatin1(v.file) << QString::fromLatin1(v.view)
                    << QString::fromLatin1(v.back) << v.sheetWidth;
        }
    }
    void settingsViewsOpenInSheets()
    {
        QFETCH(int, width);
        QFETCH(QString, file);
        QFETCH(QString, view);
        QFETCH(QString, back);
        QFETCH(int, sheetWidth);
        test::UiHarness ui;
        QVERIFY2(ui.showToolsAt(width), qPrintable(ui.warningText()));
        QObject *stack = ui.find<QObject>("page_tools");
        QVERIFY(stack);

        const QUrl url(QStringLiteral("qrc:/Quorvel/Pages/%1.qml").arg(file));
        // As the page's entry opens it: the TUN entry gives its width.
        QVERIFY(QMetaObject::invokeMethod(ui.find("toolsPage"), "openView", Q_ARG(QVariant, url.toString()),
                                          Q_ARG(QVariant, sheetWidth == 360 ? QVariant() : QVariant(sheetWidth))));
        QTRY_VERIFY(ui.find(view));
        QPointer<QQuickItem> shown = ui.find(view);
        QCOMPARE(stack->property("depth").toInt(), 1);
        QTRY_VERIFY(shown->isVisible() && shown->height() > 600);
        if (width > 600) {
            QObject *sheet = ui.find<QObject>("sideSheet");
            QVERIFY(sheet);
            QCOMPARE(sheet->property("maxWidth").toDouble(), double(sheetWidth));
            QTRY_COMPARE(shown->mapToScene(QPointF(shown->width(), 0)).x(), double(width));
            QCOMPARE(shown->width(), double(sheetWidth));
        } else {
            QTRY_COMPARE(shown->mapToScene(QPointF(0, 0)).y(), 0.0);
            QCOMPARE(shown->width(), double(width));
        }
        auto *title = qobject_cast<QQuickItem *>(test::UiHarness::findIn(shown, QStringLiteral("scaffoldTitle")));
        if (!title)
            title = qobject_cast<QQuickItem *>(test::UiHarness::findIn(shown, QStringLiteral("sheetTitle")));
        QVERIFY(title && title->isVisible());
        QObject *theme = ui.engine.singletonInstance<QObject *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QVERIFY(theme);
        // A title too long for one line takes two of the next size down; a
        // side sheet's keeps the page bar's size on one line.
        if (width > 600)
            QVERIFY(!title->property("wraps").toBool());
        const char *size = title->property("wraps").toBool() ? "titleMedium" : "titleLarge";
        QCOMPARE(title->property("font").value<QFont>().pixelSize(), qRound(theme->property(size).toDouble()));
        auto *button = qobject_cast<QQuickItem *>(test::UiHarness::findIn(shown, back));
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible() && button->width() > 0);
        // A side sheet closes, a page goes back: the same mark on every view.
        auto *mark = button->property("contentItem").value<QQuickItem *>();
        QVERIFY(mark);
        QCOMPARE(mark->property("name").toString(), width > 600 ? QStringLiteral("close") : QStringLiteral("arrow_back"));
        if (width > 600) {
            // On the close button's line.
            QCOMPARE(title->property("lineCount").toInt(), 1);
            QTRY_VERIFY(std::abs(title->mapToScene(QPointF(0, title->height() / 2)).y()
                                 - button->mapToScene(QPointF(0, button->height() / 2)).y()) < 2);
        }
        QTRY_VERIFY(button->mapToScene(QPointF(0, 0)).y() >= 0
                    && button->mapToScene(QPointF(0, button->height())).y() <= 700);
        QTRY_COMPARE(shown->mapToScene(QPointF(0, 0)).y(), 0.0);
        if (view == u"aboutView") {
            // Its paragraph in line with the section headers' texts.
            auto *description = qobject_cast<QQuickItem *>(test::UiHarness::findIn(shown, QStringLiteral("aboutDescription")));
            auto *contributors = qobject_cast<QQuickItem *>(test::UiHarness::findIn(shown, QStringLiteral("contributors")));
            QVERIFY(description && contributors);
            QTRY_COMPARE(description->mapToScene(QPointF(0, 0)).x(), contributors->mapToScene(QPointF(0, 0)).x());
        }
        clickItem(ui.window, button);
        QTRY_VERIFY(!shown || !shown->isVisible());
        QCOMPARE(stack->property("depth").toInt(), 1);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Every entry of the "More" section opens its own page: in a sheet that
    // holds the page in a compact window, in a side sheet at most 400 wide
    // beside the rail. The page shown stays Tools; nothing falls back to the
    // first destination.
    void moreItemsOpenTheirPage_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("view");
        const QList<std::array<const char *, 2>> compact = {
            {"requests", "requestsPage"}, {"connections", "connectionsPage"},
            {"resources", "resourcesView"}, {"logs", "logsPage"}};
        for (const auto &[label, view] : compact)
            QTest::addRow("%s compact", label) << 500 << QString::fromLatin1(label) << QString::fromLatin1(view);
        QTest::addRow("resources wide") << 1000 << QStringLiteral("resources") << QStringLiteral("resourcesView");
    }
    void moreItemsOpenTheirPage()
    {
        QFETCH(int, width);
        QFETCH(QString, label);
        QFETCH(QString, view);
        test::UiHarness ui;
        AppSettingProps app = ui.container.read(state::appSettingProvider);
        app.openLogs = true;
        ui.container.set(state::appSettingProvider, app);
        QVERIFY2(ui.showToolsAt(width), qPrintable(ui.warningText()));

        QTRY_VERIFY(ui.find("more_" + label) && ui.find("more_" + label)->isVisible());
        QQuickItem *entry = ui.find("more_" + label);
        // The page has slid into place.
        QTRY_COMPARE(ui.find<QObject>("page_tools")->property("slideOffset").toDouble(), 0.0);
        QTRY_VERIFY(entry->mapToScene(QPointF(entry->width() / 2, 0)).x() < width);
        // Clicked once the entry stands still: on a loaded machine the list
        // can still be moving into place when the slide has ended.
        const auto standsStill = [entry] {
            const QPointF before = entry->mapToScene(QPointF(0, 0));
            QTest::qWait(50);
            return entry->mapToScene(QPointF(0, 0)) == before;
        };
        QTRY_VERIFY(standsStill());
        clickItem(ui.window, entry);
        QTRY_VERIFY(ui.find(view) && ui.find(view)->isVisible());
        QQuickItem *shown = ui.find(view);
        QCOMPARE(ui.container.read(state::currentPageLabelProvider), PageLabel::tools);
        if (width > 600) {
            QObject *sheet = ui.find<QObject>("sideSheet");
            QVERIFY(sheet);
            QCOMPARE(sheet->property("maxWidth").toDouble(), 400.0);
            QTRY_COMPARE(shown->mapToScene(QPointF(shown->width(), 0)).x(), double(width));
            // The page fills the sheet's width: a page asks for no width of
            // its own, so a sheet as wide as it asks would show only the
            // blurred page behind it.
            QCOMPARE(shown->width(), 400.0);
        } else {
            QTRY_COMPARE(shown->mapToScene(QPointF(0, 0)).y(), 0.0);
            QCOMPARE(shown->width(), double(width));
        }
        // Its content is on the screen: the title whole, and the body as
        // wide as the page below the bar.
        auto *title = qobject_cast<QQuickItem *>(test::UiHarness::findIn(shown, QStringLiteral("scaffoldTitle")));
        QVERIFY(title && title->isVisible());
        const QRectF titleRect = title->mapRectToScene(QRectF(0, 0, title->width(), title->height()));
        QVERIFY2(QRectF(0, 0, width, 700).contains(titleRect), qPrintable(QString::number(titleRect.width())));
        QVERIFY(title->width() >= title->property("implicitWidth").toDouble() - 0.5);
        auto *body = shown->property("contentItem").value<QQuickItem *>();
        QVERIFY(body && body->isVisible());
        QCOMPARE(body->width(), shown->width());
        QVERIFY(body->height() > 300);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    void settingsViewsLoad()
    {
        test::UiHarness ui;
        for (const char *file : {"NetworkSettingsPage.qml", "ApplicationSettingsPage.qml"}) {
            QQuickItem *view = ui.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/SettingsApp/") + QLatin1String(file)));
            QVERIFY2(view, qPrintable(ui.warningText()));
            delete view;
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }
};

QV_TEST_MAIN(TestToolsPage)
#include "tst_tools_page.moc"
