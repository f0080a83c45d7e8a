// A read of the database posted before the user's write runs before it on
// the database's one worker and answers after the view model has shown the
// write. Through each kind of list the pages read from the database, over a
// real SQLite file: that older answer is never shown, and once the worker is
// through, the view shows the write together with the change another write
// made meanwhile, as the database holds them.
#include "qml_harness.h"
#include "app/state/db_providers.h"
#include "model/profile_config.h"
#include "storage/daos.h"
#include "ui/pages/groups/groups_view_model.h"
#include "ui/pages/groups/row_list_model.h"
#include "ui/pages/rules/override_view_model.h"
#include "ui/pages/rules/rule_list_model.h"
#include "coro_test.h"
#include "worker_hold.h"

#include <QAbstractItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr qint64 kProfile = 1'765'700'000'321;
constexpr qint64 kOther = kProfile + 1;

template <class T>
QCoro::Task<> discarded(QCoro::Task<T> task)
{
    co_await std::move(task);
}

Profile storedProfile(qint64 id)
{
    Profile p;
    p.id = id;
    p.label = QStringLiteral("P%1").arg(id);
    return p;
}

ProxyGroup group(qint64 id, const QString &name)
{
    ProxyGroup g;
    g.id = id;
    g.name = name;
    return g;
}

QStringList ruleColumn(const RuleListModel &model, int role)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.data(model.index(i), role).toString();
    return out;
}

} // namespace

class TestOvertakenReads : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<UiHarness> m_ui;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<state::DbProviders> m_p;

    void settle() { QTRY_VERIFY(m_p->writesSettled() == m_p->writesStarted() && m_p->feedsCurrent()); }

private slots:
    void init()
    {
        m_ui = std::make_unique<UiHarness>();
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1.sqlite").arg(QString::fromLatin1(QTest::currentDataTag()))));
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

    void olderReadIsNotShownOverTheWrite_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("override mode") << "overrideMode";
        QTest::newRow("group order") << "groups";
        QTest::newRow("added rule order") << "addedRules";
        QTest::newRow("global rule switch") << "ruleSwitch";
    }
    void olderReadIsNotShownOverTheWrite()
    {
        QFETCH(QString, list);
        runTask(m_db->profiles().put(storedProfile(kProfile)));
        runTask(m_db->profiles().put(storedProfile(kOther)));
        QTRY_COMPARE(m_ui->container.read(state::profilesProvider).size(), size_t(2));

        std::unique_ptr<QObject> model;
        std::function<QStringList()> shown;  // what the view model shows
        std::function<QStringList()> stored; // the same, read from the file
        std::function<void()> userWrite;
        // A write of someone else to the tables the list reads: its commit
        // sends the list's query to read again.
        std::function<QCoro::Task<>()> otherWrite;
        QStringList written; // what the list shows once the user's write is in
        if (list == u"overrideMode") {
            auto *vm = new OverrideViewModel;
            model.reset(vm);
            vm->attach(&m_ui->context);
            vm->setProfileId(kProfile);
            shown = [vm] { return QStringList{QString::number(vm->mode())}; };
            stored = [this] {
                return QStringList{QString::number(int(findById(runTask(m_db->profiles().all().get()), kProfile)->overwriteType))};
            };
            userWrite = [vm] { vm->setMode(int(OverwriteType::custom)); };
            otherWrite = [this] {
                Profile renamed = storedProfile(kOther);
                renamed.label = QStringLiteral("renamed");
                return discarded(m_db->profiles().put(renamed));
            };
            written = QStringList{QString::number(int(OverwriteType::custom))};
        } else if (list == u"groups") {
            QVERIFY(state::ProxyGroups(*m_p, kProfile).put(group(11, QStringLiteral("A"))));
            QVERIFY(state::ProxyGroups(*m_p, kProfile).put(group(12, QStringLiteral("B"))));
            auto *vm = new GroupsViewModel;
            model.reset(vm);
            vm->attach(&m_ui->context);
            vm->setProfileId(kProfile);
            shown = [vm] {
                QStringList names;
                for (const auto &row : vm->rows().rows())
                    names << row.values.value(QStringLiteral("name")).toString();
                return names;
            };
            stored = [this] {
                QStringList names;
                for (const ProxyGroup &g : runTask(m_db->proxyGroups().groupsOf(kProfile).get()))
                    names << g.name;
                return names;
            };
            QTRY_COMPARE(shown(), (QStringList{"A", "B"}));
            userWrite = [vm] { vm->move(0, 1); };
            otherWrite = [this] {
                return discarded(m_db->proxyGroups().put(group(13, QStringLiteral("C")), kOther));
            };
            written = QStringList{"B", "A"};
        } else {
            const bool switches = list == u"ruleSwitch";
            const Rule a = parseRuleLine(QStringLiteral("DOMAIN,a.example,DIRECT"), 21);
            const Rule b = parseRuleLine(QStringLiteral("DOMAIN,b.example,DIRECT"), 22);
            for (const Rule &r : {b, a}) {
                if (switches)
                    state::GlobalRules(*m_p).put(r);
                else
                    state::ProfileAddedRules(*m_p, kProfile).put(r);
            }
            auto *vm = new RuleListModel;
            model.reset(vm);
            vm->attach(&m_ui->context);
            vm->setKind(switches ? QStringLiteral("switches") : QStringLiteral("added"));
            vm->setProfileId(kProfile);
            const int role = switches ? RuleListModel::EnabledRole : RuleListModel::LineRole;
            shown = [vm, role] { return ruleColumn(*vm, role); };
            if (switches) {
                stored = [this] {
                    const auto disabled = runTask(m_db->rules().rulesOf(kProfile, RuleScene::disabled).get());
                    QStringList out;
                    for (const qint64 id : {21, 22})
                        out << QVariant(std::none_of(disabled.begin(), disabled.end(),
                                                     [id](const Rule &r) { return r.id == id; }))
                                   .toString();
                    return out;
                };
                QTRY_COMPARE(shown(), (QStringList{"true", "true"}));
                userWrite = [vm] { vm->setEnabled(QStringLiteral("21"), false); };
                written = QStringList{"false", "true"};
            } else {
                stored = [this] {
                    QStringList out;
                    for (const Rule &r : runTask(m_db->rules().addedRules(kProfile).get()))
                        out << r.toLine();
                    return out;
                };
                QTRY_COMPARE(shown(), (QStringList{"DOMAIN,a.example,DIRECT", "DOMAIN,b.example,DIRECT"}));
                userWrite = [vm] { vm->move(0, 1); };
                written = QStringList{"DOMAIN,b.example,DIRECT", "DOMAIN,a.example,DIRECT"};
            }
            // A rule of the other profile: the same tables.
            otherWrite = [this] {
                return discarded(m_db->rules().putRule(parseRuleLine(QStringLiteral("DOMAIN,c.example,DIRECT"), 23),
                                                       kOther, RuleScene::added));
            };
        }
        settle();
        QVERIFY(!shown().isEmpty());

        // The other write goes first and the worker is held right behind
        // it, before this thread hears of its commit; the read that commit
        // asks for then waits behind the hold.
        auto other = otherWrite();
        WorkerHold hold(*m_db);
        QTRY_VERIFY(!m_p->feedsCurrent());

        // The user's write: shown at once, posted behind that read.
        userWrite();
        const QStringList afterWrite = shown();
        QCOMPARE(afterWrite, written);
        QList<QStringList> seen;
        QObject recorder; // goes before `seen`
        const auto record = [&] { seen << shown(); };
        if (auto *items = qobject_cast<QAbstractItemModel *>(
                list == u"groups" ? static_cast<QObject *>(&static_cast<GroupsViewModel *>(model.get())->rows())
                                  : model.get())) {
            connect(items, &QAbstractItemModel::dataChanged, &recorder, record);
            connect(items, &QAbstractItemModel::rowsMoved, &recorder, record);
            connect(items, &QAbstractItemModel::rowsInserted, &recorder, record);
            connect(items, &QAbstractItemModel::rowsRemoved, &recorder, record);
            connect(items, &QAbstractItemModel::modelReset, &recorder, record);
            connect(items, &QAbstractItemModel::layoutChanged, &recorder, record);
        } else {
            connect(static_cast<OverrideViewModel *>(model.get()), &OverrideViewModel::modeChanged, &recorder, record);
        }

        hold.release();
        runTask(std::move(other));
        settle();
        for (const QStringList &s : seen)
            QCOMPARE(s, afterWrite);
        QCOMPARE(shown(), afterWrite);
        QCOMPARE(stored(), afterWrite);
        // The list read after both writes: the other profile's row is there
        // too, so the reads were not simply dropped.
        if (list == u"overrideMode")
            QCOMPARE(findById(m_ui->container.read(state::profilesProvider), kOther)->label, QStringLiteral("renamed"));
    }
};

QV_TEST_MAIN(TestOvertakenReads)
#include "tst_overtaken_reads.moc"
