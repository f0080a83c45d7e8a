// The proxy-group editor over a real container and database: creating,
// renaming (members and rule targets follow), reordering and deleting
// groups; members and providers marked and applied after their quiet
// spell, when their page closes or before a save; the exit check; the icon
// search; the configuration the builder writes from the stored groups.
#include "model/web_url.h"
#include "model/l10n/msg.h"
#include "qml_harness.h"
#include "scoped_language.h"

#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "app/state/settings_providers.h"
#include "core/config_builder.h"
#include "model/json.h"
#include "model/messages.h"
#include "model/runtime.h"
#include "model/timer_source.h"
#include "model/utils.h"
#include "storage/daos.h"
#include "storage/order_keys.h"
#include "net/http_client.h"
#include "ui/controls/icon_cache.h"
#include "ui/controls/theme_model.h"
#include "ui/pages/groups/group_editing.h"
#include "ui/pages/groups/group_editor_model.h"
#include "ui/pages/groups/groups_view_model.h"
#include "ui/pages/groups/icon_search_model.h"
#include "ui/pages/groups/row_list_model.h"

#include "coro_test.h"
#include "http_test_server.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace std::chrono_literals;
using qv::test::runTask;

namespace {

// Records every dialog ("message") and answers with `answer`.
class GroupEditorDialogs : public DialogPresenter {
public:
    QStringList dialogs;
    QStringList tips;
    std::optional<bool> answer = true;
    void showTipMessage(const QString &text) override { tips << text; }
    QCoro::Task<std::optional<bool>> showMessageDialog(QString, QString message, bool) override
    {
        dialogs << message;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString current) override { co_return current; }
};

ProxyGroup storedGroup(qint64 id, const QString &name, std::optional<std::vector<QString>> proxies = std::nullopt)
{
    ProxyGroup g;
    g.id = id;
    g.name = name;
    g.proxies = std::move(proxies);
    return g;
}

QStringList rowColumn(const groups::RowListModel &model, const QString &role)
{
    QStringList out;
    for (const auto &row : model.rows())
        out << row.values.value(role).toString();
    return out;
}

QStringList nameList(const std::vector<QString> &list)
{
    return QStringList(list.begin(), list.end());
}

// Ids are time-based in the running client: far past 32 bits.
constexpr qint64 kProfile = 1'765'700'000'123;

} // namespace

class TestGroupEditor : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<GlobalState> m_global;
    Container *m_c = nullptr;
    std::unique_ptr<DbProviders> m_p;
    std::shared_ptr<GroupEditorDialogs> m_dialogs;
    std::unique_ptr<UiContext> m_context;
    Subscription m_feed;

    // The writes done, and the groups' feed has read them after the last one.
    void settle()
    {
        QTRY_VERIFY(m_p->writesSettled() == m_p->writesStarted() && m_p->feedsCurrent());
    }
    std::vector<ProxyGroup> stored() { return runTask(m_db->proxyGroups().groupsOf(kProfile).get()); }
    std::unique_ptr<GroupEditorModel> editor(qint64 groupId, TimerSource *timers = nullptr)
    {
        auto e = std::make_unique<GroupEditorModel>(nullptr, timers);
        e->attach(m_context.get());
        e->setProfileId(kProfile);
        e->setGroupId(groupId);
        e->takeSnapshot();
        return e;
    }
    // A second profile, stored only: nothing reads its groups yet.
    qint64 storeOtherProfile()
    {
        Profile p;
        p.id = kProfile + 1;
        p.label = QStringLiteral("P2");
        runTask(m_db->profiles().put(p));
        return p.id;
    }
    void store(const ProxyGroup &g)
    {
        QVERIFY(ProxyGroups(*m_p, kProfile).put(g));
        settle();
    }

    // The profile's group list in a window, with the editor sheet opened on
    // one of its groups as a tap on its row opens it.
    struct EditorWindow {
        QQmlEngine engine;
        QQuickWindow window;
        QList<QQmlError> warnings;
        std::unique_ptr<QObject> view;
        QObject *editor = nullptr;
        GroupEditorModel *model = nullptr;
        ~EditorWindow()
        {
            view.reset();
            UiContext::install(&engine, nullptr);
        }
        [[nodiscard]] QString warningText() const
        {
            QStringList lines;
            for (const auto &w : warnings)
                lines << w.toString();
            return lines.join(u'\n');
        }
        QQuickItem *find(const QString &name) const
        {
            return qobject_cast<QQuickItem *>(test::UiHarness::findIn(window.contentItem(), name));
        }
        // A page pushed on the sheet's stack, once its entrance has ended.
        QQuickItem *push(const QString &page, const QVariantMap &properties)
        {
            QVariant pushed;
            if (!QMetaObject::invokeMethod(editor, "push", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page),
                                           Q_ARG(QVariant, properties)))
                return nullptr;
            auto *stack = editor->property("stack").value<QObject *>();
            if (!QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }))
                return nullptr;
            return qobject_cast<QQuickItem *>(pushed.value<QObject *>());
        }
    };
    // The profile's group list in a window, shown.
    std::unique_ptr<EditorWindow> openGroupsWindow(int width)
    {
        auto w = std::make_unique<EditorWindow>();
        ui::prepareEngine(&w->engine);
        UiContext::install(&w->engine, m_context.get());
        QObject::connect(&w->engine, &QQmlEngine::warnings, &w->engine,
                         [list = &w->warnings](const QList<QQmlError> &more) { *list += more; });
        w->window.resize(width, 700);
        QQmlComponent component(&w->engine, QUrl(QStringLiteral("qrc:/Quorvel/Pages/Groups/GroupsView.qml")));
        if (!component.isReady()) {
            qWarning() << component.errorString();
            return nullptr;
        }
        w->view.reset(component.createWithInitialProperties({{"profileId", kProfile}}));
        auto *view = qobject_cast<QQuickItem *>(w->view.get());
        if (!view)
            return nullptr;
        view->setParentItem(w->window.contentItem());
        view->setSize(QSizeF(width, 700));
        w->window.show();
        if (!QTest::qWaitForWindowExposed(&w->window))
            return nullptr;
        return w;
    }
    std::unique_ptr<EditorWindow> openEditorWindow(qint64 groupId, int width)
    {
        auto w = openGroupsWindow(width);
        if (!w)
            return nullptr;
        QVariant editorValue;
        QMetaObject::invokeMethod(w->view.get(), "openEditor", Q_RETURN_ARG(QVariant, editorValue),
                                  Q_ARG(QVariant, QString::number(groupId)));
        w->editor = editorValue.value<QObject *>();
        w->model = w->editor ? w->editor->property("model").value<GroupEditorModel *>() : nullptr;
        if (!w->model || !QTest::qWaitFor([&] { return w->editor->property("opened").toBool(); }))
            return nullptr;
        return w;
    }

    // The row of the group named `name` in the list under `view`, once made.
    static QQuickItem *groupRowNamed(QQuickItem *view, const QString &name)
    {
        if (view->objectName() == u"groupRow" && view->property("name").toString() == name)
            return view;
        for (QQuickItem *child : view->childItems())
            if (QQuickItem *found = groupRowNamed(child, name))
                return found;
        return nullptr;
    }

private slots:
    void init()
    {
        // A database of its own for every test and every row of one.
        m_db = std::make_unique<AppDatabase>(m_dir.filePath(QStringLiteral("%1-%2.sqlite")
                                                                .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                                                     QString::number(qHash(QString::fromUtf8(
                                                                         QTest::currentDataTag()))))));
        m_global = std::make_unique<GlobalState>();
        m_c = &m_global->initApp(14, Config());
        m_dialogs = std::make_shared<GroupEditorDialogs>();
        m_global->setDialogs(m_dialogs);
        m_p = std::make_unique<DbProviders>(*m_c, *m_db);
        m_c->setService<DbProviders>(m_p.get());
        m_context = std::make_unique<UiContext>(*m_c, *m_global);
        Profile p;
        p.id = kProfile;
        p.label = QStringLiteral("P1");
        p.overwriteType = OverwriteType::custom;
        runTask(m_db->profiles().put(p));
        QTRY_COMPARE(m_c->read(profilesProvider).size(), size_t(1));
        m_feed = m_p->attachProxyGroups(kProfile);
        QTRY_VERIFY(m_c->read(proxyGroupsProvider(kProfile)).hasValue());
    }
    void cleanup()
    {
        m_feed.cancel();
        m_context.reset();
        m_c->setService<DbProviders>(nullptr);
        m_p.reset();
        m_global.reset();
        m_db.reset();
    }

    void numberRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("value"); // -1: null
        QTest::newRow("empty is null") << "" << true << qint64(-1);
        QTest::newRow("leading zeros") << "0012" << true << qint64(12);
        QTest::newRow("letters") << "abc" << false << qint64(-1);
        QTest::newRow("sign") << "-5" << false << qint64(-1);
        QTest::newRow("ten digits past 32 bits") << "9999999999" << true << qint64(9999999999);
        QTest::newRow("eleven digits") << "12345678901" << false << qint64(-1);
    }
    void numberRows()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(qint64, value);
        QCOMPARE(groups::numberFieldAccepts(text), accepted);
        QCOMPARE(groups::numberFieldValue(text), value < 0 ? std::nullopt : std::optional<qint64>(value));

        // Through the form: a refused text stores nothing, a large one keeps every digit.
        auto e = editor(-1);
        QCOMPARE(e->setNumber("interval", text), accepted);
        QCOMPARE(e->edited().interval, value < 0 ? std::nullopt : std::optional<qint64>(value));
        if (accepted)
            QCOMPARE(e->groupMap().value("interval").toString(), value < 0 ? QString() : QString::number(value));
    }

    void listEditsAndOffers()
    {
        QCOMPARE(nameList(groups::withoutNames(std::vector<QString>{"a", "b", "c", "d"}, {"c", "a"})), (QStringList{"b", "d"}));
        QCOMPARE(nameList(groups::withNames(std::nullopt, {"x", "y"})), (QStringList{"x", "y"}));
        QCOMPARE(nameList(groups::movedEntry({"a", "b", "c"}, 2, 0)), (QStringList{"c", "a", "b"}));
        QCOMPARE(nameList(groups::movedEntry({"a", "b", "c"}, 0, 2)), (QStringList{"b", "c", "a"}));
        QCOMPARE(nameList(groups::movedEntry({"a", "b"}, 0, 5)), (QStringList{"a", "b"}));

        // Members: a node by its configuration type, a group by its type's
        // name (not the core's "url-test"), the built-ins in lower case.
        CustomOverwriteDate typed;
        typed.proxies = {{"DIRECT", "Direct", std::nullopt}, {"hk", "ss", std::nullopt}};
        typed.proxyGroups = {storedGroup(1, "Auto")};
        typed.proxyGroups.front().type = GroupType::URLTest;
        QCOMPARE(groups::memberSubtitle("DIRECT", typed), QStringLiteral("Direct")); // the configuration's type wins
        QCOMPARE(groups::memberSubtitle("hk", typed), QStringLiteral("ss"));
        QCOMPARE(groups::memberSubtitle("Auto", typed), QStringLiteral("URLTest"));
        QCOMPARE(groups::memberSubtitle("REJECT", typed), QStringLiteral("reject"));
        QCOMPARE(groups::memberSubtitle("gone", typed), QString());

        CustomOverwriteDate date;
        date.proxies = {{"hk", "ss", std::nullopt}, {"jp", "vmess", std::nullopt}};
        date.proxyGroups = {storedGroup(1, "Auto"), storedGroup(2, "Self")};
        ProxyGroup self = storedGroup(2, "Self", std::vector<QString>{"REJECT", "jp"});
        QStringList offered;
        for (const auto &o : groups::memberOffers(self, date))
            offered << o.name + u':' + o.subtitle;
        QCOMPARE(offered, (QStringList{"DIRECT:direct", "Auto:select", "hk:ss"}));
    }

    void webAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("web");
        QTest::addColumn<QString>("rowText"); // beside the icon on the form
        QTest::newRow("https") << "https://example.org/a.png" << true << "example.org";
        QTest::newRow("ftp") << "ftp://example.org/a.svg" << true << "example.org";
        QTest::newRow("no host") << "https://" << false << "https://";
        QTest::newRow("file") << "file:///tmp/a.png" << false << "file:///tmp/a.png";
        QTest::newRow("data") << "data:image/png;base64,AAAA" << false << "";
        QTest::newRow("name") << "proxy" << false << "proxy";
    }
    void webAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, web);
        QFETCH(QString, rowText);
        QCOMPARE(isWebUrl(text), web);
        auto e = editor(-1);
        e->setText("icon", text);
        QCOMPARE(e->groupMap().value("iconText").toString(), rowText);
    }

    // The preview opens its space first and shows the image only in the
    // last 40 %, ending at full size.
    void previewOpening_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("gap");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("scale");
        QTest::newRow("closed") << 0.0 << 0.0 << 0.0 << 0.5;
        QTest::newRow("half open") << 0.3 << 6.0 << 0.0 << 0.5;
        QTest::newRow("space open") << 0.6 << 12.0 << 0.0 << 0.5;
        QTest::newRow("open") << 1.0 << 12.0 << 1.0 << 1.0;
    }
    void previewOpening()
    {
        QFETCH(double, progress);
        QFETCH(double, gap);
        QFETCH(double, opacity);
        QFETCH(double, scale);
        const groups::PreviewLook look = groups::previewLook(progress);
        QCOMPARE(look.gap, gap);
        QCOMPARE(look.opacity, opacity);
        QCOMPARE(look.scale, scale);
        // The image overshoots a little on its way in.
        QVERIFY(groups::previewLook(0.9).scale > 1.0);
    }

    // A new group needs a name that no stored group has; saved, it gets a
    // time-based id and goes to the end of the list.
    void createRefusesEmptyAndTakenNames()
    {
        store(storedGroup(10, "Proxy"));
        auto e = editor(-1);
        QVERIFY(e->isNew());
        QVERIFY(!runTask(e->save()));
        QCOMPARE(m_dialogs->dialogs, QStringList{Messages::text("proxyGroupNameEmpty")});
        e->setText("name", "Proxy");
        QVERIFY(!runTask(e->save()));
        QCOMPARE(m_dialogs->dialogs.last(), Messages::text("proxyGroupNameDuplicate"));
        QCOMPARE(stored().size(), size_t(1));

        e->setText("name", "proxy"); // another name: case counts
        QVERIFY(runTask(e->save()));
        settle();
        const auto groups = stored();
        QCOMPARE(groups.size(), size_t(2));
        QCOMPARE(groups.back().name, QStringLiteral("proxy"));
        QVERIFY(groups.back().id > 1'000'000);
    }

    // Opened on a stored group before the profile's groups have loaded, the
    // editor waits for it: no edit and no save can make a new group from
    // the empty stand-in, and the group shows once it arrives.
    void storedGroupArrivingLateIsShown()
    {
        const qint64 other = storeOtherProfile();
        ProxyGroup late = storedGroup(20, "Late", std::vector<QString>{"DIRECT"});
        runTask(m_db->proxyGroups().put(late, other));

        auto e = std::make_unique<GroupEditorModel>();
        e->attach(m_context.get());
        e->setProfileId(other);
        e->setGroupId(20);
        e->takeSnapshot();
        QVERIFY(!e->isNew());
        // The groups' query answers on a later turn of the event loop.
        QVERIFY(e->loading());
        e->setText("name", "Typed");
        // Enter in the form: the save says why it does nothing, and the
        // sheet stays.
        QSignalSpy closing(e.get(), &GroupEditorModel::closeRequested);
        e->saveAndClose();
        QTRY_COMPARE(m_dialogs->tips, QStringList{msg::proxyGroupLoading()});
        QVERIFY(!runTask(e->save()));
        QVERIFY(!e->changed());
        QCOMPARE(closing.size(), 0);
        QTRY_VERIFY(!e->loading());
        QCOMPARE(e->groupMap().value("name").toString(), QStringLiteral("Late"));
        QCOMPARE(e->groupMap().value("memberCount").toInt(), 1);
        QVERIFY(!e->changed());
        const auto groups = runTask(m_db->proxyGroups().groupsOf(other).get());
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups.front().name, QStringLiteral("Late"));
    }

    // Renaming moves the members and custom rules that named the group;
    // renaming to the name of another stored group is refused.
    void renameFollowsAndStaysUnique()
    {
        store(storedGroup(10, "A"));
        store(storedGroup(11, "B", std::vector<QString>{"A", "DIRECT"}));
        Rule rule;
        rule.id = 5;
        rule.ruleAction = RuleAction::MATCH;
        rule.ruleTarget = QStringLiteral("A");
        ProfileCustomRules(*m_p, kProfile).put(rule);
        settle();

        auto e = editor(10);
        QCOMPARE(e->edited().name, QStringLiteral("A"));
        e->setText("name", "B");
        QVERIFY(!runTask(e->save()));
        QCOMPARE(m_dialogs->dialogs.last(), Messages::text("proxyGroupNameDuplicate"));
        e->setText("name", "C");
        QVERIFY(runTask(e->save()));
        settle();
        const auto groups = stored();
        QCOMPARE(groups[0].name, QStringLiteral("C"));
        QCOMPARE(groups[1].proxies, std::optional<std::vector<QString>>(std::vector<QString>{"C", "DIRECT"}));
        QCOMPARE(runTask(m_db->rules().customRules(kProfile).get()).front().ruleTarget, std::optional<QString>("C"));
    }

    // The list follows the stored groups row by row; a drag passes (from, to);
    // deleting asks and closes the sheet, and rules keep the deleted name.
    void reorderAndDelete()
    {
        for (qint64 id : {10, 11, 12})
            store(storedGroup(id, QStringLiteral("G%1").arg(id)));
        store(storedGroup(13, "Bad", std::vector<QString>{"gone"}));
        GroupsViewModel list;
        list.attach(m_context.get());
        list.setProfileId(kProfile);
        QCOMPARE(rowColumn(list.rows(), "name"), (QStringList{"G10", "G11", "G12", "Bad"}));
        // No warning while the configuration is being read (here it cannot
        // be: without a core only the fixed targets and the groups count).
        QVERIFY(m_c->read(clashConfigProvider(kProfile)).loading);
        QCOMPARE(rowColumn(list.rows(), "valid"), (QStringList{"true", "true", "true", "true"}));
        QTRY_VERIFY(!m_c->read(clashConfigProvider(kProfile)).loading);
        QCOMPARE(rowColumn(list.rows(), "valid"), (QStringList{"true", "true", "true", "false"}));
        QCOMPARE(rowColumn(list.rows(), "position"), (QStringList{"start", "middle", "middle", "end"}));

        QSignalSpy resets(&list.rows(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(&list.rows(), &QAbstractItemModel::rowsMoved);
        list.move(0, 2);
        QCOMPARE(rowColumn(list.rows(), "name"), (QStringList{"G11", "G12", "G10", "Bad"}));
        QVERIFY(moves.size() >= 1);
        settle();
        QStringList order;
        for (const auto &g : stored())
            order << g.name;
        QCOMPARE(order, (QStringList{"G11", "G12", "G10", "Bad"}));

        auto e = editor(11);
        QSignalSpy closing(e.get(), &GroupEditorModel::closeRequested);
        m_dialogs->answer = std::nullopt; // dismissed: nothing happens
        e->removeGroup();
        QTRY_COMPARE(m_dialogs->dialogs.size(), 1);
        QCOMPARE(closing.size(), 0);
        m_dialogs->answer = true;
        e->removeGroup();
        QTRY_COMPARE(closing.size(), 1);
        QCOMPARE(m_dialogs->dialogs.last(), Messages::text("confirmDeleteProxyGroup"));
        QCOMPARE(rowColumn(list.rows(), "name"), (QStringList{"G12", "G10", "Bad"}));
        QCOMPARE(resets.size(), 0);
        settle();
        QCOMPARE(stored().size(), size_t(3));
    }

    // A group added while the list shows fewer groups than are stored (not
    // read yet, or read before a write that overtook the read) still goes
    // after every stored one, whatever its id; a stored group the list does
    // not show keeps its place when saved.
    void addedGroupGoesAfterEveryStoredOne()
    {
        const qint64 other = storeOtherProfile();
        const QStringList keys = orderKeysFor(2);
        runTask(m_db->proxyGroups().put(storedGroup(30, "Stored 1"), other, keys[0]));
        runTask(m_db->proxyGroups().put(storedGroup(31, "Stored 2"), other, keys[1]));
        ProxyGroups groups(*m_p, other);
        QVERIFY(!m_c->read(proxyGroupsProvider(other)).hasValue());
        QVERIFY(groups.put(storedGroup(20, "Added")));
        QVERIFY(groups.put(storedGroup(21, "Then")));
        QVERIFY(groups.put(storedGroup(30, "Stored 1", std::vector<QString>{"DIRECT"})));
        settle();
        QStringList order;
        QString lastKey;
        for (const auto &g : runTask(m_db->proxyGroups().groupsOf(other).get())) {
            order << g.name;
            QVERIFY2(g.order && *g.order > lastKey, qPrintable(g.name + u' ' + g.order.value_or(QString())));
            lastKey = *g.order;
            if (g.id == 30)
                QCOMPARE(g.proxies, std::optional<std::vector<QString>>(std::vector<QString>{"DIRECT"}));
        }
        QCOMPARE(order, (QStringList{"Stored 1", "Stored 2", "Added", "Then"}));
    }

    // Delete removes the group the editor was opened on, whatever unsaved
    // name the field holds; a delete the database refuses, or one that finds
    // no stored group, keeps the editor open, the group listed, and says so.
    void deleteTakesTheStoredGroup_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("renamed, not saved") << QString();
        QTest::newRow("database refuses") << QStringLiteral("refuse");
        QTest::newRow("gone meanwhile") << QStringLiteral("gone");
    }
    void deleteTakesTheStoredGroup()
    {
        QFETCH(QString, trouble);
        store(storedGroup(10, "Auto"));
        store(storedGroup(11, "Other"));
        auto e = editor(10);
        QSignalSpy closing(e.get(), &GroupEditorModel::closeRequested);
        e->setText("name", "AutoX");
        if (trouble == u"refuse") {
            runTask(m_db->write<Done>({QStringLiteral("none")}, [](SqlConnection &c) {
                c.change(QStringLiteral("CREATE TRIGGER refuse_group_delete BEFORE DELETE ON proxy_groups "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
                return Done{};
            }));
        } else if (trouble == u"gone") {
            // Deleted behind the editor's back (the list still shows it).
            QCOMPARE(runTask(m_db->proxyGroups().removeByName(kProfile, QStringLiteral("Auto"))), 1);
        }
        e->removeGroup();
        QTRY_COMPARE(m_dialogs->dialogs.size(), trouble.isEmpty() ? 1 : 2);
        settle();
        QStringList names;
        for (const auto &g : stored())
            names << g.name;
        if (trouble.isEmpty()) {
            QTRY_COMPARE(closing.size(), 1);
            QCOMPARE(names, QStringList{"Other"});
            QCOMPARE(m_c->read(proxyGroupsProvider(kProfile)).valueOr().size(), size_t(1));
            return;
        }
        QCOMPARE(m_dialogs->dialogs.last(), msg::proxyGroupNotDeleted(QStringLiteral("Auto")));
        QCOMPARE(closing.size(), 0);
        QCOMPARE(e->edited().name, QStringLiteral("AutoX")); // the edit is kept
        if (trouble == u"refuse") {
            QCOMPARE(names, (QStringList{"Auto", "Other"}));
            QTRY_COMPARE(m_c->read(proxyGroupsProvider(kProfile)).valueOr().size(), size_t(2));
        }
    }

    // Marks wait for their quiet spell: three removals change the list
    // once, 450 ms after the last; additions of two kinds are two changes
    // after 350 ms, in the order tapped.
    void membersThroughTheDebounce()
    {
        store(storedGroup(10, "Auto"));
        ManualTimerSource clock;
        auto e = editor(-1, &clock);
        e->setText("name", "Mine");
        e->update([&] {
            ProxyGroup g = e->edited();
            g.proxies = std::vector<QString>{"a", "b", "c", "d", "e"};
            return g;
        }());
        QSignalSpy changes(e.get(), &GroupEditorModel::groupChanged);
        e->markRemove("proxies", "b");
        clock.advance(300ms);
        e->markRemove("proxies", "d");
        e->markRemove("proxies", "a");
        QCOMPARE(rowColumn(e->memberRows(), "marked"), (QStringList{"true", "true", "false", "true", "false"}));
        QCOMPARE(rowColumn(e->memberRows(), "position"), (QStringList{"middle", "middle", "start", "middle", "end"}));
        clock.advance(449ms);
        QCOMPARE(e->edited().proxies->size(), size_t(5));
        changes.clear();
        clock.advance(1ms);
        QCOMPARE(nameList(*e->edited().proxies), (QStringList{"c", "e"}));
        QCOMPARE(changes.size(), 1);

        // Offers leave out the members and the group itself. Each kind
        // waits on its own: the targets' second mark started their wait again.
        QCOMPARE(rowColumn(e->memberOfferRows(), "name"), (QStringList{"DIRECT", "REJECT", "Auto"}));
        changes.clear();
        e->markAdd("targets", "REJECT");
        e->markAdd("groups", "Auto");
        e->markAdd("targets", "DIRECT");
        clock.advance(350ms);
        QCOMPARE(nameList(*e->edited().proxies), (QStringList{"c", "e", "Auto", "REJECT", "DIRECT"}));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(e->memberOfferRows().count(), 0);
    }

    // Marks still waiting are applied when their page closes and before a
    // save, never after the sheet has gone.
    void pendingMarksAppliedOnCloseAndSave()
    {
        store(storedGroup(10, "Auto"));
        ManualTimerSource clock;
        auto e = editor(-1, &clock);
        e->setText("name", "Mine");
        e->markAdd("groups", "Auto");
        e->applyPending(); // the add page closes
        QCOMPARE(nameList(*e->edited().proxies), QStringList{"Auto"});
        QCOMPARE(clock.pendingCount(), qsizetype(0));

        e->markAdd("targets", "DIRECT");
        e->markRemove("proxies", "Auto");
        QVERIFY(runTask(e->save()));
        settle();
        QCOMPARE(nameList(*stored().back().proxies), QStringList{"DIRECT"});

        // A sheet closed with a mark waiting: the mark goes with it.
        e->markAdd("targets", "REJECT");
        QCOMPARE(clock.pendingCount(), qsizetype(1));
        e.reset();
        QCOMPARE(clock.pendingCount(), qsizetype(0));
        clock.advance(1s);
    }

    void includeAllAndSwitches()
    {
        auto e = editor(-1);
        QCOMPARE(e->groupMap().value("includeAllProxies").toBool(), false);
        e->toggle("includeAllProxies");
        QCOMPARE(e->edited().includeAllProxies, std::optional<bool>(true));
        e->toggle("lazy");
        QCOMPARE(e->edited().lazy, std::optional<bool>(true));
        QVERIFY(e->changed());
        e->setType(int(GroupType::Selector)); // the shown type: no change
        e->setType(int(GroupType::URLTest));
        QCOMPARE(e->groupMap().value("typeName").toString(), QStringLiteral("URLTest"));
        // A member the profile does not have shows the warning, include-all or not.
        e->markAdd("targets", "DIRECT");
        e->applyPending();
        QVERIFY(e->groupMap().value("membersValid").toBool());
        e->update([&] {
            ProxyGroup g = e->edited();
            g.proxies->push_back(QStringLiteral("gone"));
            return g;
        }());
        QVERIFY(!e->groupMap().value("membersValid").toBool());
        QCOMPARE(rowColumn(e->memberRows(), "valid"), (QStringList{"true", "false"}));
    }

    // Leaving: unchanged closes at once; changed asks, a dismissed question
    // keeps everything, Cancel discards, Confirm with an empty name keeps
    // the sheet open.
    void exitCheck()
    {
        store(storedGroup(10, "A"));
        auto e = editor(10);
        QSignalSpy closing(e.get(), &GroupEditorModel::closeRequested);
        e->requestExit(false);
        QCOMPARE(closing.size(), 1);
        QVERIFY(m_dialogs->dialogs.isEmpty());

        e->setText("expectedStatus", ""); // "" is not null: a change
        QVERIFY(e->changed());
        m_dialogs->answer = std::nullopt; // dismissed: the sheet and the edit stay
        e->requestExit(false);
        QTRY_COMPARE(m_dialogs->dialogs.size(), 1);
        QCOMPARE(closing.size(), 1);
        QVERIFY(e->changed());
        m_dialogs->answer = false;
        e->requestExit(false);
        QTRY_COMPARE(closing.size(), 2);
        QCOMPARE(m_dialogs->dialogs, QStringList(2, Messages::text("dataChangedSave")));

        m_dialogs->answer = true;
        e->setText("name", "");
        e->requestExit(false);
        QTRY_COMPARE(m_dialogs->dialogs.size(), 4);
        QCOMPARE(m_dialogs->dialogs.last(), Messages::text("proxyGroupNameEmpty"));
        QCOMPARE(closing.size(), 2);
        QCOMPARE(stored().front().name, QStringLiteral("A"));

        // A tap outside with a page above the form asks first.
        m_dialogs->answer = std::nullopt;
        e->requestExit(true);
        QTRY_COMPARE(m_dialogs->dialogs.size(), 5);
        QCOMPARE(m_dialogs->dialogs.last(), Messages::text("confirmExitWindow"));
        QCOMPARE(closing.size(), 2);
    }

    void iconSearch()
    {
        for (const QString url : {"https://a.example/one.png", "https://b.example/two.svg", "https://a.example/x_y.png"})
            runTask(m_db->iconRecords().touch(url));
        ManualTimerSource clock;
        IconSearchModel search(nullptr, &clock);
        search.attach(m_context.get()); // searches at once: every record
        QTRY_COMPARE(search.searches(), 1);
        QCOMPARE(search.recordRows().count(), 3);

        search.setText("a.example");
        search.setText("a.example/one");
        clock.advance(599ms);
        QCOMPARE(search.searches(), 1);
        clock.advance(1ms);
        QTRY_COMPARE(search.searches(), 2);
        QCOMPARE(rowColumn(search.recordRows(), "url"), QStringList{"https://a.example/one.png"});
        QVERIFY(!search.previewable()); // no scheme: searched, not previewed
        search.setText("https://a.example/one.png");
        QVERIFY(search.previewable());

        clock.advance(600ms);
        QTRY_COMPARE(search.searches(), 3);
        search.setText("_"); // a wildcard, as typed
        clock.advance(600ms);
        QTRY_COMPARE(search.searches(), 4);
        QCOMPARE(search.recordRows().count(), 3);
        QVERIFY(!search.previewable());

        // Saving a group with an icon records it.
        auto e = editor(-1);
        e->setText("name", "Iconic");
        e->setText("icon", "https://c.example/new.png");
        QVERIFY(runTask(e->save()));
        settle();
        QTRY_COMPARE(runTask(m_db->iconRecords().search("c.example")).size(), size_t(1));
    }

    // An icon downloaded for the first time lands in the records the icon
    // dialog lists; a cached copy, fresh or expired, adds none.
    void downloadedIconsAreRecorded()
    {
        test::HttpTestServer server([](const test::HttpTestRequest &) { return test::HttpTestReply::ok(QByteArray("\x89PNG\r\n\x1a\n", 8)); });
        QVERIFY(server.start());
        QTemporaryDir cacheDir;
        HttpClient http;
        IconCache cache(cacheDir.path(), &http);
        cache.setRecordHook(IconCache::databaseRecordHook(*m_db));
        const QString url = server.url(QStringLiteral("/flag.png")).toString();
        QSignalSpy ready(&cache, &IconCache::fileReady);

        runTask(cache.load(url));
        QCOMPARE(ready.count(), 1);
        QTRY_COMPARE(runTask(m_db->iconRecords().search(QStringLiteral("/flag.png"))).size(), size_t(1));
        const std::vector<IconRecord> first = runTask(m_db->iconRecords().search(QString()));

        runTask(cache.load(url)); // valid on disk: shown, not fetched
        QCOMPARE(server.requests.size(), 1);
        QFile file(cache.pathFor(url));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-8), QFileDevice::FileModificationTime));
        file.close();
        runTask(cache.load(url)); // expired: fetched again, not recorded again
        QCOMPARE(server.requests.size(), 2);
        settle();
        QCOMPARE(runTask(m_db->iconRecords().search(QString())), first);
    }

    // A failed download is written to the application's log, where the logs
    // page shows it.
    void iconFailuresReachTheLog()
    {
        test::HttpTestServer server([](const test::HttpTestRequest &) { return test::HttpTestReply::status_(404); });
        QVERIFY(server.start());
        QTemporaryDir cacheDir;
        HttpClient http;
        IconCache cache(cacheDir.path(), &http);
        QStringList logs;
        AppLogger::instance().setSink([&logs](const Log &l) { logs << l.payload; });
        runTask(cache.load(server.url(QStringLiteral("/gone.png")).toString()));
        AppLogger::instance().setSink({});
        QCOMPARE(logs.filter(QStringLiteral("CacheManager: Failed to download file from ")).size(), 1);
    }

    // The groups saved through the editor are the configuration's groups.
    void builderWritesTheEditedGroups()
    {
        store(storedGroup(10, "Auto"));
        auto e = editor(-1);
        e->setText("name", "Main");
        e->setType(int(GroupType::URLTest));
        e->setNumber("interval", "3000000000");
        e->markAdd("groups", "Auto");
        e->markAdd("targets", "DIRECT");
        QVERIFY(runTask(e->save()));
        settle();

        ConfigBuilderEnvironment env;
        env.profilesDir = [this] { return m_dir.path(); };
        env.profileConfig = [](qint64) -> QCoro::Task<Json> {
            co_return parseJson(QByteArrayLiteral(R"({"proxies":[{"name":"hk","type":"ss"}],
                "proxy-groups":[{"name":"FromFile","type":"select","proxies":["hk"]}],"rules":["MATCH,DIRECT"]})"));
        };
        CoreConfigBuilder builder(env);
        QStringList tips;
        const QString text = runTask(applySetupState(*m_c, builder, kProfile, [&tips](const QString &tip) { tips << tip; }));
        QVERIFY2(tips.isEmpty(), qPrintable(tips.join(u'\n')));
        QVERIFY2(!text.contains(u"name: FromFile"), qPrintable(text)); // the override's groups replace the file's
        QVERIFY2(text.contains(u"name: Main"), qPrintable(text));
        QVERIFY2(text.contains(u"name: Auto"), qPrintable(text));
        QVERIFY2(text.contains(u"type: url-test"), qPrintable(text));
        QVERIFY2(text.contains(u"interval: 3000000000"), qPrintable(text));
    }

    // The members page shows the group's members, in a compact window's
    // bottom sheet as in a wide window's side sheet; a row's remove button
    // takes its member out and its handle moves it.
    void membersPageShowsItsRows_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("side sheet") << 900;
        QTest::newRow("bottom sheet") << 500;
    }
    void membersPageShowsItsRows()
    {
        QFETCH(int, width);
        const qint64 id = kProfile + 1;
        store(storedGroup(id, "Auto", std::vector<QString>{"DIRECT", "REJECT", "gone"}));
        auto w = openEditorWindow(id, width);
        QVERIFY(w);
        QTRY_COMPARE(w->model->edited().name, QStringLiteral("Auto"));
        QQuickItem *page = w->push("EditListView.qml", {{"list", "proxies"}});
        QVERIFY(page);
        QQuickItem *surface = w->find("editorSurface");
        QVERIFY(surface);
        const QRectF shown = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
        // The rows on the sheet, top to bottom, by the member each shows.
        const auto rows = [&] {
            QMap<double, QQuickItem *> byY;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == u"nameRowButton" && item->isVisible()) {
                    QQuickItem *row = item->parentItem();
                    const QRectF r = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
                    if (r.height() > 0 && shown.contains(r))
                        byY.insert(r.top(), row);
                }
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(page);
            return byY.values();
        };
        const auto names = [&] {
            QStringList out;
            for (QQuickItem *row : rows())
                out << row->property("name").toString();
            return out;
        };
        QTRY_COMPARE(names(), (QStringList{"DIRECT", "REJECT", "gone"}));
        QVERIFY(!w->find("entryRows") || w->find("entryRows")->height() > 0);

        // Remove: the row's button, then the quiet spell.
        QQuickItem *remove = qobject_cast<QQuickItem *>(test::UiHarness::findIn(rows()[1], "nameRowButton"));
        QTest::mouseClick(&w->window, Qt::LeftButton, {},
                          remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
        QTRY_COMPARE(nameList(*w->model->edited().proxies), (QStringList{"DIRECT", "gone"}));
        QTRY_COMPARE(names(), (QStringList{"DIRECT", "gone"}));

        // Move: "gone" dragged by its handle above "DIRECT".
        QQuickItem *handle = qobject_cast<QQuickItem *>(test::UiHarness::findIn(rows()[1], "entryHandle"));
        QVERIFY(handle);
        const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        const QPoint to = rows()[0]->mapToScene(QPointF(0, 2)).toPoint();
        QTest::mousePress(&w->window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(&w->window, QPoint(from.x(), from.y() + (to.y() - from.y()) * step / 5));
        QTest::mouseRelease(&w->window, Qt::LeftButton, {}, QPoint(from.x(), to.y()));
        QTRY_COMPARE(nameList(*w->model->edited().proxies), (QStringList{"gone", "DIRECT"}));
        QTRY_COMPARE(names(), (QStringList{"gone", "DIRECT"}));
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // The form's values, its inline fields and the members page's info icon
    // grow with half the text scale: 16 x (1 + (s - 1) / 2).
    void sizesFollowHalfTheTextScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("smaller") << 0.8;
        QTest::newRow("default") << 1.0;
        QTest::newRow("largest") << 1.4;
    }
    void sizesFollowHalfTheTextScale()
    {
        QFETCH(double, scale);
        ThemeProps theme = m_c->read(themeSettingProvider);
        theme.textScale = TextScale{true, scale};
        m_c->set(themeSettingProvider, theme);
        const double expected = 16 * (1 + (scale - 1) / 2);
        const qint64 id = kProfile + 1;
        store(storedGroup(id, "Auto"));
        auto w = openEditorWindow(id, 900);
        QVERIFY(w);
        QTRY_COMPARE(w->model->edited().name, QStringLiteral("Auto"));
        const auto pixelSize = [](QQuickItem *item) { return item->property("font").value<QFont>().pixelSize(); };
        QQuickItem *value = w->find("formValueText");
        QQuickItem *field = w->find("nameField");
        QVERIFY(value && field);
        QVERIFY2(std::abs(pixelSize(value) - expected) < 1, qPrintable(QString::number(pixelSize(value))));
        QCOMPARE(pixelSize(field), pixelSize(value));
        QVERIFY(w->push("EditListView.qml", {{"list", "proxies"}}));
        QQuickItem *info = w->find("includeAllInfo");
        QVERIFY(info);
        QCOMPARE(info->property("size").toDouble(), expected);
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // The address field's label rests inside while the field is empty and
    // not focused, and stays, above the text, once the field has text.
    void iconFieldKeepsItsLabel()
    {
        const qint64 id = kProfile + 1;
        store(storedGroup(id, "Auto"));
        auto w = openEditorWindow(id, 900);
        QVERIFY(w);
        QQuickItem *page = w->push("IconEditView.qml", {{"initialText", QString()}});
        QVERIFY(page);
        QQuickItem *field = w->find("iconField");
        QQuickItem *label = w->find("iconFieldLabel");
        QVERIFY(field && label);
        const auto labelBox = [&] { return label->mapRectToItem(field, label->boundingRect()); };
        field->setFocus(false);
        QVERIFY(label->isVisible());
        QTRY_VERIFY(std::abs(labelBox().center().y() - field->height() / 2) < 1);
        field->forceActiveFocus();
        for (const QChar c : QStringLiteral("http://a.test/i.png"))
            QTest::keyClick(&w->window, c.toLatin1());
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("http://a.test/i.png"));
        field->setFocus(false);
        page->forceActiveFocus();
        QVERIFY(!field->hasActiveFocus());
        QVERIFY(label->isVisible());
        QCOMPARE(label->property("text").toString(), QStringLiteral("iconUrl"));
        // Above the text, not over it.
        QTRY_VERIFY2(labelBox().bottom() <= field->property("topPadding").toDouble() + 0.5,
                     qPrintable(QStringLiteral("%1").arg(labelBox().bottom())));
        QVERIFY(labelBox().top() >= -field->y());
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // With no icon used before, the empty state's drawing and text stand
    // under the address field, clear of it, at every width.
    void iconPageEmptyStateUnderTheField_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("400") << 400;
        QTest::newRow("680") << 680;
        QTest::newRow("1280") << 1280;
    }
    void iconPageEmptyStateUnderTheField()
    {
        QFETCH(int, width);
        const qint64 id = kProfile + 1;
        store(storedGroup(id, "Auto"));
        auto w = openEditorWindow(id, width);
        QVERIFY(w);
        QQuickItem *page = w->push("IconEditView.qml", {{"initialText", QString()}});
        QVERIFY(page);
        QQuickItem *field = w->find("iconField");
        QQuickItem *empty = w->find("iconRecordsEmpty");
        QVERIFY(field && empty);
        QTRY_VERIFY(empty->isVisible() && empty->height() > 0);
        auto *drawing = qobject_cast<QQuickItem *>(test::UiHarness::findIn(empty, "nullStatusIllustration_data"));
        QVERIFY(drawing);
        const QRectF fieldBox = field->parentItem()->mapRectToScene(
            QRectF(0, 0, field->parentItem()->width(), field->parentItem()->height()));
        QTRY_VERIFY2(drawing->mapRectToScene(QRectF(0, 0, drawing->width(), drawing->height())).top()
                         >= fieldBox.bottom() + 16,
                     qPrintable(QStringLiteral("%1 %2").arg(drawing->mapToScene(QPointF()).y()).arg(fieldBox.bottom())));
        const QRectF emptyBox = empty->mapRectToScene(QRectF(0, 0, empty->width(), empty->height()));
        const QRectF drawn = drawing->mapRectToScene(QRectF(0, 0, drawing->width(), drawing->height()));
        QVERIFY(emptyBox.contains(drawn));
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // The icons used before stand in one grouped list under their title,
    // newest first, each row with its icon; a tap on one hands its address
    // to the form.
    void iconRecordsAreAGroupedList()
    {
        const qint64 id = kProfile + 1;
        store(storedGroup(id, "Auto"));
        for (const QString &url : {QStringLiteral("http://127.0.0.1:9/a.png"), QStringLiteral("http://127.0.0.1:9/b.png")})
            runTask(m_db->iconRecords().touch(url));
        // In the order the records come, the most recent first.
        QStringList urls;
        for (const IconRecord &record : runTask(m_db->iconRecords().search(QString())))
            urls << record.url;
        QCOMPARE(urls.size(), 2);
        auto w = openEditorWindow(id, 900);
        QVERIFY(w);
        QQuickItem *page = w->push("IconEditView.qml", {{"initialText", QString()}});
        QVERIFY(page);
        QList<QQuickItem *> rows;
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == u"iconRecord" && item->isVisible())
                rows << item;
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        QTRY_VERIFY((rows.clear(), collect(page), rows.size() == 2));
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QQuickItem *list = w->find("iconRecordList");
        QVERIFY(list && list->isVisible());
        QCOMPARE(test::UiHarness::findIn(list, "listHeaderTitle")->property("text").toString(), QStringLiteral("iconRecords"));
        QCOMPARE(rows[0]->property("tileTitle").toString(), urls[0]);
        QCOMPARE(rows[1]->property("tileTitle").toString(), urls[1]);
        QCOMPARE(rows[0]->property("position").toString(), QStringLiteral("start"));
        QCOMPARE(rows[1]->property("position").toString(), QStringLiteral("end"));
        QCOMPARE(rows[1]->y(), rows[0]->y() + rows[0]->height());
        auto *icon = qobject_cast<QQuickItem *>(test::UiHarness::findIn(rows[1], "iconRecordIcon"));
        QVERIFY(icon);
        QCOMPARE(icon->width(), 28.0);
        QCOMPARE(icon->height(), 28.0);
        QCOMPARE(icon->property("src").toString(), urls[1]);
        QTest::mouseClick(&w->window, Qt::LeftButton, {},
                          rows[1]->mapToScene(QPointF(rows[1]->width() / 2, rows[1]->height() / 2)).toPoint());
        auto *stack = w->editor->property("stack").value<QObject *>();
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QCOMPARE(w->model->edited().icon, std::optional<QString>(urls[1]));
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // The icon page hands the typed address to the form only from its
    // header's back arrow or Enter; Escape and the back key leave the icon
    // as it was. The sheet stays open either way.
    void iconPageTakesTheTextOnlyWhenAsked_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("taken");
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("back key") << "back" << false;
        QTest::newRow("header arrow") << "arrow" << true;
        QTest::newRow("Enter") << "enter" << true;
    }
    void iconPageTakesTheTextOnlyWhenAsked()
    {
        QFETCH(QString, way);
        QFETCH(bool, taken);
        const qint64 id = kProfile + 1;
        const QString before = QStringLiteral("http://127.0.0.1:9/old.png");
        const QString typed = QStringLiteral("http://127.0.0.1:9/new.png");
        ProxyGroup g = storedGroup(id, "Auto");
        g.icon = before;
        store(g);
        auto w = openEditorWindow(id, 900);
        QVERIFY(w);
        QTRY_COMPARE(w->model->edited().icon, std::optional<QString>(before));
        QQuickItem *page = w->push("IconEditView.qml", {{"initialText", before}});
        QVERIFY(page);
        QQuickItem *field = w->find("iconField");
        QVERIFY(field);
        field->forceActiveFocus();
        QTest::keyClick(&w->window, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : typed)
            QTest::keyClick(&w->window, c.toLatin1());
        QTRY_COMPARE(field->property("text").toString(), typed);
        if (way == u"escape") {
            QTest::keyClick(&w->window, Qt::Key_Escape);
        } else if (way == u"back") {
            QTest::keyClick(&w->window, Qt::Key_Left, Qt::AltModifier);
        } else if (way == u"arrow") {
            auto *arrow = qobject_cast<QQuickItem *>(test::UiHarness::findIn(page, "sheetLeading"));
            QVERIFY(arrow && arrow->isVisible());
            QTest::mouseClick(&w->window, Qt::LeftButton, {},
                              arrow->mapToScene(QPointF(arrow->width() / 2, arrow->height() / 2)).toPoint());
        } else {
            QTest::keyClick(&w->window, Qt::Key_Return);
        }
        auto *stack = w->editor->property("stack").value<QObject *>();
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QCOMPARE(w->model->edited().icon, std::optional<QString>(taken ? typed : before));
        QVERIFY(w->editor->property("opened").toBool());
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // Groups made in one batch have ids a JavaScript number cannot tell
    // apart: a tap on a group's row opens that group, and its save changes
    // that group alone.
    void tappedGroupOpensItsOwnEditor()
    {
        const qint64 base = kProfile << 20;
        const qint64 proxyId = base + 1;
        const qint64 autoId = base + 2;
        QCOMPARE(double(proxyId), double(autoId));
        store(storedGroup(proxyId, "Proxy"));
        store(storedGroup(autoId, "Auto"));
        auto w = openGroupsWindow(900);
        QVERIFY(w);
        auto *view = qobject_cast<QQuickItem *>(w->view.get());
        for (const auto &[name, id] : {std::pair{QStringLiteral("Auto"), autoId}, std::pair{QStringLiteral("Proxy"), proxyId}}) {
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = groupRowNamed(view, name)));
            QTest::mouseClick(&w->window, Qt::LeftButton, {},
                              row->mapToScene(QPointF(row->width() / 3, row->height() / 2)).toPoint());
            QPointer<GroupEditorModel> model;
            QTRY_VERIFY((model = view->findChild<GroupEditorModel *>()) && !model->loading());
            QCOMPARE(model->edited().id, id);
            QCOMPARE(model->edited().name, name);
            model->setText("filter", name + QStringLiteral("-only"));
            model->saveAndClose();
            QTRY_VERIFY(!model);
        }
        settle();
        QStringList filters;
        for (const ProxyGroup &g : stored())
            filters << QStringLiteral("%1 %2 %3").arg(g.id).arg(g.name, g.filter.value_or(QString()));
        filters.sort();
        QCOMPARE(filters, (QStringList{QStringLiteral("%1 Proxy Proxy-only").arg(proxyId),
                                       QStringLiteral("%1 Auto Auto-only").arg(autoId)}));
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // While a group's row is held by its handle and dragged past the top,
    // the row it passed slides down into the place it left and stays
    // shown, the card is drawn there, the held row stays over the top
    // place; the drop stores the new order.
    void heldGroupLeavesTheOthersShown()
    {
        store(storedGroup(kProfile + 1, "Auto"));
        store(storedGroup(kProfile + 2, "Self"));
        store(storedGroup(kProfile + 3, "Last"));
        auto w = openGroupsWindow(900);
        QVERIFY(w);
        auto *view = qobject_cast<QQuickItem *>(w->view.get());
        const auto rowOf = [&](const QString &name) { return groupRowNamed(view, name); };
        QTRY_VERIFY(rowOf("Auto") && rowOf("Self") && rowOf("Last"));
        QQuickItem *auto_ = rowOf("Auto");
        QQuickItem *self = rowOf("Self");
        // Where a row's card is drawn: its one child, moved while it is held.
        const auto drawn = [](QQuickItem *slot) {
            QQuickItem *card = slot->childItems().constFirst();
            return card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        };
        const QRectF autoPlace = drawn(auto_);
        const QRectF selfPlace = drawn(self);
        const QRectF lastPlace = drawn(rowOf("Last"));
        const QPointF freed(selfPlace.center().x(), selfPlace.center().y());
        const auto colourAt = [&](const QImage &shot) {
            return shot.pixelColor((freed * shot.devicePixelRatio()).toPoint());
        };
        const QColor card = colourAt(w->window.grabWindow());
        auto *handle = qobject_cast<QQuickItem *>(test::UiHarness::findIn(self, "groupHandle"));
        QVERIFY(handle);
        const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        const QPoint to = from - QPoint(0, int(selfPlace.height() + 30));
        QTest::mousePress(&w->window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(&w->window, from + (to - from) * step / 6);
        QTRY_VERIFY2(qAbs(drawn(auto_).top() - selfPlace.top()) < 1, qPrintable(QString::number(drawn(auto_).top())));
        QTRY_VERIFY(qAbs(drawn(self).center().y() - autoPlace.center().y()) < 1);
        QCOMPARE(drawn(rowOf("Last")), lastPlace);
        for (QQuickItem *slot : {auto_, self}) {
            QVERIFY(slot->isVisible() && slot->childItems().constFirst()->isVisible());
            QCOMPARE(slot->opacity(), 1.0);
            QVERIFY(QRectF(0, 0, 900, 700).contains(drawn(slot)));
        }
        QCOMPARE(colourAt(w->window.grabWindow()), card);
        QTest::mouseRelease(&w->window, Qt::LeftButton, {}, to);
        const auto storedNames = [&] {
            QStringList out;
            for (const ProxyGroup &g : stored())
                out << g.name;
            return out;
        };
        QTRY_COMPARE(storedNames(), (QStringList{"Self", "Auto", "Last"}));
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // In Russian, where labels are long, every inline field of the form is
    // as wide as its hint ("Optional") asks, and each label ends 16 before
    // its value, on more lines where it must.
    void longLabelsLeaveTheHintsTheirRoom()
    {
        const test::ScopedLanguage russian(QStringLiteral("ru"));
        store(storedGroup(kProfile + 1, "Auto"));
        auto w = openEditorWindow(kProfile + 1, 400);
        QVERIFY(w);
        QTRY_COMPARE(w->model->edited().name, QStringLiteral("Auto"));
        QList<QQuickItem *> fields;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == u"inlineField" && item->isVisible())
                fields << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(w->window.contentItem());
        QVERIFY(fields.size() >= 3);
        for (QQuickItem *field : fields) {
            const QString hint = field->property("placeholderText").toString();
            QCOMPARE(hint, Messages::text("optional"));
            QVERIFY2(field->width() + 0.5 >= field->implicitWidth(), qPrintable(hint));
            QQuickItem *row = field->parentItem()->parentItem();
            auto *label = qobject_cast<QQuickItem *>(test::UiHarness::findIn(row, "formRowLabel"));
            QVERIFY(label);
            const double labelEnd = label->mapToItem(row, QPointF(label->width(), 0)).x();
            QVERIFY2(labelEnd + 16 <= field->mapToItem(row, QPointF(0, 0)).x() + 0.5,
                     qPrintable(label->property("text").toString()));
            QVERIFY(label->property("contentWidth").toDouble() <= label->width() + 0.5);
        }
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
    }

    // The views load without a warning: the list, the editor sheet and
    // every page it pushes.
    void viewsLoad()
    {
        const qint64 autoId = kProfile + 1;
        store(storedGroup(autoId, "Auto", std::vector<QString>{"DIRECT", "gone"}));
        store(storedGroup(kProfile + 2, "Second"));
        auto w = openEditorWindow(autoId, 900);
        QVERIFY(w);
        QQuickWindow &window = w->window;
        auto *view = qobject_cast<QQuickItem *>(w->view.get());
        auto *groupList = view->findChild<QObject *>(QStringLiteral("groupList"));
        QVERIFY(groupList);
        QTRY_COMPARE(groupList->property("count").toInt(), 2);
        // A row is one line of each body style high, and 16.
        {
            auto *theme = w->engine.singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
            QVERIFY(theme);
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = qobject_cast<QQuickItem *>(test::UiHarness::findIn(view, "groupRow"))));
            QCOMPARE(row->height(), theme->bodyLargeHeight() + theme->bodyMediumHeight() + 16);
        }
        QObject *editor = w->editor;
        GroupEditorModel *model = w->model;
        QTRY_COMPARE(model->edited().name, QStringLiteral("Auto"));
        // The form's section titles start where its rows' labels do.
        {
            const auto sceneLeft = [&](const QString &name) {
                auto *item = qobject_cast<QQuickItem *>(test::UiHarness::findIn(window.contentItem(), name));
                return item && item->isVisible() ? item->mapToScene(QPointF(0, 0)).x() : -1.0;
            };
            QTRY_VERIFY(sceneLeft(QStringLiteral("formRowLabel")) > 0);
            QCOMPARE(sceneLeft(QStringLiteral("listHeaderTitle")), sceneLeft(QStringLiteral("formRowLabel")));
        }
        const auto grab = [&](const QString &name) {
            QTest::qWait(50);
            const QString dir = qEnvironmentVariable("QUORVEL_GROUP_SHOTS");
            if (!dir.isEmpty())
                window.grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
        };
        // The icon row shows the icon, not the text of its image data; a
        // link by its host beside the icon.
        {
            QImage dot(8, 8, QImage::Format_ARGB32);
            dot.fill(Qt::red);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            dot.save(&buffer, "PNG");
            model->setText("icon", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
            auto *image = qobject_cast<QQuickItem *>(test::UiHarness::findIn(window.contentItem(), "iconRowImage"));
            auto *text = qobject_cast<QQuickItem *>(test::UiHarness::findIn(window.contentItem(), "iconRowText"));
            QVERIFY(image && text);
            QTRY_VERIFY(image->isVisible() && image->property("ready").toBool());
            QCOMPARE(text->property("text").toString(), QString());
            model->setText("icon", QStringLiteral("http://127.0.0.1:9/icons/a.png"));
            QTRY_COMPARE(text->property("text").toString(), QStringLiteral("127.0.0.1"));
            QVERIFY(image->isVisible());
            QVERIFY(text->mapToScene(QPointF(text->width(), 0)).x() <= image->mapToScene(QPointF(0, 0)).x());
            model->setText("icon", QString());
            QTRY_COMPARE(text->property("text").toString(), qtTrId("optional"));
            QVERIFY(!image->isVisible());
        }
        grab("form");
        for (const auto &[page, props] : std::vector<std::pair<QString, QVariantMap>>{
                 {"EditListView.qml", {{"list", "proxies"}}},
                 {"AddListView.qml", {{"list", "proxies"}}},
                 {"IconEditView.qml", {{"initialText", "http://127.0.0.1:9/a.png"}}}}) {
            QVariant pushed;
            QVERIFY(QMetaObject::invokeMethod(editor, "push", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page),
                                              Q_ARG(QVariant, props)));
            auto *pushedItem = qobject_cast<QQuickItem *>(pushed.value<QObject *>());
            QVERIFY(pushedItem);
            // Every page finds the sheet's own page scope, then the profile, above it.
            QStringList kinds;
            QVariant profileSeen;
            for (QQuickItem *at = pushedItem; at; at = at->parentItem()) {
                const QString kind = at->property("scopeKind").toString();
                if (!kind.isEmpty())
                    kinds << kind;
                if (kind == u"editor" && !profileSeen.isValid())
                    profileSeen = at->property("profileId");
            }
            QCOMPARE(kinds.mid(0, 2), (QStringList{"page", "editor"}));
            QCOMPARE(profileSeen.toLongLong(), kProfile);
            grab(page.section(u'.', 0, 0));
            QVERIFY(QMetaObject::invokeMethod(editor, "back"));
        }
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warningText()));
        // Back on the form with no change closes the whole sheet through its page scope.
        QSignalSpy closing(model, &GroupEditorModel::closeRequested);
        QPointer<QObject> sheet(editor);
        // A sheet still opening takes no close (a slow machine is still in
        // its enter transition here).
        QTRY_VERIFY(editor->property("opened").toBool());
        QVERIFY(QMetaObject::invokeMethod(editor, "back"));
        QTRY_COMPARE(closing.size(), 1);
        QTRY_VERIFY(!sheet || !sheet->property("visible").toBool());
    }
};

QV_TEST_MAIN(TestGroupEditor)
#include "tst_group_editor.moc"
