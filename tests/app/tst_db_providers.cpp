// The database-backed providers over a real SQLite file: watched queries
// feed the states, operations publish first and write afterwards, and a
// failed write takes back only its own change.
#include "app/actions/scripts_action.h"
#include "app/startup/managed_profile_wiring.h"
#include "app/state/cloud_providers.h"
#include "app/state/db_providers.h"
#include "model/messages.h"
#include "app/state/settings_providers.h"
#include "cloud/managed_profile_service.h"
#include "cloud/managed_runtime_store.h"
#include "platform/secret_store.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "model_print.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using qv::test::runTask;

namespace {

// A helper profile carries no place unless the test gives one, so a put without an order leaves
// the position to the code under test. Id and label are the parts the tests compare.
Profile profile(qint64 id, const QString &label, std::optional<qint64> order = std::nullopt)
{
    Profile p;
    p.id = id;
    p.label = label;
    p.url = QStringLiteral("https://example.com/%1").arg(id);
    p.autoUpdateDuration = std::chrono::hours(24);
    p.order = order;
    return p;
}

// The id goes into the rule's domain, so rules with different ids differ in content too: id 2
// gives a DOMAIN-SUFFIX rule for r2.com. Without an order the rule has no sort key, and put has to
// make one.
Rule rule(qint64 id, const QString &target = QStringLiteral("DIRECT"), std::optional<QString> order = std::nullopt)
{
    Rule r = parseRuleLine(QStringLiteral("DOMAIN-SUFFIX,r%1.com,%2").arg(id).arg(target), id);
    r.order = std::move(order);
    return r;
}

// The order stays unset, so a sort key found on a group later was given by put or move, not by the
// test.
ProxyGroup group(qint64 id, const QString &name, std::vector<QString> proxies = {})
{
    ProxyGroup g;
    g.id = id;
    g.name = name;
    g.proxies = std::move(proxies);
    return g;
}

// Keeps the order of the items, so comparing the result checks the sequence as well as which items
// are there.
template <class T>
std::vector<qint64> idsOf(const std::vector<T> &items)
{
    std::vector<qint64> out;
    for (const auto &i : items)
        out.push_back(i.id);
    return out;
}

// Keeps the list's order; a test that cares only about membership sorts the result first.
QStringList labelsOf(const std::vector<Profile> &profiles)
{
    QStringList out;
    for (const auto &p : profiles)
        out << p.label;
    return out;
}

// Makes chosen writes fail inside SQLite, so the failure comes from the database itself after the
// change was already published. The condition is SQL pasted into the WHEN clause and speaks of the
// new row as NEW. The trigger is named after the table, so one database takes one such call per
// table.
void failInsertsWhen(AppDatabase &db, const QString &table, const QString &condition)
{
    // Waiting for the task matters: the trigger exists before the caller starts the write it
    // should refuse.
    runTask(db.write<Done>({QStringLiteral("none")}, [=](SqlConnection &c) {
        // Both values are filled in by one arg call, in a single pass, so a percent sign followed
        // by a digit inside the condition would be left as it is.
        c.change(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE INSERT ON %1 WHEN %2 "
                                "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                     .arg(table, condition));
        return Done{};
    }));
}

} // namespace

// Checks the operations at three points: what the container shows right after the call, what it
// shows once the write has ended, and what the database holds. An operation publishes its change
// at once and writes it in the background, so a test calls settle before it reads the database or
// counts failures. Each test function and each data row runs on its own database, container and
// providers, built in init and dropped in cleanup.
class TestDbProviders : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared before m_p, which is built on references to the container and the database. Members
    // are destroyed in reverse order, so the providers would go first even without cleanup.
    std::unique_ptr<Container> m_container;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<DbProviders> m_p;

    // Waits until every write started so far has finished.
    void settle() { QTRY_COMPARE(m_p->writesSettled(), m_p->writesStarted()); }
    // Gives an empty list while the provider has no value yet, so an empty result alone does not
    // show that the query has answered. Tests that need this wait for hasValue first.
    template <class T>
    std::vector<T> loaded(const StateProvider<AsyncValue<std::vector<T>>> &provider)
    {
        return m_container->read(provider).valueOr();
    }

private slots:
    // Qt Test runs this before each test function, and again for each row of a data-driven one.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The directory is shared by the whole run, so the file name carries the function and the
        // row: ruleMove with the row "last to first" uses ruleMove-last_to_first.sqlite. Rows
        // therefore do not see each other's data.
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1-%2.sqlite")
                               .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                    QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'))));
        // Stored through the DAO before the providers exist, so this row counts neither as a
        // started write nor as a published change. It also gives the wait below something to wait
        // for, as an empty list would look the same before and after loading.
        runTask(m_db->profiles().put(profile(1, QStringLiteral("One"), 0)));
        m_container = std::make_unique<Container>();
        m_p = std::make_unique<DbProviders>(*m_container, *m_db);
        QTRY_COMPARE(m_container->read(profilesProvider).size(), size_t(1));
    }
    // The providers go first because they were built on the other two objects, and the database
    // goes last.
    void cleanup()
    {
        m_p.reset();
        m_container.reset();
        m_db.reset();
    }

    // A family member is named after its argument, exists while attached and
    // follows its query; two handles share one member.
    void attachedProvidersFollowTheirQueries()
    {
        // The argument is part of the name, and different arguments give different provider
        // objects.
        QCOMPARE(proxyGroupsProvider(3).name(), QStringLiteral("proxyGroupsProvider(3)"));
        QVERIFY(&proxyGroupsProvider(1) != &proxyGroupsProvider(3));
        // Two handles are taken on the same member on purpose; the cancels at the end show that
        // the member lives until the last one is gone.
        auto groups = m_p->attachProxyGroups(1);
        auto again = m_p->attachProxyGroups(1);
        auto count = m_p->attachProxyGroupsCount(1);
        auto script = m_p->attachScript(7);
        QTRY_VERIFY(m_container->read(proxyGroupsCountProvider(1)).hasValue());
        // A script that does not exist is a loaded value holding nullopt, which is different from
        // a query that has not answered yet.
        QTRY_VERIFY(m_container->read(scriptProvider(7)) == AsyncValue<std::optional<Script>>::data(std::nullopt));

        QVERIFY(ProxyGroups(*m_p, 1).put(group(10, QStringLiteral("G"))));
        // Written through the DAO and not through the providers, so the label can reach the state
        // only by way of the watched query.
        runTask(m_db->scripts().put(Script{7, QStringLiteral("S"), QDateTime::fromSecsSinceEpoch(1000)}));
        QTRY_COMPARE(m_container->read(proxyGroupsCountProvider(1)).valueOr(), qint64(1));
        QTRY_COMPARE(m_container->read(scriptProvider(7)).valueOr().value_or(Script{}).label, QStringLiteral("S"));
        // The group was put without a key; the first item of an empty list gets a0.
        QCOMPARE(loaded(proxyGroupsProvider(1)).front().order, std::optional<QString>(QStringLiteral("a0")));

        groups.cancel();
        // The second handle still holds the member.
        QVERIFY(m_container->isAlive(proxyGroupsProvider(1)));
        again.cancel();
        count.cancel();
        script.cancel();
        QVERIFY(!m_container->isAlive(proxyGroupsProvider(1)));
        // The list of scripts was not attached by this test, so nothing may keep it alive once the
        // handle on the single script is cancelled.
        QVERIFY(!m_container->isAlive(scriptsProvider));
        // The feed ends together with the member, so no query goes on working for a state nobody
        // holds.
        QVERIFY(!m_p->isFed(proxyGroupsProvider(1).key()));
    }

    // put looks for a free label, so a second "One" becomes "One(1)". updateById stores what the
    // callback returns, and two profiles may then share a label.
    void putMakesLabelUniqueButUpdateByIdDoesNot()
    {
        Profiles profiles(*m_p);
        profiles.put(profile(2, QStringLiteral("One")));
        QCOMPARE(labelsOf(m_container->read(profilesProvider)), (QStringList{"One", "One(1)"}));
        settle();
        profiles.updateById(2, [](Profile p) {
            p.label = QStringLiteral("One");
            return p;
        });
        profiles.updateById(99, [](Profile p) { return p; }); // no such profile: nothing
        settle();
        QTRY_COMPARE(labelsOf(m_container->read(profilesProvider)), (QStringList{"One", "One"}));
        // The put and the first updateById make two. The call for id 99 starts no write, and the
        // row stored in init did not go through the providers.
        QCOMPARE(m_p->writesStarted(), quint64(2));
    }

    // The list is shown in the store's order from the start, whatever is
    // written: a new profile goes where the store puts it, one rebuilt
    // without its place (as the managed profile's projection builds it, or
    // a switch that stores the new current profile's group) stays where it
    // was, and the list the store sends back after the writes is the same.
    void listKeepsTheStoredOrder()
    {
        Profiles profiles(*m_p);
        // None of these profiles has an order, so their position in the vector decides: 3, 1, 2.
        profiles.setAll({profile(3, "Three"), profile(1, "One"), profile(2, "Two")});
        const std::vector<qint64> shown{3, 1, 2};
        QCOMPARE(idsOf(m_container->read(profilesProvider)), shown);
        settle();
        profiles.put(profile(-1, "Managed"));
        // Rebuilt without an order, as the helper makes it, yet it has to stay second and not move
        // to the end like a new profile.
        profiles.put(profile(1, "One again"));
        // Index 2 is profile 2 here, since the new profile -1 went behind it. This copy comes from
        // the shown list, so it has whatever place the list gave it.
        Profile current = m_container->read(profilesProvider)[2];
        current.currentGroupName = QStringLiteral("Proxy");
        profiles.put(current);
        const std::vector<qint64> withNew{3, 1, 2, -1};
        // Read before settle, so this is the published order, not one the database has sent back.
        QCOMPARE(idsOf(m_container->read(profilesProvider)), withNew);
        settle();
        QCOMPARE(idsOf(runTask(m_db->profiles().all().get())), withNew);
        // No retry is needed: whether or not the database's list has arrived by now, it must equal
        // the one published earlier.
        QCOMPARE(idsOf(m_container->read(profilesProvider)), withNew);
    }

    // init stores profile 1 without selecting it, so no profile is current when profile 2 is added
    // and 2 is selected. Profile 3 then finds a current profile and leaves the selection alone.
    void putAndSelectOnlyWhenNoneIsCurrent()
    {
        putProfileAndSelect(*m_p, profile(2, QStringLiteral("Two")));
        QCOMPARE(m_container->read(currentProfileIdProvider), std::optional<qint64>(2));
        putProfileAndSelect(*m_p, profile(3, QStringLiteral("Three")));
        QCOMPARE(m_container->read(currentProfileIdProvider), std::optional<qint64>(2));
        // Lets the background writes end before cleanup takes the providers and the database away.
        settle();
    }

    // The selection step is decided when put is called and runs after the
    // row is stored; its failure is reported like a failed write.
    void managedProfileSelectionStep()
    {
        // The hook and its step refer to these locals, so the test must settle before it returns.
        std::vector<qint64> asked;
        bool rowStoredFirst = false;
        // The outer function runs inside put and gives back the step; the step itself is a
        // coroutine that runs later, after the row's write.
        m_p->setManagedSelectionHook([&](const Profile &p) -> ManagedSelectionStep {
            asked.push_back(p.id);
            return [&]() -> QCoro::Task<> {
                auto stored = m_db->profiles().all().get();
                // Looks for the row in the database and not in the published list, which has shown
                // the profile since put was called.
                rowStoredFirst = findById(co_await std::move(stored), kManagedProfileId).has_value();
                // Fails after the row was stored, so the failed write counted below comes from the
                // step and not from the row.
                throw AppError(QStringLiteral("cloud"), QStringLiteral("not stored"));
            };
        });
        Profiles profiles(*m_p);
        profiles.put(profile(2, "Two"));
        profiles.put(profile(kManagedProfileId, "Managed"));
        // Checked before settle: the hook has already been asked during put, and only for the
        // managed profile, not for profile 2.
        QCOMPARE(asked, std::vector<qint64>{kManagedProfileId});
        settle();
        QVERIFY(rowStoredFirst);
        QCOMPARE(m_p->writesFailed(), quint64(1));
        // The other profile's change is not taken back with the failed one.
        QVERIFY(findById(m_container->read(profilesProvider), 2));
    }

    // A new account's service starts from its own saved selection (or none),
    // not from the previous account's profile -1 still in the list.
    void managedProfileReadStartsFromTheSavedSelection()
    {
        Profiles(*m_p).put(profile(kManagedProfileId, "Account A"));
        settle();
        // Without a saved selection the reader gives nothing, although the list does hold a
        // profile with the managed id.
        const ManagedProfileReader none = managedProfileReader(*m_container, std::nullopt);
        QVERIFY(!none.read());
        const ManagedProfileReader own = managedProfileReader(*m_container, profile(kManagedProfileId, "Account B"));
        QCOMPARE(own.read()->label, QStringLiteral("Account B"));
        // From here on this reader answers from the list and not from the profile it was built
        // with.
        own.replaced();
        QCOMPARE(own.read()->label, QStringLiteral("Account A")); // the list's, once the service replaced it
        // The switch belongs to one reader; the other still answers with its own empty start.
        QVERIFY(!none.read());
    }

    // The program's step: the managed profile's selection goes into the
    // signed-in account's record with the row, so after an unclean exit the
    // next sign-in finds the node the user chose; signed out nothing is kept.
    void managedSelectionRecordFollowsPut_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("signed out") << false;
    }
    void managedSelectionRecordFollowsPut()
    {
        QFETCH(bool, signedIn);
        // Shared by the recorder and by the store built at the end, as secure storage would
        // outlive one run of the program.
        auto secrets = std::make_shared<MemorySecretStore>();
        m_p->setManagedSelectionHook(managedSelectionRecorder(*m_container, std::make_shared<ProfileSelectionStore>(secrets)));
        QuorvelAuthState auth;
        auth.phase = signedIn ? QuorvelAuthPhase::signedIn : QuorvelAuthPhase::signedOut;
        if (signedIn)
            auth.profileSubject = QStringLiteral("user-1");
        // Has to be set before put, because the account that receives the record is taken at the
        // moment of the change.
        m_container->set(quorvelAuthActionProvider, auth);

        Profile managed = profile(kManagedProfileId, QStringLiteral("Managed"));
        managed.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("Tokyo 2"));
        Profiles(*m_p).put(managed);
        // Signing out while the write runs files the choice under the
        // account of the moment of the change.
        m_container->set(quorvelAuthActionProvider, QuorvelAuthState{});
        settle();
        QCOMPARE(m_p->writesFailed(), quint64(0));

        // A later run reads the record from the secure storage afresh.
        ProfileSelectionStore later(secrets);
        // Both rows ask for the same subject. In the signed-out row no subject was set, so nothing
        // may be found under it.
        const std::optional<Profile> restored = runTask(later.loadProfileSelection(QStringLiteral("user-1")));
        QCOMPARE(restored.has_value(), signedIn);
        if (signedIn) {
            QCOMPARE(restored->id, kManagedProfileId);
            const QString *node = restored->selectedMap.find(QStringLiteral("Proxy"));
            // find gives a null pointer for a missing group; the empty string then makes the
            // comparison fail without reading through the pointer.
            QCOMPARE(node ? *node : QString(), QStringLiteral("Tokyo 2"));
        }
    }

    // The program's projection of the managed profile answers only once the
    // database took profile -1: a refused row fails it, its file comes back,
    // the list is as before and profile -1 is not selected; a stored row
    // selects it.
    void managedProjectionWaitsForTheRow_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused") << true;
        QTest::newRow("stored") << false;
    }
    void managedProjectionWaitsForTheRow()
    {
        QFETCH(bool, refused);
        // Profile -1 exists before the projection, so a refusal has an old row, an old label and
        // an old file to go back to.
        Profiles(*m_p).put(profile(kManagedProfileId, QStringLiteral("Old")));
        settle();
        // Another profile is current, so the selection of profile -1 shows up as a change in the
        // stored row and must be absent in the refused one.
        m_container->set(currentProfileIdProvider, std::optional<qint64>(1));
        // Both rows work in the same directory, so the flag goes into the file name.
        const QString file = m_dir.filePath(QStringLiteral("%1-managed.yaml").arg(refused));
        {
            // The inner scope closes the file, which puts its content on disk before the
            // projection touches it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("# old\n");
        }
        QStringList reported;
        m_p->setFailureReport([&reported](const Result<void> &failure) { reported << failure.message; });
        if (refused)
            runTask(m_db->write<Done>({QStringLiteral("none")}, [](SqlConnection &c) {
                // Both events are covered because the row is already there: the refusal must not
                // depend on whether it is written as an insert or as an update.
                for (const char *event : {"INSERT", "UPDATE"})
                    c.change(QStringLiteral("CREATE TRIGGER refuse_managed_%1 BEFORE %1 ON profiles "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .arg(QLatin1String(event)));
                return Done{};
            }));
        // Taken after the trigger is in place and before the projection starts; this is the list a
        // refusal has to bring back.
        const std::vector<Profile> before = m_container->read(profilesProvider);

        auto selections = std::make_shared<ProfileSelectionStore>(std::make_shared<MemorySecretStore>());
        // The reader starts without a saved selection, so the projection does not take its
        // starting point from the old profile -1 in the list.
        const ProfileStoreBinding binding = managedProfileBinding(
            *m_container, selections, QStringLiteral("user-1"), managedProfileReader(*m_container, std::nullopt), file);
        ProfileArtifactSet set;
        set.label = QStringLiteral("New");
        set.sourceYaml = QStringLiteral("proxies: []\n");
        QString failure;
        // runTask passes the coroutine's exception on, so the projection's failure can be caught
        // here as text. An empty text means success.
        try {
            runTask(projectManagedProfile(binding, set, QDateTime::fromSecsSinceEpoch(1000)));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        settle();
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        if (refused) {
            QCOMPARE(failure, Messages::format("profileNotSaved", {"New"}));
            QCOMPARE(f.readAll(), QByteArray("# old\n"));
            QCOMPARE(m_container->read(profilesProvider), before);
            QCOMPARE(m_container->read(currentProfileIdProvider), std::optional<qint64>(1));
        } else {
            QCOMPARE(failure, QString());
            QCOMPARE(f.readAll(), QByteArray("proxies: []\n"));
            // Collects every label stored under the managed id, so a missing row and a doubled row
            // both fail the comparison.
            QStringList stored;
            for (const Profile &p : runTask(m_db->profiles().all().get()))
                if (p.id == kManagedProfileId)
                    stored << p.label;
            QCOMPARE(stored, QStringList{QStringLiteral("New")});
            QCOMPARE(m_container->read(currentProfileIdProvider), std::optional<qint64>(kManagedProfileId));
        }
        QCOMPARE(reported, QStringList()); // the projection's failure says it, once
    }

    void reorderWritesOnlyMovedProfiles()
    {
        Profiles profiles(*m_p);
        profiles.setAll({profile(1, "One", 0), profile(2, "Two", 1)});
        settle();
        QTRY_COMPARE(m_container->read(profilesProvider).size(), size_t(2));
        // The count before the call, so the checks below see just the writes that reorder starts.
        const quint64 before = m_p->writesStarted();
        profiles.reorder(m_container->read(profilesProvider)); // unchanged
        QCOMPARE(m_p->writesStarted(), before);

        // The profiles still carry their old order values, 1 and 0. It is the position in the list
        // that counts, so 2 comes first.
        profiles.reorder({profile(2, "Two", 1), profile(1, "One", 0)});
        // Both profiles change place, but one write covers them.
        QCOMPARE(m_p->writesStarted(), before + 1);
        settle();
        QCOMPARE(idsOf(runTask(m_db->profiles().all().get())), (std::vector<qint64>{2, 1}));
    }

    // A new rule goes to the front, so its key must sort before the first one present. Keys
    // compare as strings. The empty list has no neighbour and gives a0; a0 itself is the tight
    // case, as it is the key a first item gets.
    void rulePutKeys_data()
    {
        QTest::addColumn<std::optional<QString>>("firstKey");
        QTest::newRow("empty list") << std::optional<QString>();
        QTest::newRow("before a0") << std::optional<QString>(QStringLiteral("a0"));
        QTest::newRow("before a5") << std::optional<QString>(QStringLiteral("a5"));
    }
    void rulePutKeys()
    {
        QFETCH(std::optional<QString>, firstKey);
        // The handle is kept for the whole test because the member exists only while it is
        // attached.
        auto feed = m_p->attachAddedRules(1);
        // Waits for the first answer, so put works on a loaded list and not on an unknown one.
        QTRY_VERIFY(m_container->read(profileAddedRulesProvider(1)).hasValue());
        ProfileAddedRules rules(*m_p, 1);
        if (firstKey) {
            rules.put(rule(1, "DIRECT", firstKey));
            settle();
        }
        rules.put(rule(2));
        const auto shown = loaded(profileAddedRulesProvider(1));
        QCOMPARE(shown.front().id, qint64(2));
        // Only the relation is checked, not the exact key: any key below the old first one keeps
        // the new rule in front.
        if (firstKey)
            QVERIFY(*shown.front().order < *firstKey);
        else
            QCOMPARE(shown.front().order, std::optional<QString>(QStringLiteral("a0")));
        settle();
        QTRY_COMPARE(idsOf(runTask(m_db->rules().addedRules(1).get())).front(), qint64(2));
    }

    void ruleMove_data()
    {
        // Both numbers are list indexes, and "to" is the place the rule has after the move. From 0
        // to 2, rule 1 is taken out of 1, 2, 3, which leaves 2, 3, and is put in at index 2: 2, 3,
        // 1.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<std::vector<qint64>>("expected");
        QTest::newRow("last to first") << 2 << 0 << std::vector<qint64>{3, 1, 2};
        QTest::newRow("first to last") << 0 << 2 << std::vector<qint64>{2, 3, 1};
        QTest::newRow("into the middle") << 0 << 1 << std::vector<qint64>{2, 1, 3};
    }
    void ruleMove()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(std::vector<qint64>, expected);
        // The rules get the keys a1, a2 and a3 straight in the database, so the check below can
        // tell an untouched key from a new one.
        for (qint64 id : {1, 2, 3})
            runTask(m_db->rules().putRule(rule(id, "DIRECT", QStringLiteral("a%1").arg(id)), 1, RuleScene::custom));
        auto feed = m_p->attachCustomRules(1);
        QTRY_COMPARE(loaded(profileCustomRulesProvider(1)).size(), size_t(3));
        ProfileCustomRules rules(*m_p, 1);
        rules.move(from, to);
        QCOMPARE(idsOf(loaded(profileCustomRulesProvider(1))), expected);
        settle();
        QCOMPARE(idsOf(runTask(m_db->rules().customRules(1).get())), expected);
        // Only the moved rule got a new key.
        const auto stored = runTask(m_db->rules().customRules(1).get());
        // The moved rule is the one now at index "to". In the row "last to first" that is rule 3,
        // so rules 1 and 2 must still have a1 and a2.
        for (const auto &r : stored)
            if (r.id != expected[size_t(to)])
                QCOMPARE(r.order, std::optional<QString>(QStringLiteral("a%1").arg(r.id)));

        const quint64 before = m_p->writesStarted();
        // With three rules the last index is 2. The call throws before it publishes or writes
        // anything, which the two checks below confirm.
        QVERIFY_THROWS_EXCEPTION(AppError, rules.move(0, 3));
        QCOMPARE(idsOf(loaded(profileCustomRulesProvider(1))), expected);
        QCOMPARE(m_p->writesStarted(), before);
    }

    void ruleDeleteAndGlobalList()
    {
        auto feed = m_p->attachGlobalRules();
        QTRY_VERIFY(m_container->read(globalRulesProvider).hasValue());
        GlobalRules rules(*m_p);
        rules.put(rule(1));
        rules.put(rule(2));
        rules.put(rule(3));
        settle();
        // One call takes several ids, and they need not be neighbours.
        rules.remove({1, 3});
        QCOMPARE(idsOf(loaded(globalRulesProvider)), std::vector<qint64>{2});
        settle();
        QCOMPARE(idsOf(runTask(m_db->rules().globalRules().get())), std::vector<qint64>{2});
    }

    void duplicateGroupNameIsRefused()
    {
        auto feed = m_p->attachProxyGroups(1);
        QTRY_VERIFY(m_container->read(proxyGroupsProvider(1)).hasValue());
        ProxyGroups groups(*m_p, 1);
        QVERIFY(groups.put(group(10, "A")));
        settle();
        const quint64 before = m_p->writesStarted();
        // put answers false at once, from the names in the list: no write is started, and list and
        // database stay as they were.
        QVERIFY(!groups.put(group(11, "A")));
        QCOMPARE(m_p->writesStarted(), before);
        QCOMPARE(idsOf(loaded(proxyGroupsProvider(1))), std::vector<qint64>{10});
        QCOMPARE(idsOf(runTask(m_db->proxyGroups().groupsOf(1).get())), std::vector<qint64>{10});

        // Renaming a stored group to a taken name is refused too; the case
        // makes another name.
        QVERIFY(groups.put(group(11, "a")));
        // Group 11 is shown as "a" by now, so this put is a rename, and "A" belongs to group 10.
        QVERIFY(!groups.put(group(11, "A")));
        QVERIFY(groups.put(group(11, "B")));
        settle();
        QStringList names;
        for (const auto &g : runTask(m_db->proxyGroups().groupsOf(1).get()))
            names << g.name;
        QCOMPARE(names, (QStringList{"A", "B"}));
    }

    // "AB" contains "A", so replacing text inside names would show up at once: "AB" would turn
    // into "BB" in the member list and in the rule target.
    void renameRewritesWholeMemberNamesAndRules()
    {
        auto feed = m_p->attachProxyGroups(1);
        QTRY_VERIFY(m_container->read(proxyGroupsProvider(1)).hasValue());
        ProxyGroups groups(*m_p, 1);
        QVERIFY(groups.put(group(10, "A")));
        QVERIFY(groups.put(group(11, "AB")));
        QVERIFY(groups.put(group(12, "Top", {"A", "AB"})));
        // The custom rules are not attached here, so this test judges them by the database alone.
        ProfileCustomRules(*m_p, 1).put(rule(1, "A"));
        ProfileCustomRules(*m_p, 1).put(rule(2, "AB"));
        settle();

        // Id 10 is already in the list, so this put is a rename and not a new group.
        QVERIFY(groups.put(group(10, "B")));
        settle();
        const auto stored = runTask(m_db->proxyGroups().groupsOf(1).get());
        QCOMPARE(stored.size(), size_t(3));
        QCOMPARE(stored[0].name, QStringLiteral("B"));
        // The renamed group was built without a key, so this a0 is the stored one carried over.
        QCOMPARE(stored[0].order, std::optional<QString>(QStringLiteral("a0"))); // kept its place
        QCOMPARE(stored[2].proxies, std::optional<std::vector<QString>>(std::vector<QString>{"B", "AB"}));
        QStringList targets;
        for (const auto &r : runTask(m_db->rules().customRules(1).get()))
            targets << r.ruleTarget.value_or(QString());
        // New rules go to the front, so the stored order differs from the order of the puts;
        // sorting leaves just the targets to compare.
        targets.sort();
        QCOMPARE(targets, (QStringList{"AB", "B"}));
    }

    void groupMoveAndDelete()
    {
        auto feed = m_p->attachProxyGroups(1);
        QTRY_VERIFY(m_container->read(proxyGroupsProvider(1)).hasValue());
        ProxyGroups groups(*m_p, 1);
        for (qint64 id : {10, 11, 12})
            QVERIFY(groups.put(group(id, QStringLiteral("G%1").arg(id))));
        settle();
        // Index 2 is group 12, which goes to the front: 12, 10, 11.
        groups.move(2, 0);
        settle();
        QCOMPARE(idsOf(runTask(m_db->proxyGroups().groupsOf(1).get())), (std::vector<qint64>{12, 10, 11}));
        // Brings the list back to 10, 11, 12. The removal follows without waiting for that write,
        // and by name, not by id, so two changes are under way together and 11, 12 must remain.
        groups.move(0, 2);
        groups.remove(QStringLiteral("G10"));
        QCOMPARE(idsOf(loaded(proxyGroupsProvider(1))), (std::vector<qint64>{11, 12}));
        settle();
        QCOMPARE(idsOf(runTask(m_db->proxyGroups().groupsOf(1).get())), (std::vector<qint64>{11, 12}));
    }

    void disableTwiceEnableAbsent()
    {
        // Stored without a profile or a scene, which links the rule to the global list. The count
        // of links further down rests on these two.
        runTask(m_db->rules().putRule(rule(5)));
        runTask(m_db->rules().putRule(rule(6)));
        auto feed = m_p->attachDisabledRuleIds(1);
        QTRY_VERIFY(m_container->read(profileDisabledRuleIdsProvider(1)).hasValue());
        ProfileDisabledRuleIds disabled(*m_p, 1);
        disabled.disable(5);
        // The second call must neither list the id twice nor leave a second entry in the database.
        disabled.disable(5);
        QCOMPARE(loaded(profileDisabledRuleIdsProvider(1)), std::vector<qint64>{5});
        settle();
        QCOMPARE(idsOf(runTask(m_db->rules().rulesOf(1, RuleScene::disabled).get())), std::vector<qint64>{5});

        // Rule 6 was not disabled, so there is nothing to undo. Its global link must survive,
        // which the count of three proves: rules 5 and 6 global, rule 5 disabled.
        disabled.enable(6);
        QCOMPARE(loaded(profileDisabledRuleIdsProvider(1)), std::vector<qint64>{5});
        settle();
        QCOMPARE(runTask(m_db->rules().links().get()).size(), size_t(3)); // two global links, one disabled
        disabled.enable(5);
        settle();
        QTRY_VERIFY(loaded(profileDisabledRuleIdsProvider(1)).empty());
    }

    void scriptsPutAppendsAndDeletes()
    {
        auto feed = m_p->attachScripts();
        QTRY_VERIFY(m_container->read(scriptsProvider).hasValue());
        Scripts scripts(*m_p);
        scripts.put(Script{1, "a", QDateTime::fromSecsSinceEpoch(10)});
        // Scripts are added at the end, unlike rules, which go to the front.
        scripts.put(Script{2, "b", QDateTime::fromSecsSinceEpoch(10)});
        QCOMPARE(idsOf(loaded(scriptsProvider)), (std::vector<qint64>{1, 2}));
        scripts.remove(1);
        // An unknown id is accepted and changes nothing.
        scripts.remove(42);
        settle();
        QCOMPARE(idsOf(runTask(m_db->scripts().all().get())), std::vector<qint64>{2});
    }

    // Put B starts first and fails; put A starts later and succeeds. When
    // B's failure is handled, A is still shown and only B is gone.
    void failedProfileWriteUndoesOnlyItsOwnChange()
    {
        // Refuses any profile row labelled B, so the same trigger serves the new profile here and
        // the renamed one at the end.
        failInsertsWhen(*m_db, QStringLiteral("profiles"), QStringLiteral("NEW.label = 'B'"));
        Profiles profiles(*m_p);
        QStringList atFailure;
        // Records the list at the moment the failure is announced, before a later answer from the
        // database could hide a wrong undo. The connection lasts until cleanup drops m_p and
        // writes to a local, so the last write must be settled before the test returns.
        connect(m_p.get(), &DbProviders::writeFailed, this,
                [&] {
                    atFailure = labelsOf(m_container->read(profilesProvider));
                    atFailure.sort();
                });
        profiles.put(profile(3, "B"));
        profiles.put(profile(2, "A"));
        QCOMPARE(labelsOf(m_container->read(profilesProvider)), (QStringList{"One", "A", "B"})); // the store's order
        settle();
        QCOMPARE(m_p->writesFailed(), quint64(1));
        QCOMPARE(atFailure, (QStringList{"A", "One"}));
        QTRY_COMPARE(idsOf(runTask(m_db->profiles().all().get())), (std::vector<qint64>{1, 2}));

        // A failed change of an existing profile brings back its old value in place.
        profiles.updateById(1, [](Profile p) {
            // This label meets the trigger's condition. The trigger watches INSERT statements, so
            // the step relies on an edited profile being written by one as well.
            p.label = QStringLiteral("B");
            return p;
        });
        settle();
        // Profile 1 is back in first place with its old label, and A from the earlier step is
        // untouched.
        QTRY_COMPARE(labelsOf(m_container->read(profilesProvider)), (QStringList{"One", "A"}));
    }

    void failedRuleWriteUndoesOnlyItsOwnChange()
    {
        auto feed = m_p->attachAddedRules(1);
        QTRY_VERIFY(m_container->read(profileAddedRulesProvider(1)).hasValue());
        // Set after the list has loaded and before the first put, so rule 2 is refused whenever
        // its write runs.
        failInsertsWhen(*m_db, QStringLiteral("rules"), QStringLiteral("NEW.id = 2"));
        ProfileAddedRules rules(*m_p, 1);
        std::vector<qint64> atFailure;
        connect(m_p.get(), &DbProviders::writeFailed, this,
                [&] { atFailure = idsOf(loaded(profileAddedRulesProvider(1))); });
        // The rule that fails is put first and the good one second. Putting back a copy of the
        // whole list from before the first put would lose rule 1 as well.
        rules.put(rule(2));
        rules.put(rule(1));
        settle();
        QCOMPARE(atFailure, std::vector<qint64>{1});
        QTRY_COMPARE(idsOf(loaded(profileAddedRulesProvider(1))), std::vector<qint64>{1});
    }

    // Every refused write of a profile or a script reaches the failure
    // report (the application shows it) in the catalogue's words, naming
    // what was not stored, and the list is as before; a refused delete of a
    // script keeps the script's file.
    void refusedWritesAreReported_data()
    {
        QTest::addColumn<QString>("write");
        for (const char *write : {"new profile", "edited profile", "profile added and selected", "managed profile",
                                  "saved script", "deleted script"})
            QTest::newRow(write) << QString::fromLatin1(write);
    }
    void refusedWritesAreReported()
    {
        QFETCH(QString, write);
        auto feed = m_p->attachScripts();
        QTRY_VERIFY(m_container->read(scriptsProvider).hasValue());
        QTemporaryDir files;
        // Maps a script id to its file, so script 7 lives in 7.js inside a directory made for this
        // row alone.
        ScriptsAction scripts(*m_p, [&files](qint64 id) { return files.filePath(QStringLiteral("%1.js").arg(id)); });
        const Script stored{7, QStringLiteral("Seven"), QDateTime::fromSecsSinceEpoch(10)};
        // Saved before the triggers exist, so the row and the file are both there for the later
        // save or delete to be refused.
        QVERIFY(scripts.save(stored, stored.label, QStringLiteral("const main = (c) => c;")).isSuccess());
        settle();
        QStringList reported;
        // Installed after settle, so the list collects reports from the tested write only.
        m_p->setFailureReport([&reported](const Result<void> &failure) { reported << failure.message; });
        runTask(m_db->write<Done>({QStringLiteral("none")}, [](SqlConnection &c) {
            // Two tables with three events each make six triggers, so the refusal holds whichever
            // statement the write uses. The names differ by table and event, for example
            // refuse_scripts_DELETE.
            for (const char *table : {"profiles", "scripts"})
                for (const char *event : {"INSERT", "UPDATE", "DELETE"})
                    c.change(QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .arg(QLatin1String(table), QLatin1String(event)));
            return Done{};
        }));
        const std::vector<Profile> profilesBefore = m_container->read(profilesProvider);
        const std::vector<Script> scriptsBefore = loaded(scriptsProvider);

        QString expected;
        if (write == u"new profile") {
            Profiles(*m_p).put(profile(5, QStringLiteral("Five")));
            expected = Messages::format("profileNotSaved", {"Five"});
        } else if (write == u"edited profile") {
            // A copy of the stored profile with its id and label kept, so put edits it and the
            // message must name "One".
            Profile edited = profilesBefore.front();
            edited.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("node"));
            edited.unfoldSet.insert(QStringLiteral("Proxy"));
            Profiles(*m_p).put(edited);
            expected = Messages::format("profileNotSaved", {edited.label});
        } else if (write == u"profile added and selected") {
            putProfileAndSelect(*m_p, profile(6, QStringLiteral("Six")));
            expected = Messages::format("profileNotSaved", {"Six"});
        } else if (write == u"managed profile") {
            Profiles(*m_p).put(profile(kManagedProfileId, QStringLiteral("Managed")));
            expected = Messages::format("profileNotSaved", {"Managed"});
        } else if (write == u"saved script") {
            // save succeeds although the row will be refused: the database's answer comes later
            // and only through the failure report.
            QVERIFY(scripts.save(stored, QStringLiteral("Renamed"), QStringLiteral("const main = (c) => c;")).isSuccess());
            expected = Messages::format("scriptNotSaved", {"Renamed"});
        } else {
            QVERIFY(scripts.remove(stored.id).isSuccess());
            // Only the id was passed to remove, but the message has to name the label.
            expected = Messages::format("scriptNotDeleted", {"Seven"});
        }
        settle();
        // Compares the whole list, so a second report of the same failure would fail the test too.
        QCOMPARE(reported, QStringList{expected});
        QCOMPARE(m_container->read(profilesProvider), profilesBefore);
        QCOMPARE(loaded(scriptsProvider), scriptsBefore);
        QVERIFY(QFile::exists(files.filePath(QStringLiteral("7.js"))));
    }

    // The rename's rule and member-list rewrites share the row's transaction.
    void failedRenameChangesNothing()
    {
        auto feed = m_p->attachProxyGroups(1);
        QTRY_VERIFY(m_container->read(proxyGroupsProvider(1)).hasValue());
        ProxyGroups groups(*m_p, 1);
        // Sets up the three places a rename touches: the group's own row, the member list of
        // another group and the target of a rule.
        QVERIFY(groups.put(group(10, "A")));
        QVERIFY(groups.put(group(12, "Top", {"A"})));
        ProfileCustomRules(*m_p, 1).put(rule(1, "A"));
        settle();
        failInsertsWhen(*m_db, QStringLiteral("proxy_groups"), QStringLiteral("NEW.name = 'B'"));

        // True only means that the name is free. The write fails later, so the new name is shown
        // for a while and then taken back.
        QVERIFY(groups.put(group(10, "B")));
        QCOMPARE(loaded(proxyGroupsProvider(1)).front().name, QStringLiteral("B"));
        settle();
        QCOMPARE(m_p->writesFailed(), quint64(1));
        QCOMPARE(loaded(proxyGroupsProvider(1)).front().name, QStringLiteral("A"));
        const auto stored = runTask(m_db->proxyGroups().groupsOf(1).get());
        // The row, the member list of "Top" and the rule target must all still say "A"; a rewrite
        // stored on its own would leave a name that no group has.
        QCOMPARE(stored[0].name, QStringLiteral("A"));
        QCOMPARE(stored[1].proxies, std::optional<std::vector<QString>>(std::vector<QString>{"A"}));
        QCOMPARE(runTask(m_db->rules().customRules(1).get()).front().ruleTarget, std::optional<QString>("A"));
    }
};

// The generated meta-object code is included after this line because a Q_OBJECT class defined in a
// source file needs it in the same translation unit.
QV_TEST_GUILESS_MAIN(TestDbProviders)
#include "tst_db_providers.moc"
