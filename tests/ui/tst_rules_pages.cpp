// The rule editors over a real container and database: the list's
// selection and deletes, the rule page's working copy, checks and awaited
// save (a failed write keeps the page open), the override page's mode,
// script and quick fill banner, and every rules view loading cleanly.
#include "qml_harness.h"
#include "scoped_language.h"

#include "app/state/app_state_providers.h"
#include "app/actions/rules_action.h"
#include "app/state/db_providers.h"
#include "model/enum_traits.h"
#include "model/messages.h"
#include "net/profile_download.h"
#include "storage/app_paths.h"
#include "model/l10n/msg.h"
#include "storage/daos.h"
#include "ui/controls/theme_model.h"
#include "ui/pages/groups/group_editor_model.h"
#include "ui/pages/profiles/code_editor_model.h"
#include "ui/pages/profiles/scripts_view_model.h"
#include "ui/pages/rules/override_view_model.h"
#include "ui/pages/rules/rule_form_model.h"
#include "ui/pages/rules/rule_list_model.h"
#include "ui/pages/rules/rule_texts.h"
#include "ui/shell/overlay_model.h"
#include "model/timer_source.h"

#include "coro_test.h"
#include "fake_file_picker.h"
#include "file_bytes.h"
#include "refused_folder.h"
#include "worker_hold.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTest>

#include <tuple>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

// Answers every question with `answer` and records the messages.
class ScriptedDialogs : public DialogPresenter {
public:
    std::optional<bool> answer = true;
    QStringList messages;
    QStringList tips;
    void showTipMessage(const QString &text) override { tips << text; }
    QCoro::Task<std::optional<bool>> showMessageDialog(QString, QString message, bool) override
    {
        messages << message;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString current) override { co_return current; }
};

// Two ids in the same millisecond of the time-based scheme: they differ
// only in bits a JavaScript number (a double) drops, so as numbers they are
// one id.
std::pair<qint64, qint64> neighbouringIds()
{
    const qint64 base = newTimeBasedId() & ~qint64(0xFFF);
    return {base + 1, base + 2};
}

QStringList lineRows(const RuleListModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.data(model.index(i), RuleListModel::LineRole).toString();
    return out;
}

} // namespace

class TestRulesPages : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<UiHarness> m_ui;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<state::DbProviders> m_p;
    std::shared_ptr<ScriptedDialogs> m_dialogs;

    void putProfile(qint64 id)
    {
        Profile p;
        p.id = id;
        p.label = QStringLiteral("P%1").arg(id);
        runTask(m_db->profiles().put(p));
        QTRY_VERIFY(findById(m_ui->container.read(state::profilesProvider), id).has_value());
    }

    // Profile 1 stored and the tools page shown, `width` wide, in `language`.
    bool showToolsIn(const QString &language, int width)
    {
        AppSettingProps app = m_ui->container.read(state::appSettingProvider);
        app.locale = language;
        m_ui->container.set(state::appSettingProvider, app);
        putProfile(1);
        return m_ui->showToolsAt(width);
    }

    // An item whose show() opens profile 1's override page as the profile
    // menu opens it: an adaptive sheet at most 400 wide.
    QQuickItem *loadOverrideOpener()
    {
        return m_ui->loadText(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n  id: opener; width: 400; height: 400\n"
            "  Component { id: page; Loader { source: \"qrc:/Quorvel/Pages/Rules/OverridePage.qml\";"
            " onLoaded: item.profileId = 1 } }\n"
            "  function show() { Sheets.showAdaptiveSheet(opener, page, { \"maxWidth\": 400 }, null) }\n}");
    }

    // The scripts page in the window, `width` wide; none when it did not load.
    QQuickItem *showScripts(double width)
    {
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/ScriptsView.qml")));
        if (!view)
            return nullptr;
        view->setSize(QSizeF(width, 600));
        m_ui->window.show();
        return QTest::qWaitForWindowExposed(&m_ui->window) ? view : nullptr;
    }

    // Runs `statement` on the test's database over a connection of its own
    // (as another program would).
    bool execBeside(const QString &statement)
    {
        QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("side"));
        side.setDatabaseName(
            m_dir.filePath(QStringLiteral("%1.sqlite").arg(QString::fromLatin1(QTest::currentTestFunction()))));
        const bool ran = side.open() && QSqlQuery(side).exec(statement);
        side.close();
        side = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("side"));
        return ran;
    }

    void putScript(qint64 id, const QString &label)
    {
        Script script;
        script.id = id;
        script.label = label;
        script.lastUpdateTime = QDateTime::currentDateTimeUtc();
        runTask(m_db->scripts().put(script));
    }

    // A new rule's page of profile 1, in a window on the screen.
    QQuickItem *showRulePage()
    {
        putProfile(1);
        QQuickItem *page = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/RuleEditPage.qml")),
                                      {{"profileId", 1}});
        if (!page)
            return nullptr;
        page->setSize(QSizeF(500, 700));
        m_ui->window.show();
        return QTest::qWaitForWindowExposed(&m_ui->window) ? page : nullptr;
    }

private slots:
    void init()
    {
        m_ui = std::make_unique<UiHarness>();
        m_dialogs = std::make_shared<ScriptedDialogs>();
        m_ui->global.setDialogs(m_dialogs);
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1.sqlite").arg(QString::fromLatin1(QTest::currentTestFunction()))));
        m_p = std::make_unique<state::DbProviders>(m_ui->container, *m_db);
        m_ui->container.setService<state::DbProviders>(m_p.get());
    }
    void cleanup()
    {
        m_ui->container.setService<state::DbProviders>(nullptr);
        m_p.reset();
        m_db.reset();
        m_ui.reset();
    }

    // Every side sheet's bar alike, in English and in Russian, beside the
    // rail and in a wide window: the close button or back arrow at the
    // sheet's edge and the title's text after it, as a page bar's, at the
    // page bar's size on one line where the bar has room for it, else
    // smaller; a title one line cannot hold even at the smaller size
    // ("Домены в обход прокси" beside Add) takes two lines at that size.
    // Never cut.
    void sideSheetTitlesMatch_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        // What opens the sheet (a tools view, or the profile's override),
        // then the rows tapped inside it, and the view whose bar is measured.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("view");
        const QList<std::pair<QStringList, const char *>> views = {
            {{"CoreSettingsView"}, "coreSettingsView"},
            {{"TunServiceView"}, "tunServiceView"},
            {{"AdvancedConfigView", "advancedEntry_vpn_key"}, "networkSettingsPage"},
            {{"AdvancedConfigView", "advancedEntry_vpn_key", "bypassDomainItem"}, "listInputPage"},
            {{"AdvancedConfigView", "advancedEntry_library_books"}, "addedRulesView"},
            {{"AdvancedConfigView", "advancedEntry_rocket"}, "scriptsView"},
            {{"override"}, "overridePage"},
        };
        // The sheet is as wide beside the rail as in a wide window; the
        // wide window's bar reaches its top-right corner, where the "PRE"
        // ribbon takes room, and Russian has the longest titles.
        for (const auto &[language, width] : {std::pair{"en", 680}, std::pair{"ru", 680}, std::pair{"ru", 1280}})
            for (const auto &[steps, view] : views)
                QTest::addRow("%s %d %s", language, width, view)
                    << QString::fromLatin1(language) << width << steps << QString::fromLatin1(view);
    }
    void sideSheetTitlesMatch()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(QStringList, steps);
        QFETCH(QString, view);
        const auto english = qScopeGuard([] { Messages::load(LocaleParts{QStringLiteral("en"), {}, {}}); });
        QVERIFY2(showToolsIn(language, width), qPrintable(m_ui->warningText()));
        m_ui->window.resize(width, 580);
        QTRY_COMPARE(m_ui->container.read(state::viewSizeProvider).height, 580.0);
        auto *theme = m_ui->engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QVERIFY(theme);

        if (steps.first() == u"override") {
            QQuickItem *opener = loadOverrideOpener();
            QVERIFY2(opener, qPrintable(m_ui->warningText()));
            QVERIFY(QMetaObject::invokeMethod(opener, "show"));
        } else {
            QVERIFY(QMetaObject::invokeMethod(
                m_ui->find("toolsPage"), "openView",
                Q_ARG(QVariant, QStringLiteral("qrc:/Quorvel/Pages/Settings/%1.qml").arg(steps.first())),
                Q_ARG(QVariant, steps.first() == u"TunServiceView" ? QVariant(480) : QVariant())));
        }
        for (const QString &row : steps.mid(1)) {
            QQuickItem *item = nullptr;
            QTRY_VERIFY2((item = m_ui->find(row)) && item->isVisible(), qPrintable(row));
            QVERIFY(QMetaObject::invokeMethod(item, "clicked"));
        }
        QQuickItem *shown = nullptr;
        QTRY_VERIFY((shown = m_ui->find(view)) && shown->isVisible() && shown->width() > 0);
        QQuickItem *popup = shown;
        while (popup && !popup->inherits("QQuickPopupItem"))
            popup = popup->parentItem();
        QVERIFY(popup && popup->parent()->objectName() == u"sideSheet");
        QTRY_VERIFY(popup->parent()->property("opened").toBool());
        // A pushed view at rest in the sheet.
        QTRY_COMPARE(shown->mapToScene(QPointF(0, 0)).x(), popup->mapToScene(QPointF(0, 0)).x());

        QQuickItem *title = nullptr;
        QQuickItem *leading = nullptr;
        for (const auto &[t, l] : {std::pair{"scaffoldTitle", "scaffoldBack"}, std::pair{"sheetTitle", "sheetLeading"}}) {
            if (!title) {
                title = qobject_cast<QQuickItem *>(UiHarness::findIn(shown, QLatin1String(t)));
                leading = qobject_cast<QQuickItem *>(UiHarness::findIn(shown, QLatin1String(l)));
            }
        }
        QVERIFY(title && leading && title->isVisible() && leading->isVisible());
        const double left = popup->mapToScene(QPointF(0, 0)).x();
        QTRY_COMPARE(leading->mapToScene(QPointF(0, 0)).x() - left, 0.0);
        QTRY_COMPARE(title->mapToScene(QPointF(title->property("leftPadding").toDouble(), 0)).x() - left,
                     leading->width() + 4);
        const bool wraps = title->property("wraps").toBool();
        QCOMPARE(title->property("font").value<QFont>().pixelSize(),
                 qRound(wraps ? theme->titleMedium() : theme->titleLarge()));
        QCOMPARE(title->property("lineCount").toInt(), wraps ? 2 : 1);
        QTRY_VERIFY(std::abs(title->mapToScene(QPointF(0, title->height() / 2)).y()
                             - leading->mapToScene(QPointF(0, leading->height() / 2)).y()) < 2);
        const double room = title->width() - title->property("leftPadding").toDouble()
                            - title->property("rightPadding").toDouble();
        if (wraps) {
            // Two lines only where one at the smaller size does not fit.
            QFont smaller = title->property("font").value<QFont>();
            smaller.setPixelSize(qRound(theme->titleMedium()));
            QVERIFY(QFontMetricsF(smaller).horizontalAdvance(title->property("text").toString()) > room);
        }
        QVERIFY2(!title->property("truncated").toBool(),
                 qPrintable(QStringLiteral("%1 in %2").arg(title->property("text").toString()).arg(room)));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // A title with items right beside it (the added rules' import button)
    // takes its one line at the page bar's size when the bar has room for
    // it, in every language: it never keeps the smaller wrapped size once
    // it had it.
    void titleBesideItsButtonKeepsOneLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }
    void titleBesideItsButtonKeepsOneLine()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/AddedRulesView.qml")));
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(800, 580));
        m_ui->window.show();
        QQuickItem *title = m_ui->find("scaffoldTitle");
        QQuickItem *import = m_ui->find("importRulesButton");
        QVERIFY(title && import);
        auto *theme = m_ui->engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QTRY_COMPARE(title->property("font").value<QFont>().pixelSize(), qRound(theme->titleLarge()));
        QCOMPARE(title->property("lineCount").toInt(), 1);
        QVERIFY(!title->property("truncated").toBool());
        QCOMPARE(title->property("text").toString(), qtTrId("addedRules"));
        QTRY_VERIFY(qAbs(import->mapToItem(view, QPointF(0, 0)).x() - title->mapToItem(view, QPointF(title->width(), 0)).x()) < 1);
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    void typeTable()
    {
        const auto &types = ruleTypeEntries();
        QCOMPARE(int(types.size()), 33);
        int flagged = 0;
        int offered = 0;
        for (const auto &t : types) {
            flagged += t.flags;
            offered += t.dialog;
            QVERIFY2(Messages::text(t.descKey) != t.descKey, qPrintable(t.descKey));
        }
        QCOMPARE(flagged, 7);
        QCOMPARE(offered, 30);
        QCOMPARE(ruleTypeEntries().at(int(RuleAction::MATCH)).dialog, false);
    }

    // A rule's type reads as the core spells it on the rule page's type row,
    // its type picker and the rule dialog's type button; the list's row
    // names it as the enumeration does.
    void typeShownAsTheCoreSpellsIt_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("rowName");
        const std::tuple<RuleAction, const char *, const char *, const char *> rows[] = {
            {RuleAction::DOMAIN, "DOMAIN", "DOMAIN,a.com,DIRECT", "DOMAIN"},
            {RuleAction::DOMAIN_SUFFIX, "DOMAIN-SUFFIX", "DOMAIN-SUFFIX,a.com,DIRECT", "DOMAIN_SUFFIX"},
            {RuleAction::IP_CIDR6, "IP-CIDR6", "IP-CIDR6,::1/128,DIRECT,no-resolve", "IP_CIDR6"},
            {RuleAction::SRC_IP_ASN, "SRC-IP-ASN", "SRC-IP-ASN,13335,DIRECT", "SRC_IP_ASN"},
            {RuleAction::PROCESS_NAME_REGEX, "PROCESS-NAME-REGEX", "PROCESS-NAME-REGEX,^curl$,REJECT",
             "PROCESS_NAME_REGEX"},
            {RuleAction::RULE_SET, "RULE-SET", "RULE-SET,ads,REJECT", "RULE_SET"},
            {RuleAction::SUB_RULE, "SUB-RULE", "SUB-RULE,(NETWORK,tcp),sub", "SUB_RULE"},
            {RuleAction::MATCH, "MATCH", "MATCH,DIRECT", "MATCH"},
        };
        for (const auto &[type, shown, line, rowName] : rows)
            QTest::addRow("%s", shown) << int(type) << QString::fromLatin1(shown) << QString::fromLatin1(line)
                                       << QString::fromLatin1(rowName);
    }
    void typeShownAsTheCoreSpellsIt()
    {
        QFETCH(int, type);
        QFETCH(QString, shown);
        QFETCH(QString, line);
        QFETCH(QString, rowName);
        QCOMPARE(ruleTypeText(RuleAction(type)), shown);
        QCOMPARE(ruleTypeEntries().at(size_t(type)).value, shown);

        putProfile(1);
        state::GlobalRules global(*m_p);
        RuleListModel list;
        list.setKind(QStringLiteral("global"));
        list.attach(&m_ui->context);
        global.put(parseRuleLine(line, 1));
        QTRY_COMPARE(list.count(), 1);
        QCOMPARE(list.data(list.index(0), RuleListModel::TypeNameRole).toString(), rowName);

        RuleFormModel form;
        form.attach(&m_ui->context);
        form.setProfileId(1);
        form.setInitial({});
        form.setType(type);
        QCOMPARE(form.typeName(), shown);
        const QVariantMap picked = form.typeEntries().at(type).toMap();
        QCOMPARE(picked.value("name").toString(), shown);
        const QVariantList offered = form.dialogTypes();
        const auto inDialog = std::find_if(offered.begin(), offered.end(),
                                           [type](const QVariant &t) { return t.toMap().value("type").toInt() == type; });
        if (inDialog != offered.end())
            QCOMPARE(inDialog->toMap().value("value").toString(), shown);
    }

    // Selection: toggling, select all (a second press clears), delete after
    // a confirmation only; rows change by row.
    void listSelectionAndDelete()
    {
        putProfile(1);
        state::GlobalRules global(*m_p);
        RuleListModel model;
        model.setKind(QStringLiteral("global"));
        model.attach(&m_ui->context);
        for (int i = 1; i <= 3; ++i)
            global.put(parseRuleLine(QStringLiteral("DOMAIN,r%1.com,DIRECT").arg(i), i));
        QTRY_COMPARE(model.count(), 3);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QCOMPARE(lineRows(model).first(), QString("DOMAIN,r3.com,DIRECT"));
        QVERIFY(!model.selectionMode());
        // A tap changes the one row it selects, and only its mark.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.toggle("2");
        QVERIFY(model.selectionMode());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].toModelIndex().row(), 1);
        QCOMPARE(changes[0][2].value<QList<int>>(), QList<int>{RuleListModel::SelectedRole});
        model.toggle("2");
        QVERIFY(!model.selectionMode());
        changes.clear();
        model.selectAll(); // one change for the run of rows, not one per row
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].toModelIndex().row(), 0);
        QCOMPARE(changes[0][1].toModelIndex().row(), 2);
        QCOMPARE(model.data(model.index(0), RuleListModel::SelectedRole).toBool(), true);
        model.selectAll();
        QVERIFY(!model.selectionMode());

        model.toggle("1");
        model.toggle("3");
        m_dialogs->answer = false;
        model.deleteSelected();
        QTRY_COMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(model.count(), 3);
        QVERIFY(model.selectionMode());
        m_dialogs->answer = true;
        model.deleteSelected();
        QTRY_COMPARE(model.count(), 1);
        QVERIFY(!model.selectionMode());
        QCOMPARE(lineRows(model), QStringList{"DOMAIN,r2.com,DIRECT"});
        QTRY_COMPARE(runTask(m_db->rules().globalRules().get()).size(), size_t(1));
        QCOMPARE(resets.size(), 0);

        // Targets other than DIRECT, REJECT and MATCH are marked here.
        global.put(parseRuleLine(QStringLiteral("DOMAIN,m.com,match"), 7));
        global.put(parseRuleLine(QStringLiteral("DOMAIN,g.com,Proxy"), 8));
        QTRY_COMPARE(model.count(), 3);
        QCOMPARE(model.data(model.index(0), RuleListModel::LookRole).toString(), QString("invalid"));
        QCOMPARE(model.data(model.index(1), RuleListModel::LookRole).toString(), QString("plain"));
        model.showWarning("8");
        QTRY_COMPARE(m_dialogs->messages.last(), Messages::format("invalidPolicy", {"Proxy"}));
    }

    // The custom list marks a target only when the profile has no such
    // group or proxy: opened on its own, with the groups stored after the
    // rules, the rule to an existing group ends up plain.
    void customTargetsFollowTheGroups()
    {
        putProfile(1);
        state::ProfileCustomRules(*m_p, 1).put(parseRuleLine(QStringLiteral("MATCH,Proxy"), 1));
        state::ProfileCustomRules(*m_p, 1).put(parseRuleLine(QStringLiteral("DOMAIN,a.com,Gone"), 2));
        RuleListModel model;
        model.setKind(QStringLiteral("custom"));
        model.setProfileId(1);
        model.attach(&m_ui->context);
        QTRY_COMPARE(model.count(), 2);
        const auto lookOf = [&model](const QString &target) {
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.data(model.index(i), RuleListModel::TargetRole).toString() == target)
                    return model.data(model.index(i), RuleListModel::LookRole).toString();
            return QString();
        };
        QTRY_COMPARE(lookOf("Proxy"), QString("invalid"));
        ProxyGroup group;
        group.id = 5;
        group.name = QStringLiteral("Proxy");
        QVERIFY(state::ProxyGroups(*m_p, 1).put(group));
        QTRY_COMPARE(lookOf("Proxy"), QString("plain"));
        QCOMPARE(lookOf("Gone"), QString("invalid"));
    }

    // The rule page: a new rule, type switches keeping fields, the flags
    // written, the checks, and success only after the write.
    void rulePageWorkingCopy()
    {
        putProfile(1);
        RuleFormModel form;
        form.attach(&m_ui->context);
        form.setProfileId(1);
        form.setInitial({});
        QVERIFY(form.isNew());
        QCOMPARE(form.typeName(), QString("DOMAIN"));
        QCOMPARE(form.rule().value("target").toString(), QString("DIRECT"));
        QVERIFY(!form.changed());

        QSignalSpy saved(&form, &RuleFormModel::saved);
        form.save();
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(saved.last().at(0).toBool(), false);
        QTRY_COMPARE(m_dialogs->messages, QStringList{Messages::text("contentNotEmpty")});

        form.setText(QStringLiteral("content"), QStringLiteral("10.0.0.0/8"));
        form.setType(int(RuleAction::RULE_SET));
        QCOMPARE(form.payloadRow(), QString("ruleSet"));
        QCOMPARE(form.rule().value("content").toString(), QString("10.0.0.0/8"));
        form.save();
        QTRY_COMPARE(m_dialogs->messages.last(), Messages::text("proxyProvidersNotEmpty"));
        form.setType(int(RuleAction::SUB_RULE));
        QCOMPARE(form.destinationRow(), QString("subRule"));
        form.setType(int(RuleAction::MATCH));
        QCOMPARE(form.payloadRow(), QString("none"));
        form.setType(int(RuleAction::IP_CIDR));
        QVERIFY(form.hasFlags());
        form.setFlag(QStringLiteral("noResolve"), true);
        QVERIFY(form.changed());
        QCOMPARE(form.rule().value("target").toString(), QString("DIRECT"));

        saved.clear();
        form.save();
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(saved.last().at(0).toBool(), true);
        QVERIFY(!form.changed());
        const auto stored = runTask(m_db->rules().customRules(1).get());
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored.front().toLine(), QString("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"));

        // A write the database refuses (no such profile) is reported and the
        // page stays.
        RuleFormModel orphan;
        orphan.attach(&m_ui->context);
        orphan.setProfileId(99);
        orphan.setText(QStringLiteral("content"), QStringLiteral("a.com"));
        QSignalSpy orphanSaved(&orphan, &RuleFormModel::saved);
        orphan.save();
        QTRY_COMPARE(orphanSaved.size(), 1);
        QCOMPARE(orphanSaved.last().at(0).toBool(), false);
        QVERIFY(orphan.changed());
    }

    // Leaving the rule page: the close button over a picker asks whether to
    // leave the window first; a changed rule asks whether to save it, and a
    // dismissed question keeps the page and its edit.
    void rulePageLeave_data()
    {
        QTest::addColumn<bool>("pickerOpen");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("stored");
        const QString exit = Messages::text("confirmExitWindow");
        const QString save = Messages::text("dataChangedSave");
        const std::optional<bool> yes = true, no = false, none = std::nullopt;
        QTest::newRow("unchanged") << false << false << yes << QStringList{} << true << 0;
        QTest::newRow("over a picker, stay") << true << false << no << QStringList{exit} << false << 0;
        QTest::newRow("over a picker, leave") << true << false << yes << QStringList{exit} << true << 0;
        QTest::newRow("changed, dismissed") << false << true << none << QStringList{save} << false << 0;
        QTest::newRow("changed, cancelled") << false << true << no << QStringList{save} << true << 0;
        QTest::newRow("changed, saved") << false << true << yes << QStringList{save} << true << 1;
        QTest::newRow("over a picker, changed, saved") << true << true << yes << QStringList{exit, save} << true << 1;
    }
    void rulePageLeave()
    {
        QFETCH(bool, pickerOpen);
        QFETCH(bool, edit);
        QFETCH(std::optional<bool>, answer);
        QFETCH(QStringList, asked);
        QFETCH(bool, closed);
        QFETCH(int, stored);
        putProfile(1);
        // The rows share one database: count what this row adds.
        const int before = int(runTask(m_db->rules().customRules(1).get()).size());
        RuleFormModel form;
        form.attach(&m_ui->context);
        form.setProfileId(1);
        form.setInitial({});
        if (edit)
            form.setText(QStringLiteral("content"), QStringLiteral("a.com"));
        m_dialogs->answer = answer;
        QSignalSpy closing(&form, &RuleFormModel::closeRequested);
        QSignalSpy saved(&form, &RuleFormModel::saved);
        form.requestLeave(pickerOpen);
        QTRY_COMPARE(m_dialogs->messages, asked);
        if (stored)
            QTRY_COMPARE(saved.size(), 1);
        QTRY_COMPARE(closing.size() + saved.size(), closed ? 1 : 0);
        QCOMPARE(int(runTask(m_db->rules().customRules(1).get()).size()) - before, stored);
        if (!closed)
            QCOMPARE(form.changed(), edit);
    }

    // The Delete row of a stored rule confirms first, then deletes; the page
    // is told (and closes) only once the rule is gone from the store: a
    // delete the database refuses keeps the rule and says so.
    void rulePageDeleteConfirms()
    {
        putProfile(1);
        state::ProfileCustomRules(*m_p, 1).put(parseRuleLine(QStringLiteral("DOMAIN,a.com,DIRECT"), 4));
        RuleListModel model;
        model.setKind(QStringLiteral("custom"));
        model.setProfileId(1);
        model.attach(&m_ui->context);
        QTRY_COMPARE(model.count(), 1);
        QSignalSpy deleted(&model, &RuleListModel::ruleDeleted);
        m_dialogs->answer = std::nullopt;
        model.deleteOne("4");
        QTRY_COMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages.first(), Messages::format("deleteTip", {Messages::text("rule")}));
        QCOMPARE(model.count(), 1);
        m_dialogs->answer = true;
        runTask(m_db->write<Done>({QStringLiteral("none")}, [](SqlConnection &c) {
            c.change(QStringLiteral("CREATE TRIGGER refuse_rule_delete BEFORE DELETE ON rules "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
            return Done{};
        }));
        model.deleteOne("4");
        QTRY_COMPARE(m_dialogs->tips, QStringList{msg::rulesNotDeleted()});
        QCOMPARE(deleted.size(), 0);
        QTRY_COMPARE(model.count(), 1);
        QCOMPARE(runTask(m_db->rules().customRules(1).get()).size(), size_t(1));

        runTask(m_db->write<Done>({QStringLiteral("none")}, [](SqlConnection &c) {
            c.change(QStringLiteral("DROP TRIGGER refuse_rule_delete"));
            return Done{};
        }));
        model.deleteOne("4");
        QTRY_COMPARE(deleted.size(), 1);
        QTRY_COMPARE(model.count(), 0);
        QVERIFY(runTask(m_db->rules().customRules(1).get()).empty());
    }

    void dialogResult()
    {
        RuleFormModel form;
        form.attach(&m_ui->context);
        QCOMPARE(form.dialogTypes().size(), 30);
        const QVariantMap errors = form.dialogErrors(QString(), QString());
        QCOMPARE(errors.value("content").toString(), Messages::format("emptyTip", {Messages::text("content")}));
        QVERIFY(form.dialogResult({}, 0, QString(), QStringLiteral("DIRECT"), false, false).isEmpty());
        const QVariantMap added =
            form.dialogResult({}, int(RuleAction::AND), QStringLiteral("((DOMAIN,a.com),(NETWORK,udp))"),
                              QStringLiteral(" Proxy "), true, false);
        const Rule rule = ruleFromMap(added).value();
        QVERIFY(rule.id > 0);
        QVERIFY(!rule.order);
        QCOMPARE(rule.ruleTarget, std::optional<QString>(" Proxy "));
        QCOMPARE(rule.toLine(), QString("AND,((DOMAIN,a.com),(NETWORK,udp)), Proxy "));
        Rule given = rule;
        given.order = QStringLiteral("a5");
        const Rule edited = ruleFromMap(form.dialogResult(ruleToMap(given), int(RuleAction::OR),
                                                          QStringLiteral("((DOMAIN,b.com),(DOMAIN,c.com))"),
                                                          QStringLiteral("DIRECT"), false, false)).value();
        QCOMPARE(edited.id, rule.id);
        QCOMPARE(edited.order, std::optional<QString>("a5"));
        QCOMPARE(parseRuleLine(edited.toLine()).content, edited.content);
    }

    void quickFillBanner_data()
    {
        QTest::addColumn<qint64>("groups");
        QTest::addColumn<qint64>("rules");
        QTest::addColumn<bool>("configGroups");
        QTest::addColumn<bool>("configRules");
        QTest::addColumn<bool>("shown");
        QTest::newRow("nothing stored, both in config") << qint64(0) << qint64(0) << true << true << true;
        QTest::newRow("groups stored, no rules") << qint64(2) << qint64(0) << true << true << true;
        QTest::newRow("empty config") << qint64(0) << qint64(0) << false << false << false;
        QTest::newRow("groups only, groups stored") << qint64(3) << qint64(0) << true << false << false;
        QTest::newRow("still loading") << qint64(-1) << qint64(-1) << true << true << false;
    }
    void quickFillBanner()
    {
        QFETCH(qint64, groups);
        QFETCH(qint64, rules);
        QFETCH(bool, configGroups);
        QFETCH(bool, configRules);
        QFETCH(bool, shown);
        QCOMPARE(quickFillOffered(groups, rules, configGroups, configRules), shown);
    }

    // Mode and script taps are stored on the profile; choosing the chosen
    // script again clears it.
    void overrideModeAndScript()
    {
        putProfile(1);
        OverrideViewModel vm;
        vm.attach(&m_ui->context);
        vm.setProfileId(1);
        QCOMPARE(vm.mode(), 0);
        vm.setMode(2);
        QTRY_COMPARE(vm.mode(), 2);
        QTRY_COMPARE(runTask(m_db->profiles().all().get()).front().overwriteType, OverwriteType::custom);
        vm.toggleScript("5");
        QTRY_COMPARE(vm.scriptId(), std::optional<qint64>(5));
        vm.toggleScript("5");
        QTRY_COMPARE(vm.scriptId(), std::optional<qint64>());
        QCOMPARE(vm.mode(), 2);
    }

    // A profile's own added rules through the override page as its opener
    // builds it (the profile handed over after the page exists), with the
    // rule dialog's result: added, edited and deleted in the database file.
    // Profile ids are time-based, far beyond 32 bits.
    void profileAddedRulesAddEditDelete()
    {
        const qint64 profileId = newTimeBasedId();
        putProfile(profileId);
        QQuickItem *page = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/OverridePage.qml")));
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        page->setSize(QSizeF(600, 600));
        page->setProperty("profileId", QString::number(profileId));
        QObject *added = m_ui->find(QStringLiteral("addedRulesPage"));
        QVERIFY(added);
        auto *list = added->findChild<RuleListModel *>();
        QVERIFY(list);
        QCOMPARE(list->profileId(), std::optional<qint64>(profileId));

        RuleFormModel dialog;
        const auto storedRules = [&] { return runTask(m_db->rules().addedRules(profileId).get()); };
        list->storeRule(dialog.dialogResult({}, int(RuleAction::DOMAIN), "a.example", "REJECT", false, false));
        QTRY_COMPARE(storedRules().size(), size_t(1));
        const qint64 ruleId = storedRules().front().id;
        QCOMPARE(storedRules().front().toLine(), QString("DOMAIN,a.example,REJECT"));
        QTRY_COMPARE(list->count(), 1);

        list->storeRule(
            dialog.dialogResult(list->rule(QString::number(ruleId)), int(RuleAction::DOMAIN_SUFFIX), "b.example", "DIRECT", false, false));
        QTRY_COMPARE(storedRules().front().toLine(), QString("DOMAIN-SUFFIX,b.example,DIRECT"));
        QCOMPARE(storedRules().size(), size_t(1));
        QCOMPARE(storedRules().front().id, ruleId);
        // Global rules stay apart from the profile's.
        QVERIFY(runTask(m_db->rules().globalRules().get()).empty());

        list->deleteOne(QString::number(ruleId));
        QTRY_VERIFY(storedRules().empty());
        QTRY_COMPARE(list->count(), 0);
        QCOMPARE(m_dialogs->messages, QStringList{Messages::format("deleteTip", {Messages::text("rule")})});
        QCOMPARE(m_dialogs->tips, QStringList());
        QCOMPARE(m_p->writesFailed(), quint64(0));
        delete page;
    }

    // Rules made in one batch have ids a JavaScript number cannot tell
    // apart. On each list page a tap on a row edits that row's rule, its
    // warning names its own target, and a selected row is the one deleted.
    void rulePagesActOnTheRowTapped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("deleteButton");
        QTest::newRow("global added rules") << "global" << "AddedRulesView" << "deleteGlobalRules";
        QTest::newRow("profile's added rules") << "added" << "OverridePage" << "deleteAddedRules";
        QTest::newRow("custom rules") << "custom" << "CustomRulesView" << "deleteRules";
    }
    void rulePagesActOnTheRowTapped()
    {
        QFETCH(QString, kind);
        QFETCH(QString, file);
        QFETCH(QString, deleteButton);
        const qint64 profileId = newTimeBasedId();
        putProfile(profileId);
        const auto [first, second] = neighbouringIds();
        QCOMPARE(double(first), double(second));
        const auto put = [&](const Rule &rule) {
            if (kind == u"global")
                state::GlobalRules(*m_p).put(rule);
            else if (kind == u"added")
                state::ProfileAddedRules(*m_p, profileId).put(rule);
            else
                state::ProfileCustomRules(*m_p, profileId).put(rule);
        };
        const auto stored = [&] {
            QStringList lines;
            const auto rules = runTask(kind == u"global"  ? m_db->rules().globalRules().get()
                                       : kind == u"added" ? m_db->rules().addedRules(profileId).get()
                                                          : m_db->rules().customRules(profileId).get());
            for (const Rule &rule : rules)
                lines << QStringLiteral("%1 %2").arg(rule.id).arg(rule.toLine());
            lines.sort();
            return lines;
        };
        const auto line = [](qint64 id, const char *rule) { return QStringLiteral("%1 %2").arg(id).arg(QLatin1String(rule)); };
        put(parseRuleLine(QStringLiteral("DOMAIN,first.example,GoneA"), first));
        put(parseRuleLine(QStringLiteral("DOMAIN,second.example,GoneB"), second));
        QTRY_COMPARE(stored().size(), 2);

        const QVariantMap properties =
            kind == u"global" ? QVariantMap{} : QVariantMap{{"profileId", QString::number(profileId)}};
        QQuickItem *page = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/%1.qml").arg(file)), properties);
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        page->setSize(QSizeF(600, 700));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        const auto row = [this](const char *detail) { return m_ui->findWith("ruleRow", "detail", QString::fromLatin1(detail)); };
        const auto click = [this](QQuickItem *item, double xFraction = 0.5) {
            QVERIFY(item);
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() * xFraction, item->height() / 2)).toPoint());
        };
        // A sheet's buttons are clicked once the sheet has come in.
        const auto settledInWindow = [this](QQuickItem *item) {
            const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            return item->isVisible() && QRectF(0, 0, m_ui->window.width(), m_ui->window.height()).contains(shown);
        };
        QTRY_VERIFY(row("first.example") && row("second.example"));

        // The warning button of the second row names the second rule's target.
        auto *warning = qobject_cast<QQuickItem *>(UiHarness::findIn(row("second.example"), "ruleWarning"));
        QVERIFY(warning);
        // As wide as its icon (a 48-pixel touch target took the rule type's room).
        QVERIFY2(warning->width() <= warning->property("implicitContentWidth").toDouble() + 8,
                 qPrintable(QString::number(warning->width())));
        click(warning);
        QTRY_COMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages.last(), Messages::format("invalidPolicy", {"GoneB"}));

        // A tap on the second row opens its rule, and the edit saved changes it.
        click(row("second.example"), 0.3);
        if (kind == u"custom") {
            QQuickItem *editPage = nullptr;
            QTRY_VERIFY((editPage = m_ui->find("ruleEditPage")) && editPage->isVisible());
            auto *form = editPage->findChild<RuleFormModel *>();
            QVERIFY(form);
            QCOMPARE(form->initial().value("content").toString(), QStringLiteral("second.example"));
            QVERIFY(!form->isNew());
            form->setText(QStringLiteral("content"), QStringLiteral("edited.example"));
            QTRY_VERIFY(settledInWindow(m_ui->find("saveRule")));
            click(m_ui->find("saveRule"));
        } else {
            QObject *dialog = nullptr;
            QTRY_VERIFY((dialog = m_ui->find<QObject>("ruleEditDialog")) && dialog->property("opened").toBool());
            QCOMPARE(dialog->property("title").toString(), qtTrId("editRule"));
            QQuickItem *content = m_ui->find("ruleContentField");
            QCOMPARE(content->property("text").toString(), QStringLiteral("second.example"));
            content->setProperty("text", QStringLiteral("edited.example"));
            click(m_ui->find("ruleDialogConfirm"));
        }
        QTRY_COMPARE(stored(), (QStringList{line(first, "DOMAIN,first.example,GoneA"),
                                            line(second, "DOMAIN,edited.example,GoneB")}));
        // Gone, its exit included: a closing sheet still takes the clicks.
        const auto editorShown = [this] {
            for (const char *name : {"ruleEditDialog", "sideSheet", "bottomSheet"})
                if (QObject *popup = m_ui->find<QObject>(QLatin1String(name)); popup && popup->property("visible").toBool())
                    return true;
            return false;
        };
        QTRY_VERIFY(!editorShown());

        // The first row's check selects that row alone; delete takes it alone.
        QTRY_VERIFY(row("edited.example"));
        click(qobject_cast<QQuickItem *>(UiHarness::findIn(row("first.example"), "ruleCheck")));
        QTRY_VERIFY(row("first.example")->property("selected").toBool());
        QVERIFY(!row("edited.example")->property("selected").toBool());
        // The button's own press: a sheet closing above the bar may still
        // take the pointer.
        QTRY_VERIFY(settledInWindow(m_ui->find(deleteButton)));
        QVERIFY(QMetaObject::invokeMethod(m_ui->find(deleteButton), "clicked"));
        QTRY_COMPARE(stored(), QStringList{line(second, "DOMAIN,edited.example,GoneB")});
        QCOMPARE(m_dialogs->messages.last(), Messages::format("deleteMultipTip", {Messages::text("rule")}));

        // The rule page's own delete row deletes the rule it shows.
        if (kind == u"custom") {
            put(parseRuleLine(QStringLiteral("DOMAIN,third.example,DIRECT"), first));
            QTRY_VERIFY(row("third.example"));
            click(row("edited.example"), 0.3);
            QQuickItem *deleteRow = nullptr;
            QTRY_VERIFY((deleteRow = m_ui->find("deleteRuleRow")) && deleteRow->isVisible());
            // Below the form's fold in a bottom sheet: the row's tap itself.
            QVERIFY(QMetaObject::invokeMethod(deleteRow, "tapped"));
            QTRY_COMPARE(stored(), QStringList{line(first, "DOMAIN,third.example,DIRECT")});
        }
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete page;
    }

    // The script mode's cards choose the script tapped, whose id differs
    // from its neighbour's only where a JavaScript number cannot see.
    void overrideScriptCardsChooseTheirScript()
    {
        const qint64 profileId = newTimeBasedId();
        putProfile(profileId);
        const auto [first, second] = neighbouringIds();
        putScript(first, QStringLiteral("first"));
        putScript(second, QStringLiteral("second"));
        QQuickItem *page = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/OverridePage.qml")),
                                      {{"profileId", QString::number(profileId)}});
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        page->setSize(QSizeF(600, 700));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        auto *vm = page->findChild<OverrideViewModel *>();
        QVERIFY(vm);
        vm->setMode(1);
        const auto scriptOf = [&] { return findById(m_ui->container.read(state::profilesProvider), profileId)->scriptId; };
        for (const qint64 id : {second, first}) {
            QQuickItem *card = nullptr;
            QTRY_VERIFY((card = m_ui->find(QStringLiteral("script_%1").arg(id))) && card->isVisible() && card->width() > 0);
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
            QTRY_COMPARE(scriptOf(), std::optional<qint64>(id));
        }
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete page;
    }

    // The scripts page selects, edits and deletes the script tapped, next
    // to one whose id a JavaScript number would take for it.
    void scriptsPageActsOnTheScriptTapped()
    {
        const auto [first, second] = neighbouringIds();
        putScript(first, QStringLiteral("first"));
        putScript(second, QStringLiteral("second"));
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Profiles/ScriptsView.qml")));
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(400, 600));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        const auto row = [this](const char *label) { return m_ui->findWith("scriptRow", "label", QString::fromLatin1(label)); };
        const auto click = [this](QQuickItem *item) {
            QVERIFY(item);
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        QTRY_VERIFY(row("first") && row("second"));
        click(row("second"));
        QTRY_VERIFY(row("second")->property("selected").toBool());
        QVERIFY(!row("first")->property("selected").toBool());

        QTRY_VERIFY(m_ui->find("editScript")->isVisible());
        click(m_ui->find("editScript"));
        QQuickItem *editor = nullptr;
        QTRY_VERIFY((editor = m_ui->find("codeEditorView")) && editor->isVisible());
        QCOMPARE(editor->property("title").toString(), QStringLiteral("second"));
        QCOMPARE(editor->property("scriptId").toString(), QString::number(second));
        QPointer<QQuickItem> shownEditor(editor);
        QVERIFY(QMetaObject::invokeMethod(editor, "back"));
        QTRY_VERIFY(!shownEditor || !shownEditor->isVisible());

        click(m_ui->find("deleteScript"));
        const auto storedLabels = [this] {
            QStringList labels;
            for (const Script &script : runTask(m_db->scripts().all().get()))
                labels << QStringLiteral("%1 %2").arg(script.id).arg(script.label);
            return labels;
        };
        QTRY_COMPARE(storedLabels(), QStringList{QStringLiteral("%1 first").arg(first)});
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    // A write the database refuses shows as an error on the page that asked
    // for it, and the list shows what is stored again.
    void failedWriteShowsAsError_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("profileId");
        QTest::addColumn<QString>("operation");
        // 99 is no stored profile: its links break the foreign key.
        QTest::newRow("added rule of a missing profile") << "added" << qint64(99) << "store";
        QTest::newRow("custom rule of a missing profile") << "custom" << qint64(99) << "store";
        QTest::newRow("added rule of a managed profile not stored") << "added" << qint64(-1) << "store";
        QTest::newRow("global rule off for a missing profile") << "switches" << qint64(99) << "switchOff";
    }
    void failedWriteShowsAsError()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, profileId);
        QFETCH(QString, operation);
        const Rule global = parseRuleLine(QStringLiteral("DOMAIN,g.example,DIRECT"), 5);
        runTask(m_db->rules().putRule(global));
        RuleListModel list;
        list.setKind(kind);
        list.setProfileId(profileId);
        list.attach(&m_ui->context);
        const int before = kind == QLatin1String("switches") ? 1 : 0;
        if (before)
            QTRY_COMPARE(list.count(), 1);

        if (operation == QLatin1String("store")) {
            RuleFormModel dialog;
            list.storeRule(dialog.dialogResult({}, int(RuleAction::DOMAIN), "lost.example", "REJECT", false, false));
        } else {
            list.setEnabled(QString::number(global.id), false);
        }
        // A rule's store is shown in the "Tip" dialog, naming the rule; a
        // switch's as a tip.
        const QStringList expected = operation == QLatin1String("store")
                                         ? QStringList{Messages::format("ruleNotSaved", {"DOMAIN,lost.example,REJECT"})}
                                         : QStringList{Messages::text("globalRuleSwitchNotSaved")};
        QTRY_COMPARE(operation == QLatin1String("store") ? m_dialogs->messages : m_dialogs->tips, expected);
        QCOMPARE(list.count(), before);
        if (kind == QLatin1String("switches"))
            QTRY_COMPARE(list.data(list.index(0), RuleListModel::EnabledRole).toBool(), true);
        QCOMPARE(runTask(m_db->rules().links().get()).size(), size_t(1));
        QCOMPARE(runTask(m_db->rules().all().get()).size(), size_t(1));
    }

    // A delete the database refuses puts the rows back as they were: the
    // group keeps its rounded ends, and no divider stands under its last
    // row, whichever row was deleted.
    void refusedDeleteKeepsTheGroupsEnds_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::newRow("first row") << 0;
        QTest::newRow("middle row") << 1;
        QTest::newRow("last row") << 2;
    }
    void refusedDeleteKeepsTheGroupsEnds()
    {
        QFETCH(int, deleted);
        putProfile(1);
        state::ProfileCustomRules custom(*m_p, 1);
        const QStringList lines{"MATCH,Select", "IP-CIDR,127.0.0.0/8,Select", "DOMAIN-SUFFIX,example.org,Select"};
        for (int i = 0; i < lines.size(); ++i)
            custom.put(parseRuleLine(lines[i], i + 1));
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/CustomRulesView.qml")),
                                      {{"profileId", "1"}});
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(400, 600));
        m_ui->window.resize(400, 600);
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        auto *rules = view->findChild<RuleListModel *>();
        QVERIFY(rules);
        QTRY_COMPARE(rules->count(), 3);
        // The rows on the screen, top to bottom, as drawn: their places in
        // the group and whether a divider stands under them.
        QQuickItem *list = m_ui->find("customRuleList");
        QVERIFY(list);
        const auto drawn = [&] {
            QList<QQuickItem *> rows;
            for (int i = 0; i < rules->count(); ++i) {
                QQuickItem *row = nullptr;
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, i));
                if (row)
                    rows << row;
            }
            QStringList out;
            // A divider: a line one pixel high drawn in the row.
            const std::function<bool(QQuickItem *)> divided = [&](QQuickItem *item) {
                for (QQuickItem *part : item->childItems())
                    if ((part->height() == 1 && part->isVisible() && part->inherits("QQuickRectangle")) || divided(part))
                        return true;
                return false;
            };
            for (QQuickItem *row : rows)
                for (QQuickItem *child : row->childItems())
                    if (child->property("position").isValid())
                        out << child->property("position").toString()
                                   + (divided(child) ? QStringLiteral("+divider") : QString());
            return out;
        };
        const QString whole = QStringLiteral("start+divider middle+divider end");
        QTRY_COMPARE(drawn().join(u' '), whole);

        const auto exec = [this](const QString &statement) {
            QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("side"));
            side.setDatabaseName(m_dir.filePath(QStringLiteral("refusedDeleteKeepsTheGroupsEnds.sqlite")));
            const bool ran = side.open() && QSqlQuery(side).exec(statement);
            side.close();
            side = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("side"));
            return ran;
        };
        QVERIFY(exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS refuse BEFORE DELETE ON profile_rule_mapping "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        rules->toggle(rules->data(rules->index(deleted), RuleListModel::IdRole).toString());
        m_dialogs->answer = true;
        rules->deleteSelected();
        // Gone from the list at once, back before the refusal is reported
        // (the question to confirm is the first message).
        QTRY_VERIFY(m_dialogs->messages.size() > 1 || !m_dialogs->tips.isEmpty());
        QCOMPARE(rules->count(), 3);
        // As the next frames draw it.
        for (int frame = 0; frame < 2; ++frame) {
            QSignalSpy swapped(&m_ui->window, &QQuickWindow::frameSwapped);
            m_ui->window.update();
            QVERIFY(swapped.wait());
        }
        QCOMPARE(drawn().join(u' '), whole);
        QCOMPARE(runTask(m_db->rules().customRules(1).get()).size(), size_t(3));
        QVERIFY(exec(QStringLiteral("DROP TRIGGER refuse")));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    // The override page's title is whole beside Preview in its 400 wide
    // side sheet in every language: the Russian "Переопределение" was cut
    // to "Переопредел…"; it takes a smaller size on its one line instead.
    void overrideTitleIsWhole_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ru", "ja", "zh_CN"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void overrideTitleIsWhole()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        putProfile(1);
        QQuickItem *opener = loadOverrideOpener();
        QVERIFY2(opener, qPrintable(m_ui->warningText()));
        m_ui->window.resize(1000, 700);
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        QVERIFY(QMetaObject::invokeMethod(opener, "show"));
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = m_ui->find("overridePage")));
        QQuickItem *title = nullptr;
        for (QQuickItem *found : m_ui->findAll(QStringLiteral("sheetTitle"), page))
            if (found->isVisible())
                title = found;
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), qtTrId("override"));
        QTRY_VERIFY(title->width() > 0);
        QTRY_VERIFY2(!title->property("truncated").toBool(),
                     qPrintable(QStringLiteral("%1 in %2").arg(title->property("text").toString()).arg(title->width())));
        QCOMPARE(title->property("lineCount").toInt(), 1);
    }

    // The custom rules list opened from the override page opens in a sheet
    // of its own, as high as the window: a 400 wide side sheet (wide) or a
    // bottom sheet (compact); its back arrow returns to the override page.
    // Preview asks for the profile's configuration while the profile is
    // there; once the profile has been deleted under the open page, the
    // button does nothing.
    void previewOfADeletedProfileDoesNothing()
    {
        putProfile(1);
        QQuickItem *opener = loadOverrideOpener();
        QVERIFY2(opener, qPrintable(m_ui->warningText()));
        m_ui->window.resize(1000, 700);
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        QVERIFY(QMetaObject::invokeMethod(opener, "show"));
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = m_ui->find("overridePage")));
        QSignalSpy previews(page, SIGNAL(previewRequested()));
        QQuickItem *preview = m_ui->find("overridePreview");
        QVERIFY(preview);
        QQuickItem *popupItem = page;
        while (popupItem && !popupItem->inherits("QQuickPopupItem"))
            popupItem = popupItem->parentItem();
        QVERIFY(popupItem && popupItem->parent());
        QTRY_VERIFY(popupItem->parent()->property("opened").toBool());
        const auto click = [this](QQuickItem *item) {
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        click(preview);
        QCOMPARE(previews.count(), 1);

        runTask(m_db->profiles().remove(1));
        QTRY_VERIFY(!findById(m_ui->container.read(state::profilesProvider), 1).has_value());
        click(preview);
        QCOMPARE(previews.count(), 1);
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    void customRulesFillTheirPage_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("side sheet") << 1000;
        QTest::newRow("bottom sheet") << 500;
    }
    void customRulesFillTheirPage()
    {
        QFETCH(int, width);
        putProfile(1);
        state::ProfileCustomRules(*m_p, 1).put(parseRuleLine(QStringLiteral("DOMAIN,a.com,DIRECT"), 1));
        m_ui->container.set(state::viewSizeProvider, ViewSize{double(width), 700});
        m_ui->window.resize(width, 700);
        QQuickItem *opener = loadOverrideOpener();
        QVERIFY2(opener, qPrintable(m_ui->warningText()));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        QVERIFY(QMetaObject::invokeMethod(opener, "show"));
        QTRY_VERIFY(m_ui->find("overridePage"));
        auto *vm = m_ui->find("overridePage")->findChild<OverrideViewModel *>();
        QVERIFY(vm);
        vm->setMode(2);
        QTRY_VERIFY(m_ui->find("customRulesRow") && m_ui->find("customRulesRow")->isVisible());
        // The row may lie below the fold of a compact sheet: tapped, not clicked.
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("customRulesRow"), "tapped"));
        QTRY_VERIFY(m_ui->find("customRulesView"));
        QPointer<QQuickItem> rules = m_ui->find("customRulesView");
        QTRY_COMPARE(rules->height(), 700.0);
        QTRY_COMPARE(rules->width(), width > 600 ? 400.0 : double(width));
        QVERIFY(rules->isVisible());
        QTRY_COMPARE(rules->findChild<RuleListModel *>()->count(), 1);
        // A rule row is one line of each body style high, and 12.
        {
            auto *theme = m_ui->engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
            QVERIFY(theme);
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = qobject_cast<QQuickItem *>(UiHarness::findIn(rules, QStringLiteral("ruleRow")))));
            QCOMPARE(row->height(), theme->bodyLargeHeight() + theme->bodyMediumHeight() + 12);
            // Its second line is the text colour at 60 %.
            auto *second = qobject_cast<QQuickItem *>(UiHarness::findIn(row, QStringLiteral("tileSubtitle")));
            QVERIFY(second);
            const QColor shown = second->property("color").value<QColor>();
            const QColor text = theme->property("onSurface").value<QColor>();
            QCOMPARE(shown.rgb() & 0xffffff, text.rgb() & 0xffffff);
            QCOMPARE(shown.alpha(), 153);
        }

        auto *back = qobject_cast<QQuickItem *>(UiHarness::findIn(rules, QStringLiteral("scaffoldBack")));
        QVERIFY(back && back->isVisible());
        // Input waits for the push or the sheet's rise to end.
        QTRY_COMPARE(rules->mapToScene(QPointF(0, 0)).y(), 0.0);
        QTRY_COMPARE(rules->mapToScene(QPointF(rules->width(), 0)).x(), double(width));
        QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                          back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
        QTRY_VERIFY(!rules || !rules->isVisible());
        QVERIFY(m_ui->find("overridePage")->isVisible());
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // A notice up while the custom rules are open in a sheet neither covers
    // a row nor moves one (a click aimed at a row must reach that row):
    // where the card cannot lie beside the sheet (680, and the compact 560
    // with its title strip) it lies over the sheet's top bar; wide, it keeps
    // beside the sheet. A notice with an action is as tall as its button and
    // its lines make it.
    void noticesCoverNoCustomRule_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("beside");
        QTest::newRow("compact 560") << 560 << false << false;
        QTest::newRow("side sheet 680") << 680 << false << false;
        QTest::newRow("side sheet 680, notice with an action") << 680 << true << false;
        QTest::newRow("wide 1000") << 1000 << false << true;
    }
    void noticesCoverNoCustomRule()
    {
        QFETCH(int, width);
        QFETCH(bool, withAction);
        QFETCH(bool, beside);
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        putProfile(1);
        state::ProfileCustomRules custom(*m_p, 1);
        const QStringList lines{"DOMAIN-SUFFIX,example.org,Gone", "IP-CIDR,127.0.0.0/8,DIRECT", "MATCH,Gone"};
        for (int i = 0; i < lines.size(); ++i)
            custom.put(parseRuleLine(lines[i], i + 1));
        QVERIFY2(m_ui->showToolsAt(width), qPrintable(m_ui->warningText()));
        QQuickItem *opener = loadOverrideOpener();
        QVERIFY2(opener, qPrintable(m_ui->warningText()));
        QVERIFY(QMetaObject::invokeMethod(opener, "show"));
        QTRY_VERIFY(m_ui->find("overridePage"));
        m_ui->find("overridePage")->findChild<OverrideViewModel *>()->setMode(2);
        QTRY_VERIFY(m_ui->find("customRulesRow") && m_ui->find("customRulesRow")->isVisible());
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("customRulesRow"), "tapped"));
        QQuickItem *rules = nullptr;
        QTRY_VERIFY((rules = m_ui->find("customRulesView")));
        // The sheet holding the list, risen.
        QQuickItem *popupItem = rules;
        while (popupItem && !popupItem->inherits("QQuickPopupItem"))
            popupItem = popupItem->parentItem();
        QVERIFY(popupItem && popupItem->parent());
        QObject *sheet = popupItem->parent();
        QCOMPARE(sheet->objectName(), width > 600 ? QStringLiteral("sideSheet") : QStringLiteral("bottomSheet"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTRY_COMPARE(rules->findChild<RuleListModel *>()->count(), 3);
        QQuickItem *list = m_ui->find("customRuleList");
        QVERIFY(list);
        const auto firstRowTop = [&] {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 0));
            return row ? row->mapToScene(QPointF(0, 0)).y() : -1.0;
        };
        // Below the bar and the list's margin, as without any notice.
        const double unmoved = rules->mapToScene(QPointF(0, 56 + 12)).y();
        QTRY_COMPARE(firstRowTop(), unmoved);

        auto *overlay = m_ui->window.contentItem()->findChild<MessageOverlay *>();
        QVERIFY(overlay);
        const QString text = msg::ruleTargetMissing(lines.first(), QStringLiteral("Gone"));
        if (withAction)
            overlay->enqueueMessage(text, MessageAction{QStringLiteral("Undo"), [] {}});
        else
            m_ui->context.showCommonMessage(text);
        QQuickItem *card = m_ui->find("overlayCard");
        QVERIFY(card);
        // The rows stay where they are while the card comes in.
        QSignalSpy swapped(&m_ui->window, &QQuickWindow::frameSwapped);
        while (!(card->isVisible() && card->opacity() == 1.0 && card->scale() == 1.0)) {
            m_ui->window.update();
            QVERIFY(swapped.wait());
            QCOMPARE(firstRowTop(), unmoved);
        }
        const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        const QRectF sheetRect = rules->mapRectToScene(QRectF(0, 0, rules->width(), rules->height()));
        QCOMPARE(cardRect.right() <= sheetRect.left(), beside);
        // Beside the sheet, or over its bar above the first row.
        if (!beside)
            QVERIFY2(cardRect.bottom() <= unmoved,
                     qPrintable(QStringLiteral("card ends at %1, the first row starts at %2").arg(cardRect.bottom()).arg(unmoved)));

        overlay->dismissMessage(overlay->currentId());
        while (card->isVisible()) {
            m_ui->window.update();
            QVERIFY(swapped.wait());
            QCOMPARE(firstRowTop(), unmoved);
        }
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The "Additional parameters" section comes and goes with the type: it
    // shows exactly for the types whose rules take the two flags.
    void additionalParametersFollowTheType()
    {
        QQuickItem *page = showRulePage();
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        auto *form = page->findChild<RuleFormModel *>();
        auto *section = qobject_cast<QQuickItem *>(UiHarness::findIn(page, QStringLiteral("additionalParameters")));
        QVERIFY(form && section);
        QVERIFY(!section->isVisible());
        for (const RuleAction type : {RuleAction::IP_CIDR, RuleAction::DOMAIN, RuleAction::GEOIP, RuleAction::MATCH}) {
            form->setType(int(type));
            QTRY_COMPARE(section->isVisible(), hasParams(type));
            if (hasParams(type))
                QTRY_VERIFY(section->height() > 0);
        }
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete page;
    }

    // A picker slides over the form, and the form back, in 300 ms each way.
    void pickerPageChangesTake300ms()
    {
        QQuickItem *page = showRulePage();
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        QObject *stack = UiHarness::findIn(page, QStringLiteral("ruleSheetStack"));
        QVERIFY(stack);
        auto *typeRow = qobject_cast<QQuickItem *>(UiHarness::findIn(page, QStringLiteral("ruleTypeRow")));
        QVERIFY(typeRow);
        // Timed from before the tap, so the change can only seem longer.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                          typeRow->mapToScene(QPointF(typeRow->width() / 2, typeRow->height() / 2)).toPoint());
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QVERIFY(stack->property("busy").toBool());
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
        // Back to the form the same way.
        clock.restart();
        QMetaObject::invokeMethod(page, "back");
        QCOMPARE(stack->property("depth").toInt(), 1);
        QVERIFY(stack->property("busy").toBool());
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete page;
    }

    // The type picker of a 400 wide rule page shows every type's whole
    // description: a long one takes further lines inside its row, in every
    // language.
    void typePickerDescriptionsAreWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Japanese") << QStringLiteral("ja");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }
    void typePickerDescriptionsAreWhole()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        QQuickItem *page = showRulePage();
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        page->setSize(QSizeF(400, 700));
        QObject *stack = UiHarness::findIn(page, QStringLiteral("ruleSheetStack"));
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("ruleTypeRow"), "tapped"));
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTRY_VERIFY(!stack->property("busy").toBool());
        const QList<QQuickItem *> descriptions = m_ui->findAll(QStringLiteral("tileSubtitle"), page);
        QCOMPARE(descriptions.size(), 33);
        int wrapped = 0;
        for (QQuickItem *text : descriptions) {
            const QString shown = text->property("text").toString();
            QVERIFY2(!text->property("truncated").toBool(), qPrintable(shown));
            QVERIFY2(text->property("contentWidth").toDouble() <= text->width() + 0.5, qPrintable(shown));
            // Inside its row.
            QQuickItem *row = text->parentItem();
            while (row && !row->property("subtitleWraps").isValid())
                row = row->parentItem();
            QVERIFY(row);
            const QRectF inRow = text->mapRectToItem(row, QRectF(0, 0, text->width(), text->height()));
            QVERIFY2(inRow.top() >= 0 && inRow.bottom() <= row->height(), qPrintable(shown));
            wrapped += text->property("lineCount").toInt() > 1 ? 1 : 0;
        }
        QVERIFY(wrapped > 0);
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete page;
    }

    // The import menu opens by its button and lies inside the sheet holding
    // the override page (the side sheet beside the rail and in a wide
    // window, the compact window's bottom sheet), in every language; open
    // while the window is narrowed, it moves with the sheet.
    void importMenuKeepsInsideItsSheet_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("narrowedTo");
        for (const char *language : {"en", "ru", "ja", "zh_CN"})
            for (const int width : {560, 680, 1000})
                QTest::addRow("%s %d", language, width) << QString::fromLatin1(language) << width << 0;
        QTest::newRow("en 1000 narrowed to 680") << QStringLiteral("en") << 1000 << 680;
        QTest::newRow("ja 1280 narrowed to 700") << QStringLiteral("ja") << 1280 << 700;
    }
    void importMenuKeepsInsideItsSheet()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(int, narrowedTo);
        const auto english = qScopeGuard([] { Messages::load(LocaleParts{QStringLiteral("en"), {}, {}}); });
        QVERIFY2(showToolsIn(language, width), qPrintable(m_ui->warningText()));
        QQuickItem *opener = loadOverrideOpener();
        QVERIFY2(opener, qPrintable(m_ui->warningText()));
        QVERIFY(QMetaObject::invokeMethod(opener, "show"));
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = m_ui->find("importRulesButton")) && button->isVisible());
        QQuickItem *sheet = button;
        while (sheet && !sheet->inherits("QQuickPopupItem"))
            sheet = sheet->parentItem();
        QVERIFY(sheet);
        QCOMPARE(sheet->parent()->objectName(), width > 600 ? QStringLiteral("sideSheet") : QStringLiteral("bottomSheet"));
        QTRY_VERIFY(sheet->parent()->property("opened").toBool());
        auto *menu = button->findChild<QObject *>(QStringLiteral("importRulesMenu"));
        QVERIFY(menu);
        QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QTRY_VERIFY(menu->property("opened").toBool());
        auto *menuItem = menu->property("background").value<QQuickItem *>()->parentItem();
        const auto faults = [&] {
            const QRectF shown = menuItem->mapRectToScene(QRectF(0, 0, menuItem->width(), menuItem->height()));
            const QRectF holder = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
            const QRectF window(0, 0, m_ui->window.width(), m_ui->window.height());
            return holder.adjusted(8, 8, -8, -8).contains(shown) && window.contains(holder)
                       ? QString()
                       : QStringLiteral("menu %1, sheet %2, window %3")
                             .arg(QDebug::toString(shown), QDebug::toString(holder), QDebug::toString(window));
        };
        QTRY_VERIFY2(faults().isEmpty(), qPrintable(faults()));
        // Beside its button: the button's row, the menu over or next to it.
        const QRectF at = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        const QRectF shown = menuItem->mapRectToScene(QRectF(0, 0, menuItem->width(), menuItem->height()));
        QVERIFY(shown.top() <= at.top() && shown.bottom() >= at.top());
        QVERIFY(shown.left() <= at.right() + 48);
        if (narrowedTo > 0) {
            m_ui->window.resize(narrowedTo, m_ui->window.height());
            QTRY_COMPARE(m_ui->container.read(state::viewSizeProvider).width, double(narrowedTo));
            QTRY_VERIFY2(faults().isEmpty(), qPrintable(faults()));
            QVERIFY(menu->property("opened").toBool());
        }
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The added rules' title row keeps its add button within the rows'
    // edge, 16 from the side, in every language at the widths a side sheet
    // takes (360 beside a 680 window, 400 in wider ones); the title stays
    // whole, on a second line where it must.
    void addedRulesButtonKeepsInside_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ru", "ja", "zh_CN"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void addedRulesButtonKeepsInside()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        putProfile(1);
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/OverridePage.qml")),
                                      {{"profileId", "1"}});
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        for (const double width : {360.0, 400.0}) {
            view->setSize(QSizeF(width, 580));
            QQuickItem *add = m_ui->find("addAddedRule");
            QVERIFY(add);
            const auto right = [&] { return add->mapRectToItem(view, QRectF(0, 0, add->width(), add->height())).right(); };
            QTRY_VERIFY2(right() <= width - 16 + 0.5, qPrintable(QStringLiteral("%1 at %2").arg(right()).arg(width)));
            QQuickItem *title = m_ui->find("addedRulesTitle");
            QVERIFY(title);
            QVERIFY(!title->property("truncated").toBool());
            QVERIFY(title->property("contentWidth").toDouble() <= title->width() + 0.5);
        }
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    // The rule dialog of an IP rule in a low window: the two flags are
    // cards holding their labels, side by side 8 apart, and the whole form
    // shows without scrolling; a tap on a card turns its flag over.
    void ruleDialogFlagsFit_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }
    void ruleDialogFlagsFit()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        putProfile(1);
        m_ui->window.resize(680, 580);
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/OverridePage.qml")),
                                      {{"profileId", "1"}});
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(680, 580));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("addAddedRule"), "clicked"));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = m_ui->find<QObject>("ruleEditDialog")) && dialog->property("opened").toBool());
        // Typing goes into the content as it opens.
        QQuickItem *content = m_ui->find("ruleContentField");
        QVERIFY(content && content->hasActiveFocus());
        dialog->setProperty("type", int(RuleAction::IP_CIDR));
        QQuickItem *source = m_ui->find("sourceIpCard");
        QQuickItem *noResolve = m_ui->find("noResolveCard");
        QTRY_VERIFY(source && noResolve && source->isVisible() && noResolve->isVisible());
        const auto rect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QCOMPARE(rect(source).top(), rect(noResolve).top());
        QCOMPARE(rect(noResolve).left() - rect(source).right(), 8.0);
        auto *scroller = dialog->property("contentItem").value<QQuickItem *>();
        QVERIFY(scroller);
        QTRY_VERIFY(!scroller->property("overflows").toBool());
        QVERIFY(rect(scroller).contains(rect(source)) && rect(scroller).contains(rect(noResolve)));
        QTest::mouseClick(&m_ui->window, Qt::LeftButton, {}, rect(noResolve).center().toPoint());
        QTRY_VERIFY(dialog->property("noResolve").toBool());
        QVERIFY(noResolve->property("selected").toBool());
        QVERIFY(!dialog->property("src").toBool());
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    // The rule dialog's pickers work wherever the dialog opens: over the
    // override page in a side sheet (wide) or a bottom sheet (compact), and
    // over the global rules the tools page opens in a side sheet (wide) or
    // in the sheet holding that page (compact). What was picked is what is stored.
    void ruleDialogPickersWhereverItOpens_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("global");
        QTest::newRow("override, side sheet") << 1000 << false;
        QTest::newRow("override, side sheet, narrow") << 680 << false;
        QTest::newRow("override, bottom sheet") << 500 << false;
        QTest::newRow("global rules, side sheet") << 1000 << true;
        QTest::newRow("global rules, sheet holding the page") << 500 << true;
    }
    void ruleDialogPickersWhereverItOpens()
    {
        QFETCH(int, width);
        QFETCH(bool, global);
        putProfile(1);
        QVERIFY2(m_ui->showToolsAt(width), qPrintable(m_ui->warningText()));
        const auto click = [this](QQuickItem *item) {
            QVERIFY(item);
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        const auto openedPopup = [this](const char *name) {
            QObject *popup = m_ui->find<QObject>(QLatin1String(name));
            return popup && popup->property("opened").toBool() ? popup : nullptr;
        };
        QQuickItem *rules = nullptr;
        if (global) {
            QVERIFY(QMetaObject::invokeMethod(m_ui->find("toolsPage"), "openView",
                                              Q_ARG(QVariant, QStringLiteral("qrc:/Quorvel/Pages/Rules/AddedRulesView.qml")),
                                              Q_ARG(QVariant, QVariant())));
            QTRY_VERIFY((rules = m_ui->find("addedRulesView")));
            QTRY_VERIFY(!m_ui->find<QObject>("page_tools")->property("busy").toBool());
        } else {
            QQuickItem *opener = loadOverrideOpener();
            QVERIFY2(opener, qPrintable(m_ui->warningText()));
            QVERIFY(QMetaObject::invokeMethod(opener, "show"));
            QTRY_VERIFY((rules = m_ui->find("addedRulesPage")));
        }
        QTRY_VERIFY(openedPopup(width > 600 ? "sideSheet" : "bottomSheet"));
        QTRY_VERIFY(rules->isVisible());
        QVERIFY(QMetaObject::invokeMethod(rules, "openDialog", Q_ARG(QVariant, QVariant())));
        QTRY_VERIFY(openedPopup("ruleEditDialog"));

        // The type: its options dialog opens over the rule dialog; the
        // option tapped becomes the type.
        auto *typeButton = m_ui->find("ruleTypeButton");
        QCOMPARE(typeButton->property("text").toString(), QStringLiteral("DOMAIN"));
        click(typeButton);
        QTRY_VERIFY(openedPopup("optionsDialog"));
        click(m_ui->find("optionsDialogRow1"));
        QTRY_VERIFY(!openedPopup("optionsDialog"));
        QTRY_COMPARE(typeButton->property("text").toString(), QStringLiteral("DOMAIN-SUFFIX"));

        // The target: a suggestion picked from its list.
        auto *target = m_ui->find("ruleTargetField");
        QVERIFY(target);
        auto *list = target->property("popup").value<QObject *>();
        QVERIFY(list);
        QCOMPARE(target->property("label").toString(), qtTrId("ruleTarget"));
        QVERIFY(QMetaObject::invokeMethod(list, "open"));
        QTRY_VERIFY(list->property("opened").toBool());
        QVERIFY(list->property("height").toDouble() > 0 && list->property("height").toDouble() <= 250);
        QQuickItem *suggestions = list->property("contentItem").value<QQuickItem *>();
        QQuickItem *reject = nullptr;
        QVERIFY(QMetaObject::invokeMethod(suggestions, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, reject), Q_ARG(int, 1)));
        click(reject);
        QTRY_VERIFY(!list->property("visible").toBool());
        QCOMPARE(target->property("editText").toString(), QStringLiteral("REJECT"));

        // The rows of this test share one database: each adds its own rule.
        const QString content = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
        m_ui->find("ruleContentField")->setProperty("text", content);
        click(m_ui->find("ruleDialogConfirm"));
        const auto storedLines = [&] {
            QStringList lines;
            for (const Rule &rule : runTask(global ? m_db->rules().globalRules().get() : m_db->rules().addedRules(1).get()))
                lines << rule.toLine();
            return lines;
        };
        QTRY_VERIFY2(storedLines().contains(QStringLiteral("DOMAIN-SUFFIX,%1,REJECT").arg(content)),
                     qPrintable(storedLines().join(u' ')));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The scripts bar: a tonal Add with nothing selected; with a script
    // selected a tonal delete and a filled Edit. A long name takes up to
    // three lines; leaving the editor with a changed text asks under "tip".
    void scriptsBarAndLeaveQuestion()
    {
        Script script;
        script.id = 7;
        script.label = QStringLiteral("a script whose name goes on ").repeated(12);
        state::Scripts(*m_p).put(script);
        QQuickItem *view = showScripts(400);
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        QTRY_VERIFY(m_ui->find("scriptRow"));
        const auto shown = [this](const char *name) { return m_ui->find(QLatin1String(name))->isVisible(); };
        QVERIFY(shown("addScript") && !shown("editScript") && !shown("deleteScript"));
        QCOMPARE(m_ui->find("addScript")->property("kind").toString(), QStringLiteral("tonal"));
        // Looked up each time: the list is rebuilt when the scripts arrive again.
        const auto title = [this](const char *property) {
            QQuickItem *row = m_ui->find("scriptRow");
            QObject *text = row ? UiHarness::findIn(row, QStringLiteral("tileTitle")) : nullptr;
            return text ? text->property(property) : QVariant();
        };
        QTRY_COMPARE(title("lineCount").toInt(), 3);
        QVERIFY(title("truncated").toBool());

        auto *vm = view->findChild<ScriptsViewModel *>();
        QVERIFY(vm);
        vm->toggle("7");
        QTRY_VERIFY(shown("editScript") && shown("deleteScript") && !shown("addScript"));
        QCOMPARE(m_ui->find("editScript")->property("kind").toString(), QStringLiteral("filled"));

        QVERIFY(QMetaObject::invokeMethod(view, "openEditor", Q_ARG(QVariant, QStringLiteral("7"))));
        QQuickItem *editor = nullptr;
        QTRY_VERIFY((editor = m_ui->find("codeEditorView")) && editor->isVisible());
        auto *doc = qobject_cast<CodeEditorModel *>(editor->property("model").value<QObject *>());
        QVERIFY(doc);
        QTRY_VERIFY(!doc->text().isEmpty());
        QTextCursor(doc->textDocument()).insertText(QStringLiteral("// "));
        QVERIFY(QMetaObject::invokeMethod(editor, "back"));
        QObject *question = nullptr;
        QTRY_VERIFY((question = m_ui->find<QObject>(QStringLiteral("messageDialog"))));
        QCOMPARE(question->property("title").toString(), qtTrId("tip"));
        QVERIFY(question->property("message").toString() == qtTrId("saveChanges"));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The script editor closes once the script is stored; a write the
    // database refuses keeps it open with the edited text and the reason
    // in the "Tip" dialog.
    void scriptEditorClosesOnceStored()
    {
        AppPaths::installInstance(AppDirs::under(m_dir.filePath(QStringLiteral("home"))));
        putScript(7, QStringLiteral("lab"));
        QQuickItem *view = showScripts(400);
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        QTRY_VERIFY(m_ui->find("scriptRow"));
        QVERIFY(QMetaObject::invokeMethod(view, "openEditor", Q_ARG(QVariant, 7)));
        QPointer<QQuickItem> editor;
        QTRY_VERIFY((editor = m_ui->find("codeEditorView")) && editor->isVisible());
        auto *doc = qobject_cast<CodeEditorModel *>(editor->property("model").value<QObject *>());
        QVERIFY(doc);
        QTRY_VERIFY(!doc->text().isEmpty());
        QTextCursor(doc->textDocument()).insertText(QStringLiteral("// edited\n"));
        const QString edited = doc->text();

        const auto exec = [this](const QString &statement) { return execBeside(statement); };
        QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON scripts BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuseChange BEFORE UPDATE ON scripts BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QVERIFY(QMetaObject::invokeMethod(editor, "saveNow"));
        QObject *shown = nullptr;
        QTRY_VERIFY((shown = m_ui->find<QObject>(QStringLiteral("messageDialog"))));
        QCOMPARE(shown->property("title").toString(), qtTrId("tip"));
        QCOMPARE(shown->property("message").toString(), Messages::format("scriptNotSaved", {"lab"}));
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(doc->text(), edited);
        QVERIFY(QMetaObject::invokeMethod(shown, "close"));
        QTRY_VERIFY(!m_ui->find<QObject>(QStringLiteral("messageDialog")));

        QVERIFY(exec(QStringLiteral("DROP TRIGGER refuse")));
        QVERIFY(exec(QStringLiteral("DROP TRIGGER refuseChange")));
        QVERIFY(QMetaObject::invokeMethod(editor, "saveNow"));
        QTRY_VERIFY(!editor || !editor->isVisible());
        QTRY_COMPARE(runTask(m_db->scripts().all().get()).size(), size_t(1));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The keys stay with the script editor's text around the bar and its
    // dialogs: after Save was refused and the reason confirmed, Ctrl+Z
    // undoes the last letter typed and Home goes to the start of the long
    // line it was typed on (the view following it there); a click in the
    // empty room below the text, the name field holding the focus, puts the
    // cursor at the end of the last line, so that a paste goes into the text.
    void scriptEditorKeepsTheKeys()
    {
        AppPaths::installInstance(AppDirs::under(m_dir.filePath(QStringLiteral("home"))));
        putScript(7, QStringLiteral("lab"));
        m_ui->window.resize(680, 600);
        QQuickItem *view = showScripts(680);
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        m_ui->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_ui->window));
        QTRY_VERIFY(m_ui->find("scriptRow"));
        QVERIFY(QMetaObject::invokeMethod(view, "openEditor", Q_ARG(QVariant, 7)));
        QPointer<QQuickItem> editor;
        QTRY_VERIFY((editor = m_ui->find("codeEditorView")) && editor->isVisible());
        // Pressed on once the sheet has come in.
        QQuickItem *sheet = editor;
        while (sheet && !sheet->inherits("QQuickPopupItem"))
            sheet = sheet->parentItem();
        QVERIFY(sheet && sheet->parent());
        QTRY_VERIFY(sheet->parent()->property("opened").toBool());
        auto *doc = qobject_cast<CodeEditorModel *>(editor->property("model").value<QObject *>());
        auto *edit = m_ui->find("codeEditorText");
        QVERIFY(doc && edit);
        QStringList names;
        for (int n = 0; n < 1000; ++n)
            names << QStringLiteral("'node-%1'").arg(n, 4, 10, QLatin1Char('0'));
        const QString longLine = QStringLiteral("const members = [%1];").arg(names.join(QStringLiteral(", ")));
        doc->load(QStringLiteral("// members\n") + longLine + QStringLiteral("\nconst main = (config) => config;\n"));
        QTRY_VERIFY(doc->sliced());
        QQuickItem *flick = edit->parentItem()->parentItem();
        const auto click = [this](QQuickItem *item, QPointF at) {
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {}, item->mapToScene(at).toPoint());
        };

        // At the long line's end, far right, one letter typed.
        QTRY_VERIFY(QMetaObject::invokeMethod(editor, "revealMatch", Q_ARG(QVariant, 11 + longLine.size()),
                                              Q_ARG(QVariant, 11 + longLine.size())));
        edit->forceActiveFocus();
        QTRY_VERIFY(flick->property("contentX").toReal() > 10000);
        QTest::keyClick(&m_ui->window, Qt::Key_Space);
        const QString typed = doc->text();
        QCOMPARE(typed.mid(11, longLine.size() + 1), longLine + u' ');

        const auto exec = [this](const QString &statement) { return execBeside(statement); };
        QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON scripts BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuseChange BEFORE UPDATE ON scripts BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QQuickItem *save = m_ui->find("codeEditorSave");
        click(save, QPointF(save->width() / 2, save->height() / 2));
        QQuickItem *confirm = nullptr;
        QTRY_VERIFY((confirm = m_ui->find("messageDialogConfirm")) && confirm->isVisible());
        QTRY_VERIFY(m_ui->find<QObject>("messageDialog")->property("opened").toBool());
        click(confirm, QPointF(confirm->width() / 2, confirm->height() / 2));
        QTRY_VERIFY(!m_ui->find<QObject>("messageDialog"));
        QTRY_VERIFY(edit->hasActiveFocus());
        QTest::keyClick(&m_ui->window, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(doc->text().size(), typed.size() - 1);
        QCOMPARE(doc->text(), typed.left(11 + longLine.size()) + typed.mid(12 + longLine.size()));
        QTest::keyClick(&m_ui->window, Qt::Key_Home);
        QCOMPARE(doc->fromWindow(edit->property("cursorPosition").toInt()), 11);
        QTRY_COMPARE(flick->property("contentX").toReal(), 0.0);
        QTRY_VERIFY(edit->property("text").toString().contains(QStringLiteral("const members = ['node-0000'")));
        QVERIFY(exec(QStringLiteral("DROP TRIGGER refuse")));
        QVERIFY(exec(QStringLiteral("DROP TRIGGER refuseChange")));

        // The name field has the focus; a click far below the text gives it
        // to the text.
        QQuickItem *title = m_ui->find("codeEditorTitle");
        QVERIFY(title);
        click(title, QPointF(title->width() / 2, title->height() / 2));
        QTRY_VERIFY(title->hasActiveFocus());
        const QString name = title->property("text").toString();
        const qreal lineHeight = flick->parentItem()->property("lineHeight").toReal();
        click(flick, QPointF(flick->width() / 2, 4 + 6.5 * lineHeight - flick->property("contentY").toReal()));
        QTRY_VERIFY(edit->hasActiveFocus());
        QCOMPARE(doc->fromWindow(edit->property("cursorPosition").toInt()), doc->textLength());
        QGuiApplication::clipboard()->setText(QStringLiteral("// pasted"));
        QTest::keyClick(&m_ui->window, Qt::Key_V, Qt::ControlModifier);
        QTRY_VERIFY(doc->text().endsWith(QStringLiteral("// pasted")));
        QCOMPARE(title->property("text").toString(), name);
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The target's menu takes the entry chosen, whatever the field held:
    // also its first entry, DIRECT, which is where the menu's index rests
    // while the field shows a text given or typed. The menu opens at the
    // first click on the field's text as on its arrow, and shuts at the
    // next; typing while it is open shuts it and keeps the typed text, also
    // through Enter. In the window's start size.
    void targetMenuTakesTheEntryChosen_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("REJECT, then DIRECT") << "REJECT" << "text" << 0 << "" << "DIRECT";
        QTest::newRow("a group, then DIRECT") << "Proxy" << "text" << 0 << "" << "DIRECT";
        QTest::newRow("DIRECT, then REJECT") << "DIRECT" << "arrow" << 1 << "" << "REJECT";
        QTest::newRow("REJECT, then typed") << "REJECT" << "text" << -1 << "Auto" << "Auto";
    }
    void targetMenuTakesTheEntryChosen()
    {
        QFETCH(QString, given);
        QFETCH(QString, opener);
        QFETCH(int, chosen);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const Rule rule = parseRuleLine(QStringLiteral("DOMAIN,a.example,") + given, newTimeBasedId());
        runTask(m_db->rules().putRule(rule));
        m_ui->window.resize(680, 580);
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/AddedRulesView.qml")));
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(680, 580));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        QTRY_VERIFY(m_ui->find("ruleRow"));
        QVERIFY(QMetaObject::invokeMethod(view, "openDialog", Q_ARG(QVariant, QString::number(rule.id))));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = m_ui->find<QObject>("ruleEditDialog")) && dialog->property("opened").toBool());
        QQuickItem *target = m_ui->find("ruleTargetField");
        QCOMPARE(target->property("editText").toString(), given);

        auto *popup = target->property("popup").value<QObject *>();
        QVERIFY(popup);
        auto *press = target->property(opener == u"text" ? "contentItem" : "indicator").value<QQuickItem *>();
        QVERIFY(press);
        const QPoint at = press->mapToScene(QPointF(press->width() / 2, press->height() / 2)).toPoint();
        for (const bool open : {true, false, true}) {
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {}, at);
            QTRY_COMPARE(popup->property(open ? "opened" : "visible").toBool(), open);
        }
        if (chosen < 0) {
            QTest::keyClick(&m_ui->window, Qt::Key_A, Qt::ControlModifier);
            for (const QChar c : typed)
                QTest::keyClick(&m_ui->window, c.toLatin1());
            QTRY_VERIFY(!popup->property("visible").toBool());
            QTest::keyClick(&m_ui->window, Qt::Key_Return);
        } else {
            auto *list = popup->property("contentItem").value<QQuickItem *>();
            QQuickItem *entry = nullptr;
            QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, entry),
                                                  Q_ARG(int, chosen))
                        && entry && entry->isVisible());
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
            QTRY_VERIFY(!popup->property("visible").toBool());
        }
        QCOMPARE(target->property("editText").toString(), stored);
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("ruleDialogConfirm"), "clicked"));
        const auto targetOf = [&] {
            for (const Rule &r : runTask(m_db->rules().globalRules().get()))
                if (r.id == rule.id)
                    return r.ruleTarget;
            return std::optional<QString>();
        };
        QTRY_COMPARE(targetOf(), std::optional<QString>(stored));
        QTRY_VERIFY(!dialog->property("opened").toBool());
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    // With the home folder refused for writing every editor keeps its edit
    // open and says, in the catalogue's words, what could not be saved (no
    // database or system text); once the folder takes writes again the same
    // Confirm stores the edit and closes the editor.
    void editorsStayWhenTheHomeRefusesWrites_data()
    {
        // The override mode rows: the stored mode, and the ones chosen, one
        // tap after the other before the database has answered.
        QTest::addColumn<QString>("editor");
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<QList<int>>("chosenModes");
        const int none = int(OverwriteType::standard);
        const int standard = none, script = int(OverwriteType::script), custom = int(OverwriteType::custom);
        QTest::newRow("rule dialog") << "ruleDialog" << none << QList<int>{};
        QTest::newRow("rule page") << "rulePage" << none << QList<int>{};
        QTest::newRow("group editor") << "groupEditor" << none << QList<int>{};
        QTest::newRow("script editor") << "scriptEditor" << none << QList<int>{};
        QTest::newRow("override mode standard to script") << "overrideMode" << standard << QList<int>{script};
        QTest::newRow("override mode custom to standard") << "overrideMode" << custom << QList<int>{standard};
        QTest::newRow("override mode custom to script to standard") << "overrideMode" << custom << QList<int>{script, standard};
        QTest::newRow("override mode script to custom") << "overrideMode" << script << QList<int>{custom};
    }
    void editorsStayWhenTheHomeRefusesWrites()
    {
        QFETCH(QString, editor);
        QFETCH(int, storedMode);
        QFETCH(QList<int>, chosenModes);
        const auto stored = OverwriteType(storedMode);
        const auto chosen = OverwriteType(chosenModes.isEmpty() ? 0 : chosenModes.last());
        // The home holds the database and the scripts, as the program's does.
        AppPaths::installInstance(AppDirs::under(m_dir.filePath(QStringLiteral("refused-") + editor)));
        const QString home = AppPaths::instance().homeDirPath();
        QVERIFY(QDir().mkpath(home));
        // The test's first database stays open until the test ends; its
        // providers go now: they feed the same container, and their first
        // read (of a database without this profile) could land after the
        // profile is shown and empty the list the mode switch works on.
        // The first database answers only once the profile is shown below,
        // as a loaded machine once ordered it.
        std::optional<WorkerHold> firstHold(std::in_place, *m_db);
        m_ui->container.setService<state::DbProviders>(nullptr);
        m_p.reset();
        std::unique_ptr<AppDatabase> firstDb = std::move(m_db);
        m_db = std::make_unique<AppDatabase>(home + QStringLiteral("/database.sqlite"));
        m_p = std::make_unique<state::DbProviders>(m_ui->container, *m_db);
        m_ui->container.setService<state::DbProviders>(m_p.get());
        const qint64 profileId = newTimeBasedId();
        putProfile(profileId);
        putScript(7, QStringLiteral("lab"));
        firstHold.reset();
        runTask(firstDb->read<int>([](SqlConnection &) { return 0; }));
        const auto click = [](QObject *button) { QVERIFY(button && QMetaObject::invokeMethod(button, "clicked")); };
        const QString rule = QStringLiteral("DOMAIN,lost.example,DIRECT");
        const auto storedRules = [&] {
            return runTask(m_db->rules().all().get()).size();
        };

        QQuickItem *view = nullptr;
        QObject *dialog = nullptr;
        RuleFormModel *form = nullptr;
        std::unique_ptr<GroupEditorModel> group;
        std::unique_ptr<QSignalSpy> closing;
        CodeEditorModel *doc = nullptr;
        QString expected;
        // Opens the editor with an edit in it.
        if (editor == u"ruleDialog") {
            view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/OverridePage.qml")),
                              {{"profileId", QString::number(profileId)}});
            QVERIFY2(view, qPrintable(m_ui->warningText()));
            view->setSize(QSizeF(600, 700));
            m_ui->window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
            click(m_ui->find("addAddedRule"));
            QTRY_VERIFY((dialog = m_ui->find<QObject>("ruleEditDialog")) && dialog->property("opened").toBool());
            m_ui->find("ruleContentField")->setProperty("text", QStringLiteral("lost.example"));
            expected = Messages::format("ruleNotSaved", {rule});
        } else if (editor == u"rulePage") {
            view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/RuleEditPage.qml")),
                              {{"profileId", QString::number(profileId)}});
            QVERIFY2(view, qPrintable(m_ui->warningText()));
            view->setSize(QSizeF(500, 700));
            m_ui->window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
            form = view->findChild<RuleFormModel *>();
            QVERIFY(form);
            form->setText(QStringLiteral("content"), QStringLiteral("lost.example"));
            closing = std::make_unique<QSignalSpy>(form, &RuleFormModel::saved);
            expected = Messages::format("ruleNotSaved", {rule});
        } else if (editor == u"groupEditor") {
            group = std::make_unique<GroupEditorModel>();
            group->attach(&m_ui->context);
            group->setProfileId(profileId);
            group->setGroupId(-1);
            group->takeSnapshot();
            group->setText(QStringLiteral("name"), QStringLiteral("Lost"));
            closing = std::make_unique<QSignalSpy>(group.get(), &GroupEditorModel::closeRequested);
            expected = Messages::format("proxyGroupNotSaved", {"Lost"});
        } else if (editor == u"scriptEditor") {
            view = showScripts(400);
            QVERIFY2(view, qPrintable(m_ui->warningText()));
            QTRY_VERIFY(m_ui->find("scriptRow"));
            QVERIFY(QMetaObject::invokeMethod(view, "openEditor", Q_ARG(QVariant, QStringLiteral("7"))));
            QTRY_VERIFY(m_ui->find("codeEditorView") && m_ui->find("codeEditorView")->isVisible());
            doc = qobject_cast<CodeEditorModel *>(m_ui->find("codeEditorView")->property("model").value<QObject *>());
            QVERIFY(doc);
            QTRY_VERIFY(!doc->text().isEmpty());
            QTextCursor(doc->textDocument()).insertText(QStringLiteral("// edited\n"));
            expected = Messages::format("scriptFileNotSaved",
                                        {QDir::toNativeSeparators(AppPaths::instance().scriptPathOf(7))});
        } else {
            view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/OverridePage.qml")),
                              {{"profileId", QString::number(profileId)}});
            QVERIFY2(view, qPrintable(m_ui->warningText()));
            expected = Messages::format("profileNotSaved", {QStringLiteral("P%1").arg(profileId)});
        }
        const auto overrideModel = [&] { return view->findChild<OverrideViewModel *>(); };
        const auto modeInDatabase = [&] { return findById(runTask(m_db->profiles().all().get()), profileId)->overwriteType; };
        if (editor == u"overrideMode" && stored != OverwriteType::standard) {
            overrideModel()->setMode(int(stored));
            QTRY_COMPARE(modeInDatabase(), stored);
        }
        // Confirm, as the editor's own button does.
        const auto confirm = [&] {
            if (editor == u"ruleDialog")
                click(m_ui->find("ruleDialogConfirm"));
            else if (editor == u"rulePage")
                click(m_ui->find("saveRule"));
            else if (editor == u"groupEditor")
                group->saveAndClose();
            else if (editor == u"scriptEditor")
                QVERIFY(QMetaObject::invokeMethod(m_ui->find("codeEditorView"), "saveNow"));
            else
                for (const int mode : chosenModes)
                    overrideModel()->setMode(mode);
        };
        // What the user was told: the "Tip" dialog (the script editor's own),
        // or for the mode switch a tip.
        const auto told = [&]() -> QStringList {
            if (editor == u"overrideMode")
                return m_dialogs->tips;
            if (editor == u"scriptEditor") {
                QObject *shown = m_ui->find<QObject>(QStringLiteral("messageDialog"));
                return shown ? QStringList{shown->property("message").toString()} : QStringList{};
            }
            return m_dialogs->messages;
        };

        test::RefusedFolder refused(home);
        if (!refused.refused())
            QSKIP("this file system refuses no writes here (no immutable flag, and root ignores the mode)");
        confirm();
        // Each refused write says so.
        QTRY_COMPARE(told(), QStringList(std::max<qsizetype>(chosenModes.size(), 1), expected));
        // Still open with the edit; nothing stored.
        if (editor == u"ruleDialog") {
            QVERIFY(dialog->property("opened").toBool());
            QCOMPARE(m_ui->find("ruleContentField")->property("text").toString(), QStringLiteral("lost.example"));
        } else if (editor == u"rulePage") {
            QCOMPARE(closing->size(), 1); // saved(false): the page stays
            QCOMPARE(closing->last().at(0).toBool(), false);
        } else if (editor == u"groupEditor") {
            QCOMPARE(closing->size(), 0);
        } else if (editor == u"scriptEditor") {
            QVERIFY(m_ui->find("codeEditorView")->isVisible());
            QVERIFY(doc->text().startsWith(QStringLiteral("// edited\n")));
            QVERIFY(QMetaObject::invokeMethod(m_ui->find<QObject>(QStringLiteral("messageDialog")), "close"));
            QTRY_VERIFY(!m_ui->find<QObject>(QStringLiteral("messageDialog")));
        } else {
            // The page shows the stored mode, and keeps showing it.
            QTRY_COMPARE(overrideModel()->mode(), int(stored));
            QCOMPARE(m_ui->find("mode" + QString::number(int(stored)))->property("selected").toBool(), true);
            QCOMPARE(m_ui->find("mode" + QString::number(int(chosen)))->property("selected").toBool(), false);
        }
        QCOMPARE(storedRules(), size_t(0));
        QVERIFY(runTask(m_db->proxyGroups().groupsOf(profileId).get()).empty());
        QCOMPARE(modeInDatabase(), stored);

        refused.lift();
        m_dialogs->messages.clear();
        m_dialogs->tips.clear();
        confirm();
        if (editor == u"ruleDialog") {
            QTRY_VERIFY(!dialog->property("opened").toBool());
            QCOMPARE(runTask(m_db->rules().addedRules(profileId).get()).front().toLine(), rule);
        } else if (editor == u"rulePage") {
            QTRY_COMPARE(closing->size(), 2);
            QCOMPARE(closing->last().at(0).toBool(), true);
            QCOMPARE(runTask(m_db->rules().customRules(profileId).get()).front().toLine(), rule);
        } else if (editor == u"groupEditor") {
            QTRY_COMPARE(closing->size(), 1);
            QCOMPARE(runTask(m_db->proxyGroups().groupsOf(profileId).get()).front().name, QStringLiteral("Lost"));
        } else if (editor == u"scriptEditor") {
            QTRY_VERIFY(!m_ui->find("codeEditorView") || !m_ui->find("codeEditorView")->isVisible());
            QVERIFY(test::fileBytes(AppPaths::instance().scriptPathOf(7)).startsWith("// edited\n"));
        } else {
            QTRY_COMPARE(modeInDatabase(), chosen);
            QCOMPARE(overrideModel()->mode(), int(chosen));
        }
        QCOMPARE(m_dialogs->messages, QStringList());
        QCOMPARE(m_dialogs->tips, QStringList());
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    // In a sheet as narrow as a side sheet each mode card is whole inside
    // the page (they wrap rather than run out of it).
    void overrideModesFitANarrowSheet()
    {
        putProfile(1);
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/OverridePage.qml")), {{"profileId", 1}});
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(360, 600));
        for (const char *name : {"mode0", "mode1", "mode2"}) {
            QQuickItem *card = nullptr;
            QTRY_VERIFY((card = m_ui->find(QLatin1String(name))) && card->width() > 0);
            QTRY_VERIFY2(card->mapToItem(view, QPointF(card->width(), 0)).x() <= view->width() - 16, name);
            QVERIFY(card->width() >= card->implicitWidth());
        }
    }

    // A selected script reads as its name with the check over the card's
    // corner: the name keeps the row's width (the badge once took the
    // title's place and left an empty card with the check at its foot).
    void selectedScriptKeepsItsName()
    {
        putScript(7, QStringLiteral("lab"));
        QQuickItem *view = showScripts(360);
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        QQuickItem *title = nullptr;
        QTRY_VERIFY((title = m_ui->find(QStringLiteral("tileTitle"))) && title->width() > 0);
        QQuickItem *tile = title;
        while (tile && tile->metaObject()->indexOfProperty("selectWidget") < 0)
            tile = tile->parentItem();
        QVERIFY(tile);
        QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                          tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint());
        QTRY_VERIFY(tile->property("selected").toBool());
        QQuickItem *badge = nullptr;
        QTRY_VERIFY((badge = qobject_cast<QQuickItem *>(test::UiHarness::findIn(tile, QStringLiteral("selectedBadge")))));
        QVERIFY(title->isVisible());
        QCOMPARE(title->property("text").toString(), QStringLiteral("lab"));
        QVERIFY2(title->width() > 200, qPrintable(QString::number(title->width())));
        const QRectF badgeShown = badge->mapRectToItem(tile, QRectF(0, 0, badge->width(), badge->height()));
        QVERIFY(badgeShown.top() < tile->height() / 2 && badgeShown.left() > tile->width() / 2);
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
    }

    // The scripts list opened from the override's side sheet (a side sheet
    // over a side sheet, as the override's "configure script" opens it)
    // shows each script's name across its row.
    void scriptsOpenedFromASideSheetShowTheirNames()
    {
        putScript(7, QStringLiteral("lab"));
        QVERIFY(m_ui->showToolsAt(1000));
        QQuickItem *opener = m_ui->loadText(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  function open(context) { Sheets.showAdaptiveSheet(context, first, {}, null) }\n"
            "  Component { id: first; SheetScaffold { title: \"Override\"\n"
            "    Text { id: firstBody; objectName: \"firstBody\"; text: \"x\"\n"
            "      function openScripts() { Sheets.showAdaptiveSheet(firstBody, scripts, {}, null) } } } }\n"
            "  Component { id: scripts; Loader { source: \"qrc:/Quorvel/Pages/Profiles/ScriptsView.qml\" } }\n"
            "}");
        QVERIFY2(opener, qPrintable(m_ui->warningText()));
        QVERIFY(QMetaObject::invokeMethod(opener, "open", Q_ARG(QVariant, QVariant::fromValue(m_ui->find("toolsPage")))));
        QQuickItem *firstBody = nullptr;
        QTRY_VERIFY((firstBody = m_ui->find(QStringLiteral("firstBody"))) && firstBody->isVisible());
        QVERIFY(QMetaObject::invokeMethod(firstBody, "openScripts"));
        QQuickItem *title = nullptr;
        QTRY_VERIFY((title = m_ui->find(QStringLiteral("tileTitle"))) && title->isVisible());
        QTRY_VERIFY2(title->width() > 200, qPrintable(QString::number(title->width())));
        QCOMPARE(title->property("text").toString(), QStringLiteral("lab"));
    }

    // In the rule sheet (360 wide at every window size) the content row's
    // label is never broken inside a word and the field shows its whole
    // hint: beside the label where both fit, under it otherwise.
    void ruleContentHintIsWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("beside");
        QTest::newRow("en") << "en" << true;
        QTest::newRow("ru") << "ru" << false;
        QTest::newRow("ja") << "ja" << true;
        QTest::newRow("zh_CN") << "zh_CN" << true;
    }
    void ruleContentHintIsWhole()
    {
        QFETCH(QString, language);
        QFETCH(bool, beside);
        const test::ScopedLanguage scoped(language);
        putProfile(1);
        QQuickItem *page = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/RuleEditPage.qml")),
                                      {{"profileId", 1}});
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        page->setSize(QSizeF(360, 600));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = m_ui->find("ruleContentField")) && field->isVisible() && field->width() > 0);
        QQuickItem *row = m_ui->find("ruleContentRow");
        auto *label = qobject_cast<QQuickItem *>(UiHarness::findIn(row, "listItemTitle"));
        QVERIFY(row && label);
        QCOMPARE(label->property("text").toString(), Messages::text("content"));
        QCOMPARE(field->property("placeholderText").toString(), Messages::text("inputRuleContent"));
        QFontMetricsF metrics(field->property("font").value<QFont>());
        const double padding = field->property("leftPadding").toDouble() + field->property("rightPadding").toDouble();
        QTRY_VERIFY2(field->width() >= metrics.horizontalAdvance(Messages::text("inputRuleContent")) + padding,
                     qPrintable(QString::number(field->width())));
        const QRectF fieldBox = field->mapRectToItem(row, QRectF(0, 0, field->width(), field->height()));
        const QRectF labelBox = label->mapRectToItem(row, QRectF(0, 0, label->width(), label->height()));
        QVERIFY(fieldBox.left() >= 0 && fieldBox.right() <= row->width() + 0.5);
        // A word is never split: "Content" is one word in every language.
        QCOMPARE(label->property("lineCount").toInt(), 1);
        QVERIFY(label->property("contentWidth").toDouble() <= label->width() + 0.5);
        if (beside)
            QVERIFY2(labelBox.right() + 16 <= fieldBox.left() + 0.5 && fieldBox.top() < labelBox.bottom(),
                     qPrintable(QString::number(fieldBox.left())));
        else
            QVERIFY(fieldBox.top() >= labelBox.bottom() - 0.5);
        delete page;
    }

    // The import menu's "File" row opens the program's own picker: the
    // picked file's rules come before the global rules; a file past the
    // import limit, or no picker at all, says so and stores nothing.
    void importFromFileUsesTheProgramsPicker()
    {
        state::GlobalRules(*m_p).put(parseRuleLine(QStringLiteral("DOMAIN,a.com,DIRECT"), 1));
        const auto storedLines = [this] {
            QStringList lines;
            for (const Rule &rule : runTask(m_db->rules().globalRules().get()))
                lines << rule.toLine();
            return lines;
        };
        QTRY_COMPARE(storedLines().size(), 1);
        QFile good(m_dir.filePath("rules.txt"));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write("DOMAIN-SUFFIX,b.example,REJECT\n");
        good.close();
        QFile large(m_dir.filePath("large.txt"));
        QVERIFY(large.open(QIODevice::WriteOnly));
        large.write(QByteArray(kMaxRuleImportBytes + 1, 'a'));
        large.close();
        FakePicker picker;
        FileDialogs dialogs(picker);

        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/AddedRulesView.qml")));
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(600, 600));
        m_ui->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_ui->window));
        QQuickItem *button = m_ui->find("importRulesButton");
        QVERIFY(button);
        const auto importFile = [&] {
            QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = m_ui->find(QStringLiteral("menuItem_") + qtTrId("file"))) && row->isVisible());
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
            QTRY_VERIFY(button->isEnabled());
        };

        importFile(); // no picker
        QCOMPARE(m_dialogs->tips, QStringList{Messages::text("noFilePicker")});
        m_ui->container.setService<FileDialogs>(&dialogs);
        picker.file = PickedFile{QStringLiteral("large.txt"), large.fileName()};
        importFile();
        QCOMPARE(m_dialogs->tips.size(), 2);
        QCOMPARE(m_dialogs->tips.back(), Messages::text("quorvelInvalidRules"));
        picker.file = std::nullopt;
        importFile(); // nothing picked: no tip
        picker.file = PickedFile{QStringLiteral("rules.txt"), good.fileName()};
        importFile();
        QTRY_COMPARE(storedLines(), (QStringList{"DOMAIN-SUFFIX,b.example,REJECT", "DOMAIN,a.com,DIRECT"}));
        QCOMPARE(m_dialogs->tips.size(), 2);
        m_ui->container.setService<FileDialogs>(nullptr);
        delete view;
    }

    // Pasting rules: the dialog opens with the keyboard in its field, the
    // hint shows whole inside the field in every language, and what is
    // typed is what gets imported.
    void pasteRulesTypedAtOnce_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Japanese") << QStringLiteral("ja");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }
    void pasteRulesTypedAtOnce()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        m_ui->window.resize(680, 580);
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/AddedRulesView.qml")));
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(680, 580));
        m_ui->window.show();
        m_ui->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_ui->window));
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("importRulesButton"), "clicked"));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = m_ui->find(QStringLiteral("menuItem_") + qtTrId("quorvelImportRules"))) && row->isVisible());
        QTest::mouseClick(&m_ui->window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = m_ui->find<QObject>("pasteRulesDialog")) && dialog->property("opened").toBool());
        QQuickItem *field = m_ui->find("pasteRulesField");
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        auto *hint = qobject_cast<QQuickItem *>(UiHarness::findIn(field, QStringLiteral("fieldHint")));
        QVERIFY(hint && hint->isVisible());
        QCOMPARE(hint->property("text").toString(), qtTrId("quorvelImportRulesHint"));
        QVERIFY(!hint->property("truncated").toBool());
        QVERIFY(hint->property("lineCount").toInt() > 1);
        // The field's box (the scrolled area) shows the whole hint.
        QQuickItem *box = field->parentItem();
        while (box && !box->inherits("QQuickScrollView"))
            box = box->parentItem();
        QVERIFY(box);
        const QRectF boxRect = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
        const QRectF hintRect = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->implicitHeight()));
        QVERIFY2(boxRect.contains(hintRect), qPrintable(QStringLiteral("%1 %2").arg(boxRect.bottom()).arg(hintRect.bottom())));

        // The filled Confirm ends where the field ends, not past it.
        auto *confirm = m_ui->find("pasteRulesConfirm");
        QVERIFY(confirm);
        QTRY_COMPARE(confirm->mapToScene(QPointF(confirm->width(), 0)).x(), field->mapToScene(QPointF(field->width(), 0)).x());
        auto *frame = qobject_cast<QQuickItem *>(dialog->property("background").value<QQuickItem *>());
        QVERIFY(frame);
        const double openHeight = frame->height();

        // The rows share one database: each types its own rule.
        const QString typed = QStringLiteral("DOMAIN,typed-%1.example,DIRECT").arg(language);
        QTest::keyClick(&m_ui->window, typed.at(0).toLatin1());
        // The first character hides the hint; the dialog keeps its size.
        QVERIFY(!hint->isVisible());
        for (int drawn = 0; drawn < 2; ++drawn) { // laid out again and drawn
            QSignalSpy swapped(&m_ui->window, &QQuickWindow::frameSwapped);
            m_ui->window.update();
            QVERIFY(swapped.wait(5000));
        }
        QCOMPARE(frame->height(), openHeight);
        for (const QChar c : typed.mid(1))
            QTest::keyClick(&m_ui->window, c.toLatin1());
        QCOMPARE(field->property("text").toString(), typed);
        QCOMPARE(frame->height(), openHeight);
        // Tab leaves the field for the buttons below and puts nothing in
        // the text; Shift+Tab comes back.
        QTest::keyClick(&m_ui->window, Qt::Key_Tab);
        QCOMPARE(m_ui->window.activeFocusItem(), m_ui->find("pasteRulesCancel"));
        QTest::keyClick(&m_ui->window, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(m_ui->window.activeFocusItem(), field);
        QCOMPARE(field->property("text").toString(), typed);
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("pasteRulesConfirm"), "clicked"));
        const auto stored = [&] {
            QStringList lines;
            for (const Rule &rule : runTask(m_db->rules().globalRules().get()))
                lines << rule.toLine();
            return lines;
        };
        QTRY_VERIFY2(stored().contains(typed), qPrintable(stored().join(u' ')));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }

    // The paste dialog cancelled leaves the button enabled and stores
    // nothing, without a tip. A text that reads but that the database
    // refuses (the profile's rows are gone) says that the rules were not
    // saved, not that they are invalid: the text was right.
    void pasteCancelledOrRefusedByTheStore()
    {
        QQuickItem *page = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/AddedRulesPage.qml")),
                                      {{"profileId", QStringLiteral("99")}}); // no stored profile 99
        QVERIFY2(page, qPrintable(m_ui->warningText()));
        page->setSize(QSizeF(600, 600));
        m_ui->window.show();
        m_ui->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_ui->window));
        QQuickItem *button = m_ui->find("importRulesButton");
        QVERIFY(button);
        const auto openPaste = [&]() -> QObject * {
            if (!QMetaObject::invokeMethod(button, "clicked"))
                return nullptr;
            QQuickItem *row = nullptr;
            if (!QTest::qWaitFor([&] {
                    return (row = m_ui->find(QStringLiteral("menuItem_") + qtTrId("quorvelImportRules"))) && row->isVisible();
                }))
                return nullptr;
            QTest::mouseClick(&m_ui->window, Qt::LeftButton, {},
                              row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
            QObject *dialog = nullptr;
            if (!QTest::qWaitFor([&] {
                    return (dialog = m_ui->find<QObject>("pasteRulesDialog")) && dialog->property("opened").toBool();
                }))
                return nullptr;
            return dialog;
        };
        const auto storedCount = [this] { return runTask(m_db->rules().all().get()).size(); };

        QObject *dialog = openPaste();
        QVERIFY(dialog);
        QVERIFY(!button->isEnabled()); // busy while the dialog is open
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("pasteRulesCancel"), "clicked"));
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(storedCount(), size_t(0));
        QCOMPARE(m_dialogs->tips, QStringList());

        dialog = openPaste();
        QVERIFY(dialog);
        QQuickItem *field = m_ui->find("pasteRulesField");
        QVERIFY(field);
        field->setProperty("text", QStringLiteral("DOMAIN,refused.example,DIRECT"));
        QVERIFY(QMetaObject::invokeMethod(m_ui->find("pasteRulesConfirm"), "clicked"));
        QTRY_COMPARE(m_dialogs->tips, QStringList{Messages::text("importedRulesNotSaved")});
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(storedCount(), size_t(0));
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete page;
    }

    void viewsLoadCleanly_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QVariantMap>("properties");
        QTest::newRow("override") << "OverridePage" << QVariantMap{{"profileId", 1}};
        QTest::newRow("custom rules") << "CustomRulesView" << QVariantMap{{"profileId", 1}};
        QTest::newRow("global rules") << "AddedRulesView" << QVariantMap{};
        QTest::newRow("disabled rules") << "DisabledRulesSheet" << QVariantMap{{"profileId", 1}};
        QTest::newRow("rule page") << "RuleEditPage" << QVariantMap{{"profileId", 1}};
    }
    void viewsLoadCleanly()
    {
        QFETCH(QString, file);
        QFETCH(QVariantMap, properties);
        putProfile(1);
        state::GlobalRules(*m_p).put(parseRuleLine(QStringLiteral("DOMAIN,a.com,DIRECT"), 1));
        QQuickItem *view = m_ui->load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Rules/%1.qml").arg(file)), properties);
        QVERIFY2(view, qPrintable(m_ui->warningText()));
        view->setSize(QSizeF(600, 600));
        if (file == QLatin1String("OverridePage")) {
            // Each section title starts 16 into the cards or rows below it,
            // as a settings section's title does over its rows.
            const auto left = [view](QQuickItem *item) { return item->mapToItem(view, QPointF(0, 0)).x(); };
            const auto titleOver = [&](const QString &header, const QString &content) {
                QQuickItem *headerItem = nullptr;
                QQuickItem *contentItem = nullptr;
                QTRY_VERIFY2((headerItem = m_ui->find(header)) && (contentItem = m_ui->find(content))
                                 && contentItem->width() > 0,
                             qPrintable(header));
                auto *title = qobject_cast<QQuickItem *>(test::UiHarness::findIn(headerItem, QStringLiteral("listHeaderTitle")));
                QVERIFY(title);
                QCOMPARE(left(contentItem), 16.0);
                QCOMPARE(left(title), left(contentItem) + 16);
            };
            titleOver(QStringLiteral("overrideModeHeader"), QStringLiteral("mode0"));
            if (QTest::currentTestFailed())
                return;
            for (const auto &[mode, header, content] :
                 {std::tuple{1, "overrideScriptHeader", "goToConfigureScript"}, std::tuple{2, "customHeader", "customGroupsRow"},
                  std::tuple{0, "", ""}}) {
                auto *vm = view->findChild<OverrideViewModel *>();
                QVERIFY(vm);
                vm->setMode(mode);
                QTRY_COMPARE(vm->mode(), mode);
                if (*header)
                    titleOver(QLatin1String(header), QLatin1String(content));
                if (QTest::currentTestFailed())
                    return;
                if (mode == 2) {
                    // 4 between the proxy group and rule rows.
                    QQuickItem *groups = m_ui->find("customGroupsRow");
                    QQuickItem *rulesRow = m_ui->find("customRulesRow");
                    QTRY_COMPARE(rulesRow->mapToItem(view, QPointF(0, 0)).y()
                                     - groups->mapToItem(view, QPointF(0, groups->height())).y(),
                                 4.0);
                }
            }
            QTRY_VERIFY(m_ui->find("addAddedRule"));
            QCOMPARE(m_ui->find("addAddedRule")->property("kind").toString(), QStringLiteral("tonal"));
            // The mode content takes the profile from the page's scope.
            QObject *added = m_ui->find(QStringLiteral("addedRulesPage"));
            QVERIFY(added);
            QCOMPARE(added->property("profileId").toLongLong(), qint64(1));
        }
        if (file == QLatin1String("AddedRulesView")) {
            // The import button sits right after the title; Add is tonal;
            // the import menu's rows are 48 high.
            QQuickItem *title = m_ui->find("scaffoldTitle");
            QQuickItem *import = m_ui->find("importRulesButton");
            QVERIFY(title && import);
            QTRY_VERIFY(qAbs(import->mapToItem(view, QPointF(0, 0)).x()
                             - title->mapToItem(view, QPointF(title->width(), 0)).x()) < 1);
            QCOMPARE(m_ui->find("addGlobalRule")->property("kind").toString(), QStringLiteral("tonal"));
            QVERIFY(QMetaObject::invokeMethod(import, "clicked"));
            for (const QString &label : {qtTrId("quorvelImportRules"), qtTrId("file")}) {
                QQuickItem *row = nullptr;
                QTRY_VERIFY2((row = m_ui->find(QStringLiteral("menuItem_") + label)) && row->isVisible(), qPrintable(label));
                QCOMPARE(row->height(), 48.0);
            }
        }
        // The rows that open a picker end in a chevron.
        if (file == QLatin1String("RuleEditPage")) {
            // The rule's type is called so, not "Proxy type".
            QCOMPARE(m_ui->find("ruleTypeRow")->property("title").toString(), qtTrId("ruleType"));
            for (const QString &row : {QStringLiteral("ruleTypeRow"), QStringLiteral("targetRow")}) {
                QQuickItem *item = m_ui->find(row);
                QVERIFY2(item, qPrintable(row));
                QTRY_VERIFY2(test::UiHarness::findIn(item, QStringLiteral("pickerChevron")), qPrintable(row));
            }
        }
        QCoreApplication::processEvents();
        QVERIFY2(m_ui->warnings.isEmpty(), qPrintable(m_ui->warningText()));
        delete view;
    }
};

QV_TEST_MAIN(TestRulesPages)
#include "tst_rules_pages.moc"
