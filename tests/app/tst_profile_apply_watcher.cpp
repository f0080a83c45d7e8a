// Edits of the current profile reach the running stand-in core without a
// stop and connect: an added rule, the override mode, a custom rule and a
// proxy group, each stored through the providers the pages use, change the
// configuration the core was given; the same edits to another profile
// apply nothing.
#include "setup_test_support.h"

#include "app/actions/scripts_action.h"
#include "app/state/db_providers.h"
#include "app/watchers/profile_apply_watcher.h"
#include "storage/app_paths.h"
#include "storage/daos.h"

#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

// The running core's configuration file, as the core was last told to load it.
QByteArray loadedConfig(AppFixture &f)
{
    QFile config(f.core.home.filePath("home/config.yaml"));
    return config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray();
}

} // namespace

class TestProfileApplyWatcher : public QObject {
    Q_OBJECT
private slots:
    void editsOfTheCurrentProfileReachTheCore()
    {
        AppFixture f;
        QTemporaryDir dir;
        AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
        for (const qint64 id : {1, 2}) {
            Profile p;
            p.id = id;
            p.label = QStringLiteral("P%1").arg(id);
            runTask(db.profiles().put(p));
        }
        state::DbProviders providers(f.c(), db);
        f.c().setService<state::DbProviders>(&providers);
        QTRY_COMPARE(f.c().read(state::profilesProvider).size(), size_t(2));

        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->applyProfile({}, true), 10s).isSuccess());
        const int applied = f.sent("setupConfig");
        QVERIFY(applied >= 1);

        ProfileApplyWatcher watcher(f.c(), db, *f.setup, {});
        QTRY_VERIFY(watcher.hasBaseline());

        // Another profile's rule first: it must not be what moves the core.
        state::ProfileAddedRules(providers, 2).put(parseRuleLine(QStringLiteral("DOMAIN,other.example,REJECT")));
        state::ProfileAddedRules(providers, 1).put(parseRuleLine(QStringLiteral("DOMAIN,added.example,REJECT")));
        QTRY_VERIFY_WITH_TIMEOUT(loadedConfig(f).contains("added.example"), 10000);
        QVERIFY(!loadedConfig(f).contains("other.example"));
        QCOMPARE(watcher.changesSeen(), 1);
        QTRY_COMPARE(f.sent("setupConfig"), applied + 1);

        // The custom mode leaves the added rules out.
        state::Profiles(providers).updateById(1, [](const Profile &p) {
            Profile next = p;
            next.overwriteType = OverwriteType::custom;
            return next;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!loadedConfig(f).contains("added.example"), 10000);

        state::ProfileCustomRules(providers, 1).put(parseRuleLine(QStringLiteral("DOMAIN,custom.example,DIRECT")));
        QTRY_VERIFY_WITH_TIMEOUT(loadedConfig(f).contains("custom.example"), 10000);

        ProxyGroup group;
        group.id = newTimeBasedId();
        group.name = QStringLiteral("EditedGroup");
        group.proxies = std::vector<QString>{QStringLiteral("DIRECT")};
        QVERIFY(state::ProxyGroups(providers, 1).put(group));
        QTRY_VERIFY_WITH_TIMEOUT(loadedConfig(f).contains("EditedGroup"), 10000);
        QCOMPARE(watcher.changesSeen(), 4);

        // Edits of profile 2 alone: its stored inputs are not the current
        // profile's, so nothing is applied.
        const quint64 settled = providers.writesSettled();
        state::ProfileCustomRules(providers, 2).put(parseRuleLine(QStringLiteral("DOMAIN,elsewhere.example,DIRECT")));
        ProxyGroup otherGroup = group;
        otherGroup.id = newTimeBasedId();
        QVERIFY(state::ProxyGroups(providers, 2).put(otherGroup));
        QTRY_COMPARE(providers.writesSettled(), settled + 2);
        // A change of the current profile behind them marks when the watcher
        // has read the database after them.
        state::ProfileCustomRules(providers, 1).put(parseRuleLine(QStringLiteral("DOMAIN,last.example,DIRECT")));
        QTRY_VERIFY_WITH_TIMEOUT(loadedConfig(f).contains("last.example"), 10000);
        QCOMPARE(watcher.changesSeen(), 5);
        QVERIFY(!loadedConfig(f).contains("elsewhere.example"));

        f.c().setService<state::DbProviders>(nullptr);
    }

    // The current profile's override script saved with a new text (its
    // choice of script unchanged) is what the core runs next.
    void savedScriptTextReachesTheCore()
    {
        AppFixture f;
        QTemporaryDir dir;
        AppPaths::installInstance(AppDirs::under(dir.path()));
        const auto scriptPath = [](qint64 id) { return AppPaths::instance().scriptPathOf(id); };
        AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
        Profile p;
        p.id = 1;
        p.label = QStringLiteral("P1");
        p.overwriteType = OverwriteType::script;
        p.scriptId = 77;
        runTask(db.profiles().put(p));
        state::DbProviders providers(f.c(), db);
        f.c().setService<state::DbProviders>(&providers);
        QTRY_COMPARE(f.c().read(state::profilesProvider).size(), size_t(1));
        ScriptsAction scripts(providers, scriptPath);
        const auto scriptText = [](const char *domain) {
            return QStringLiteral("const main = (config) => {\n  config.rules = [\"DOMAIN,%1,DIRECT\"];\n"
                                  "  return config;\n}")
                .arg(QLatin1String(domain));
        };
        const Script script{77, QStringLiteral("Rules"), QDateTime::currentDateTime()};
        QVERIFY(scripts.save(script, script.label, scriptText("first.example")).isSuccess());
        QTRY_COMPARE(providers.writesSettled(), quint64(1));

        QVERIFY(f.connect());
        QVERIFY(runTask(f.setup->applyProfile({}, true), 10s).isSuccess());
        QVERIFY(loadedConfig(f).contains("first.example"));
        ProfileApplyWatcher watcher(f.c(), db, *f.setup, scriptPath);
        QTRY_VERIFY(watcher.hasBaseline());

        // A new text, and at once another: the last one saved is what runs.
        QVERIFY(scripts.save(script, script.label, scriptText("second.example")).isSuccess());
        QVERIFY(scripts.save(script, script.label, scriptText("third.example")).isSuccess());
        QTRY_VERIFY_WITH_TIMEOUT(loadedConfig(f).contains("third.example"), 10000);
        QVERIFY(!loadedConfig(f).contains("first.example"));

        f.c().setService<state::DbProviders>(nullptr);
    }
};

QV_TEST_MAIN(TestProfileApplyWatcher)
#include "tst_profile_apply_watcher.moc"
