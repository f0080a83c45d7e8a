// Helper registration through the plug-in channel: every outcome other than
// "enabled" is one of four user messages, with the plug-in's error details.
#include "core/helper_registration.h"
#include "model/messages.h"
#include "platform/quorvel_plugin.h"

#include "core_test_support.h"
#include "scratch_helper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

// The plug-in's answers, scripted per method: a text, or a ChannelError.
struct ScriptedPlugin {
    // A method missing from this map fails with not_implemented, while a key that is present with
    // an invalid QVariant counts as a normal, empty answer.
    QHash<QString, QVariant> answers;
    // Consulted for tunRegister alone, and it takes precedence over that method's entry in
    // answers.
    std::optional<ChannelError> registerError;
    QStringList calls;

    // The handler keeps a pointer to this object, so the script has to stay alive and in place for
    // as long as the registry may call it.
    void install(ChannelRegistry &registry)
    {
        registry.setMethodHandler(QString::fromLatin1(kAppleChannel), [this](QString method, QVariant) -> QCoro::Task<QVariant> {
            // Recorded before a failure can be thrown, so that a failing tunRegister still shows
            // up in the call list the test compares.
            calls << method;
            if (method == u"tunRegister" && registerError)
                throw *registerError;
            if (!answers.contains(method))
                throw ChannelError(QStringLiteral("not_implemented"), method);
            // This co_return makes the lambda a coroutine, so the throws above travel inside the
            // task and reach the client when it awaits the answer, not at the call itself.
            co_return answers.value(method);
        });
    }
};

// Builds the text the user should see: "launchd_busy" as details gives the message followed by "
// (launchd_busy)", and empty details leave the brackets out.
QString message(const QString &key, const QString &details = {})
{
    return details.isEmpty() ? Messages::text(key) : Messages::text(key) + " (" + details + ")";
}

// The code is a QVariant so that a row can also pass one of the wrong type, as details_data does
// with the text "7".
QVariantMap domainCode(const QString &domain, QVariant code) { return {{"domain", domain}, {"code", code}}; }

} // namespace

// Each registration row scripts one plug-in outcome, then checks the thrown text and the exact
// list of channel calls; the other tests cover missing and real plug-ins, the time limit and the
// format of the details.
class TestHelperRegistration : public QObject {
    Q_OBJECT
private slots:
    void registration_data()
    {
        QTest::addColumn<QVariant>("answer");      // tunRegister's answer (when no error)
        QTest::addColumn<QString>("errorCode");    // tunRegister fails with this code
        QTest::addColumn<QVariant>("errorDetails");
        QTest::addColumn<QString>("expected");     // the thrown text; empty: success
        // Compared as a list, so the order of the calls matters as well as their number.
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("installed"); // the failure says the helper was installed all the same

        const QStringList reg{"tunStatus", "tunRegister"};
        QTest::newRow("enabled") << QVariant("enabled") << QString() << QVariant() << QString() << reg << false;
        // The one row with a third call: when approval is missing, the client also has the plug-in
        // open the settings before it reports the failure.
        QTest::newRow("approval") << QVariant("requires_approval") << QString() << QVariant()
                                  << message("macosTunApprovalRequired") << (reg + QStringList{"tunOpenSettings"})
                                  << false;
        // Answers after which the helper serves others: run as root, the
        // plug-in answers so once it has installed and started it.
        QTest::newRow("root client") << QVariant("root_not_served") << QString() << QVariant()
                                     << message("macosTunRootNotServed") << reg << true;
        QTest::newRow("another user's core") << QVariant("in_use") << QString() << QVariant()
                                             << message("macosTunHelperInUse") << reg << false;
        QTest::newRow("other answer") << QVariant("not_found") << QString() << QVariant()
                                      << message("macosTunServiceUnavailable") << reg << false;
        // The key tunRegister is still scripted here, with an invalid value, so the plug-in
        // answers without an error and the client has to treat the empty answer as an unavailable
        // service.
        QTest::newRow("no answer") << QVariant() << QString() << QVariant() << message("macosTunServiceUnavailable")
                                   << reg << false;
        // These details become "ServiceDomain:1" from the outer pair, "PosixDomain:1" from the
        // underlying list and "status:0->2" from the two status fields, joined by "; " after the
        // error code.
        const QVariantMap details{{"domain", "ServiceDomain"},
                                  {"code", 1},
                                  {"underlying", QVariantList{domainCode("PosixDomain", 1)}},
                                  {"status_before", 0},
                                  {"status_after", 2}};
        QTest::newRow("registration failed")
            << QVariant() << "helper_registration_failed" << QVariant(details)
            << message("macosTunRegistrationFailed", "helper_registration_failed; ServiceDomain:1; PosixDomain:1; status:0->2")
            << reg << false;
        QTest::newRow("removal failed") << QVariant() << "helper_unregister_failed" << QVariant()
                                        << message("macosTunRemovalFailed", "helper_unregister_failed") << reg << false;
        // An error code without a message of its own reads as an unavailable service, but the code
        // stays visible in the brackets.
        QTest::newRow("other plug-in error") << QVariant() << "launchd_busy" << QVariant()
                                             << message("macosTunServiceUnavailable", "launchd_busy") << reg << false;
        // Unlike the row above, not_implemented adds no details: the text is the same as for an
        // answer that is not recognised.
        QTest::newRow("plug-in without the method") << QVariant() << "not_implemented" << QVariant()
                                                    << message("macosTunServiceUnavailable") << reg << false;
    }
    void registration()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, errorCode);
        QFETCH(QVariant, errorDetails);
        QFETCH(QString, expected);
        QFETCH(QStringList, calls);
        QFETCH(bool, installed);

        ChannelRegistry registry;
        ScriptedPlugin plugin;
        // tunStatus has to say something other than "enabled", or authorizeCore() would stop after
        // the status query and the scripted tunRegister would not be reached.
        plugin.answers = {{"tunStatus", "unavailable"}, {"tunRegister", answer}, {"tunOpenSettings", QVariant()}};
        if (!errorCode.isEmpty())
            plugin.registerError = ChannelError(errorCode, "failed", errorDetails);
        plugin.install(registry);

        TunHelperClient client(registry);
        QString thrown;
        std::optional<AuthorizeCode> code;
        try {
            code = runTask(client.authorizeCore());
        } catch (const HelperRegistrationError &e) {
            thrown = e.text();
            // Checked on the failure path alone, so the installed column has no effect in the
            // "enabled" row.
            QCOMPARE(e.installed(), installed);
        }
        QCOMPARE(thrown, expected);
        // Ties the two outcomes together: a code is returned exactly when no text was expected, so
        // a run cannot pass by doing neither.
        QCOMPARE(code.has_value(), expected.isEmpty());
        if (code)
            QCOMPARE(*code, AuthorizeCode::success);
        QCOMPARE(plugin.calls, calls);
    }

    void missingPluginAndEnabledHelper()
    {
        // No plug-in at all: the status query's failure reaches the caller,
        // a registration reads as an unavailable service.
        ChannelRegistry empty;
        TunHelperClient bare(empty);
        QVERIFY_THROWS_EXCEPTION(ChannelError, runTask(bare.authorizeCore()));
        try {
            runTask(bare.registerHelper());
            // QFAIL records the failure and returns from the test function; it does not throw, so
            // the handler below cannot swallow it.
            QFAIL("registration passed without a plug-in");
        } catch (const HelperRegistrationError &e) {
            QCOMPARE(e.text(), message("macosTunServiceUnavailable"));
        }

        // The relay double reports an enabled helper: nothing to register.
        CoreFixture fixture({}, true);
        TunHelperClient client(fixture.registry);
        // none says that there was nothing to do, as opposed to success, which the "enabled" row
        // gets after an actual registration.
        QCOMPARE(runTask(client.authorizeCore()), AuthorizeCode::none);
        QCOMPARE(fixture.relayPlugin->calls, QStringList{"tunStatus"});

        // Today's plug-in: no helper, and registering it is not possible.
        ChannelRegistry ours;
        registerQuorvelPlugin(ours, userPluginSettings());
        TunHelperClient unavailable(ours);
        QCOMPARE(runTask(unavailable.tunStatus()), QString("unavailable"));
        QVERIFY_THROWS_EXCEPTION(HelperRegistrationError, runTask(unavailable.authorizeCore()));
    }

    // The client waits longer than the installer may take (a password prompt
    // included); a removal that does not answer in its time ends with "Timeout".
    void removalThatDoesNotAnswerInTime()
    {
        // If the client gave up first, it could report a failure for an installation that is still
        // allowed to finish.
        QVERIFY(kHelperRegistrationLimit > kHelperInstallLimit);
        if (::geteuid() != 0)
            QSKIP("the installer runs through pkexec unless the test runs as root");
        QTemporaryDir dir;
        HelperSettings settings = scratchHelperSettings(dir);
        // The three times are staggered: the client waits 0.2 seconds, the installer script sleeps
        // for 1 and may take 2. The client's own limit therefore passes first, and the installer's
        // limit plays no part in the result.
        settings.installLimit = std::chrono::seconds(2);
        QVERIFY(markScratchHelperInstalled(settings)); // something to remove
        QVERIFY(writeScratchInstaller(settings, "#!/bin/sh\nsleep 1\n"));
        ChannelRegistry registry;
        registerQuorvelPlugin(registry, settings);
        TunHelperClient client(registry, std::chrono::milliseconds(200));
        try {
            runTask(client.unregisterHelper());
            QFAIL("the removal answered in time");
        } catch (const HelperRegistrationError &e) {
            // key() is the untranslated message key, while cause() already holds the text for the
            // user.
            QCOMPARE(e.key(), QStringLiteral("macosTunRemovalFailed"));
            QCOMPARE(e.cause(), Messages::text("timeout"));
        }
    }

    void details_data()
    {
        QTest::addColumn<QVariant>("details");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no details") << QVariant() << "c";
        // "has blank" is refused for its blank, the next for its 129 characters and "Ok" because
        // its code is text. B and C are well formed yet absent: the limit of three counts the
        // entries looked at, not those kept, and A is the third.
        QTest::newRow("bad domains are left out")
            << QVariant(QVariantMap{{"domain", "has blank"},
                                    {"code", 3},
                                    {"underlying", QVariantList{domainCode(QString(129, 'a'), 1), domainCode("Ok", "7"),
                                                                domainCode("A", 1), domainCode("B", 2),
                                                                domainCode("C", 3)}}})
            << "c; A:1";
        // The fourth entry is dropped, and status_before without status_after adds no status part.
        QTest::newRow("only three underlying")
            << QVariant(QVariantMap{{"underlying", QVariantList{domainCode("A", 1), domainCode("B", 2),
                                                                domainCode("C", 3), domainCode("D", 4)}},
                                    {"status_before", 1}})
            << "c; A:1; B:2; C:3";
    }
    void details()
    {
        QFETCH(QVariant, details);
        QFETCH(QString, expected);
        // The error's message "m" appears in none of the expected texts; the code "c" opens each
        // of them.
        QCOMPARE(helperErrorDetails(ChannelError("c", "m", details)), expected);
    }
};

QV_TEST_GUILESS_MAIN(TestHelperRegistration)
#include "tst_helper_registration.moc"
