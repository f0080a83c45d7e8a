// Version parsing and ordering, and the update offer: shown only for a newer
// release with an https download page, which is opened only on "Go to download".
#include "app/startup/global_state.h"
#include "app/actions/update_check.h"
#include "cloud/account_client.h"
#include "cloud/build_config.h"
#include "cloud/client_config.h"
#include "cloud/control_plane_client.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"

#include "control_plane_test_server.h"
#include "coro_test.h"
#include "model_print.h"

#include <QCoro/QCoroSignal>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

// Declared at global scope, as Qt requires, so that these optionals can be held in a QVariant and
// serve as column types for addColumn and QFETCH in the data-driven tests below.
Q_DECLARE_METATYPE(std::optional<qv::SemanticVersion>)
Q_DECLARE_METATYPE(std::optional<qv::ClientConfig>)

namespace {

// Finishes each dialog at once with the preset answer, without suspending, so a check that asks
// the user runs straight on. What was shown is kept for the test to compare afterwards.
class AnsweringDialogs : public DialogPresenter {
public:
    // True stands for the confirm button, false for the cancel button and an empty optional for a
    // dialog that was dismissed. It starts empty, so a test that never sets it confirms nothing.
    std::optional<bool> answer;
    std::vector<StyledMessageDialog> shown;
    QStringList messages; // "title|message" of the plain message dialogs
    void showTipMessage(const QString &) override {}
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool) override
    {
        // Title and text are joined into one string so that a test can compare both at once with a
        // plain list, as checkByUser does.
        messages << title + u'|' + message;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> showStyledMessageDialog(StyledMessageDialog dialog) override
    {
        shown.push_back(dialog);
        co_return answer;
    }
};

// Keeps every styled dialog open until `answer` is given.
class HeldDialogs : public QObject, public DialogPresenter {
    Q_OBJECT
public:
    // Raised before the coroutine suspends, so a test can tell that the code under test has
    // reached the dialog and is now waiting in it.
    int open = 0;
    void showTipMessage(const QString &) override {}
    QCoro::Task<std::optional<bool>> showMessageDialog(QString, QString, bool) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> showStyledMessageDialog(StyledMessageDialog) override
    {
        ++open;
        // Suspends until the signal is emitted and yields its bool argument. An emission that
        // comes before this line is reached is not remembered, so a test must see `open` rise
        // first.
        const bool given = co_await qCoro(this, &HeldDialogs::answered);
        co_return given;
    }
signals:
    void answered(bool answer);
};

// Stands in for the browser: it notes the address instead of opening it, so a test can check which
// page was asked for and that none was opened without consent.
class RecordingOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool fail = false;
    QCoro::Task<> openExternal(QUrl url) override
    {
        // Thrown inside a coroutine, the error is stored in the task and comes out where the task
        // is awaited, not at the call. It precedes the recording, so `opened` holds only addresses
        // that were opened successfully.
        if (fail)
            throw AppError(QStringLiteral("open_failed"), QStringLiteral("no browser"));
        opened << url;
        co_return;
    }
};

// A cloud whose refresh succeeds and publishes `fresh`, as the account
// client publishes what it fetched.
class RefreshingCloud : public CloudClient {
public:
    ClientConfig fresh;
    std::function<void(const ClientConfigState &)> publish;
    QCoro::Task<> restoreSession() override { co_return; }
    QCoro::Task<ClientConfigRefreshResult> refreshClientConfig() override
    {
        ClientConfigState state;
        state.config = fresh;
        // The configuration is published before the result is returned, so whoever awaits the
        // refresh already finds it in the container. `publish` must be set beforehand, because
        // calling an empty std::function throws.
        publish(state);
        co_return ClientConfigRefreshResult{state, true, true};
    }
};

// Leaves preRelease unset, which is how a plain release is expected from the parser. An empty but
// present list would compare as a different value.
SemanticVersion version(std::vector<qint64> core)
{
    SemanticVersion v;
    v.core = std::move(core);
    return v;
}

// Builds on the overload above and then fills in the pre-release parts. Parts stay text even when
// they are digits: "1.0.0-alpha.1" is core {1, 0, 0} with {"alpha", "1"}.
SemanticVersion version(std::vector<qint64> core, std::vector<QString> pre)
{
    SemanticVersion v = version(std::move(core));
    v.preRelease.emplace(std::move(pre));
    return v;
}

// The defaults describe a release that may be offered: enabled, with an https page and no message.
// A test row then changes just the one property it is about, so a missing offer can be traced to
// that property.
ClientConfig release(QString latest, std::optional<QString> url = QStringLiteral("https://get.example.com/quorvel"),
                     std::optional<QString> message = std::nullopt, bool enabled = true)
{
    ClientConfig c;
    c.releaseEnabled = enabled;
    c.updateDownloadUrl = std::move(url);
    c.latestVersion = std::move(latest);
    c.updateMessage = std::move(message);
    return c;
}

// The user's check of version 1.2.3, over a stored configuration that
// names 1.2.3 as the latest: an old answer must not be taken for a fresh one.
struct UserCheck {
    // Member order matters here: `c` is obtained from `g` and `check` is constructed with `g`, so
    // `g` must be built first and destroyed last.
    GlobalState g;
    state::Container &c = g.initApp(14, Config());
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
    // Constructed before the constructor body sets the version and the dialogs, so the tests
    // depend on the check using the values `g` has when the check runs, not those it had at
    // construction.
    UpdateCheck check{g, std::make_shared<RecordingOpener>()};
    UserCheck()
    {
        g.packageVersion = "1.2.3";
        g.setDialogs(dialogs);
        ClientConfigState stored;
        stored.config = release("1.2.3");
        // The stored latest version equals the running one. If a failed refresh fell back on it,
        // the user would be told the application is current, and the failure rows of checkByUser
        // would catch that.
        c.set(state::quorvelClientConfigActionProvider, stored);
    }
};

} // namespace

namespace qv {
// QCOMPARE finds this overload by argument-dependent lookup, which is why it sits in namespace qv
// and not in the unnamed one. It is used for failure messages. The text is allocated with qstrdup
// because Qt Test releases it with delete[].
char *toString(const std::optional<SemanticVersion> &v)
{
    if (!v)
        return qstrdup("none");
    QStringList core;
    for (qint64 n : v->core)
        core << QString::number(n);
    QString text = core.join(u'.');
    // Core {1, 0, 0} with parts {"alpha", "1"} prints as "1.0.0-alpha.1". A present but empty list
    // would leave a trailing hyphen, so it can be told apart from an unset one in a failure
    // message.
    if (v->preRelease) {
        QStringList pre(v->preRelease->begin(), v->preRelease->end());
        text += u'-' + pre.join(u'.');
    }
    return qstrdup(text.toUtf8().constData());
}
} // namespace qv

// Qt Test runs the private slots as tests, and a slot named with the suffix _data supplies the
// rows for the slot of the same name without it. Each test sets up its own objects, so no state
// passes from one row to the next.
class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    void parseVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<SemanticVersion>>("expected");
        using V = std::optional<SemanticVersion>;
        QTest::newRow("two numbers") << "1.2" << V(version({1, 2}));
        QTest::newRow("leading v") << "v1.2.3" << V(version({1, 2, 3}));
        QTest::newRow("leading V, four numbers") << "V1.2.3.4" << V(version({1, 2, 3, 4}));
        QTest::newRow("pre-release") << "1.0.0-alpha.1" << V(version({1, 0, 0}, std::vector<QString>{"alpha", "1"}));
        // Only the first hyphen separates core and pre-release; later ones belong to the part, so
        // "rc-2" stays one part and is not split into "rc" and "2".
        QTest::newRow("hyphen in pre-release") << "2.0-rc-2" << V(version({2, 0}, std::vector<QString>{"rc-2"}));
        // The build suffix leaves no trace in the parsed value, which is why compare can treat
        // "1.0.0+build.5" and "1.0.0" as equal.
        QTest::newRow("build dropped") << "1.0.0+build.5" << V(version({1, 0, 0}));
        QTest::newRow("pre-release and build") << "1.0.0-beta+exp.sha" << V(version({1, 0, 0}, std::vector<QString>{"beta"}));
        // A core has two to four numbers; this row and the next lie just outside both ends of that
        // range.
        QTest::newRow("one number") << "1" << V();
        QTest::newRow("five numbers") << "1.2.3.4.5" << V();
        QTest::newRow("letters in core") << "1.x.3" << V();
        QTest::newRow("empty pre-release part") << "1.0.0-a..b" << V();
        QTest::newRow("dangling hyphen") << "1.0.0-" << V();
        // The text is not trimmed: a leading space makes it no version at all.
        QTest::newRow("surrounding space") << " 1.0.0" << V();
        QTest::newRow("empty") << "" << V();
        // The first number is beyond the largest qint64, 9223372036854775807. It has to be
        // refused, since a wrapped or clamped value could rank as some real version.
        QTest::newRow("number too large") << "99999999999999999999.1" << V();
    }
    void parseVersions()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<SemanticVersion>, expected);
        QCOMPARE(parseSemanticVersion(text), expected);
    }

    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        // As text "1.10.0" would sort before "1.9.9", because '1' comes before '9'. Compared as
        // numbers, 10 is above 9.
        QTest::newRow("numeric, not textual") << "1.10.0" << "1.9.9" << 1;
        QTest::newRow("leading v") << "v2.0.0" << "2.0.0" << 0;
        QTest::newRow("release above pre-release") << "1.0.0" << "1.0.0-beta" << 1;
        QTest::newRow("shorter pre-release first") << "1.0.0-alpha" << "1.0.0-alpha.1" << -1;
        QTest::newRow("numeric part below text") << "1.0.0-alpha.1" << "1.0.0-alpha.beta" << -1;
        // Parts made of digits are compared as numbers in the pre-release too: 11 is above 2,
        // though as text "11" sorts first.
        QTest::newRow("numeric pre-release parts") << "1.0.0-beta.11" << "1.0.0-beta.2" << 1;
        QTest::newRow("missing core part is 0") << "1.2" << "1.2.0" << 0;
        QTest::newRow("fourth number") << "1.2.3.1" << "1.2.3" << 1;
        QTest::newRow("build ignored") << "1.0.0+build.5" << "1.0.0" << 0;
        QTest::newRow("older") << "0.9" << "1.0" << -1;
        // Text that cannot be parsed compares as equal to anything, here and with the sides
        // swapped in the next row. Neither side then counts as newer, so a malformed latest
        // version leads to no offer.
        QTest::newRow("not a version") << "latest" << "1.0.0" << 0;
        QTest::newRow("not a version, right") << "1.0.0" << "" << 0;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        QCOMPARE(compareVersions(a, b), sign);
        // Swapping the arguments must flip the sign, so each row also covers the opposite order.
        // The exact values -1, 0 and 1 are required, not just their sign.
        QCOMPARE(compareVersions(b, a), -sign);
    }

    // Which dialog each configuration gives, automatic and manual.
    void offers_data()
    {
        // An empty optional stands for having no configuration at all, unlike a configuration
        // whose release is disabled.
        QTest::addColumn<std::optional<ClientConfig>>("config");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("expectedTitle"); // empty: no dialog
        QTest::addColumn<QString>("expectedCancel");
        using C = std::optional<ClientConfig>;
        const QString offer = "Discover the new version";
        const QString upToDate = "Check for updates";
        QTest::newRow("newer, automatic") << C(release("1.3.0")) << false << offer << "Remind me later";
        QTest::newRow("newer, manual") << C(release("v1.3.0")) << true << offer << "Cancel";
        // With nothing newer to offer, an automatic check stays silent, while a manual one has to
        // answer the user; this row and the next show the pair.
        QTest::newRow("same version, automatic") << C(release("1.2.3")) << false << "" << "";
        QTest::newRow("same version, manual") << C(release("1.2.3")) << true << upToDate << "Cancel";
        // The rows with 9.0.0 name a version far above 1.2.3, so only the flag or the download
        // page can be what withholds the offer.
        QTest::newRow("releases disabled") << C(release("9.0.0", "https://get.example.com", {}, false)) << true << upToDate << "Cancel";
        QTest::newRow("no download page") << C(release("9.0.0", std::nullopt)) << false << "" << "";
        QTest::newRow("unparsable latest") << C(release("next")) << true << upToDate << "Cancel";
        QTest::newRow("no configuration, manual") << C() << true << upToDate << "Cancel";
        QTest::newRow("no configuration, automatic") << C() << false << "" << "";
        // Only an https page with a host is ever offered.
        QTest::newRow("http page") << C(release("9.0.0", "http://get.example.com")) << true << upToDate << "Cancel";
        QTest::newRow("file page") << C(release("9.0.0", "file:///Applications/x.app")) << false << "" << "";
        QTest::newRow("script page") << C(release("9.0.0", "javascript:alert(1)")) << false << "" << "";
        // The scheme is accepted here but the host is empty, so checking for https alone would let
        // this address through.
        QTest::newRow("https without host") << C(release("9.0.0", "https:///path")) << false << "" << "";
    }
    void offers()
    {
        QFETCH(std::optional<ClientConfig>, config);
        QFETCH(bool, manual);
        QFETCH(QString, expectedTitle);
        QFETCH(QString, expectedCancel);
        GlobalState g;
        g.packageVersion = "1.2.3";
        auto dialogs = std::make_shared<AnsweringDialogs>();
        // Every dialog is confirmed, so the page opens if an offer is made, and the "already the
        // latest" dialog is shown to open nothing even when confirmed.
        dialogs->answer = true;
        g.setDialogs(dialogs);
        auto opener = std::make_shared<RecordingOpener>();
        UpdateCheck check(g, opener);
        runTask(check.checkForUpdate(config, manual));
        if (expectedTitle.isEmpty()) {
            QVERIFY(dialogs->shown.empty());
            QVERIFY(opener->opened.isEmpty());
            return;
        }
        // A failing QCOMPARE returns from the test, so front() below is not reached with an empty
        // list.
        QCOMPARE(dialogs->shown.size(), size_t(1));
        const auto &d = dialogs->shown.front();
        QCOMPARE(d.title, expectedTitle);
        QCOMPARE(d.cancelText.value_or(QString()), expectedCancel);
        if (expectedTitle == u"Check for updates") {
            QCOMPARE(d.confirmText, QString("Confirm"));
            QCOMPARE(d.message, std::vector<StyledRun>{StyledRun{"The current application is already the latest version"}});
            QVERIFY(opener->opened.isEmpty());
        } else {
            QCOMPARE(d.confirmText, QString("Go to download"));
            QCOMPARE(opener->opened, QList<QUrl>{QUrl("https://get.example.com/quorvel")});
        }
    }

    // This build is the version the built-in client configuration names, on
    // its channel: before any answer of the service nothing is offered; an
    // answer naming a later version is offered at once.
    void thisBuildAgainstTheDefaults_data()
    {
        QTest::addColumn<QString>("latest"); // empty: the built-in defaults
        QTest::addColumn<bool>("offered");
        // An empty text keeps the version the defaults name, which is the running one, so there is
        // nothing newer to offer.
        QTest::newRow("built-in defaults") << QString() << false;
        // The rows sit right around the running 0.8.95-beta.22: beta.23 is above it, the plain
        // 0.8.95 is above all its pre-releases, and beta.21 is below.
        QTest::newRow("next beta") << "0.8.95-beta.23" << true;
        QTest::newRow("release of this version") << "0.8.95" << true;
        QTest::newRow("earlier beta") << "0.8.95-beta.21" << false;
    }
    void thisBuildAgainstTheDefaults()
    {
        QFETCH(QString, latest);
        QFETCH(bool, offered);
        GlobalState g;
        // Unlike the other tests, this one leaves packageVersion as GlobalState sets it. The
        // literal must move with each new version of the application, together with the
        // neighbouring versions in the data rows.
        QCOMPARE(g.packageVersion, QStringLiteral("0.8.95-beta.22"));
        QCOMPARE(EmbeddedBuildSettings::builtIn().applicationVersion, g.packageVersion);
        QCOMPARE(EmbeddedBuildSettings::builtIn().releaseChannel, QStringLiteral("beta"));
        QuorvelBuildConfig build;
        build.supportUrl = QUrl(QStringLiteral("https://support.example.com/"));
        build.updateDownloadUrl = QUrl(QStringLiteral("https://get.example.com/quorvel"));
        ClientConfigRecord record = ClientConfigRecord::defaults(build);
        QCOMPARE(record.releaseChannel, QStringLiteral("beta"));
        // Were releases disabled in the defaults, the rows without an offer would pass without any
        // version being compared.
        QVERIFY(record.releaseEnabled);
        if (!latest.isEmpty())
            record.latestVersion = latest;
        auto dialogs = std::make_shared<AnsweringDialogs>();
        g.setDialogs(dialogs);
        auto opener = std::make_shared<RecordingOpener>();
        UpdateCheck check(g, opener);
        // The manual argument is left at its default, and the rows without an offer expect no
        // dialog at all, which is how an automatic check behaves.
        QVERIFY(runTask(check.checkForUpdate(record.toState().config)).isSuccess());
        QCOMPARE(dialogs->shown.size(), size_t(offered ? 1 : 0));
        if (offered)
            QCOMPARE(dialogs->shown.front().title, QStringLiteral("Discover the new version"));
    }

    void offerTextAndAnswers()
    {
        GlobalState g;
        g.packageVersion = "1.2.3";
        auto dialogs = std::make_shared<AnsweringDialogs>();
        g.setDialogs(dialogs);
        auto opener = std::make_shared<RecordingOpener>();
        UpdateCheck check(g, opener);
        // A pre-release can be offered to a release: the core numbers decide first, and 1.4.0 is
        // above 1.2.3.
        const ClientConfig config = release("1.4.0-beta.1", "https://get.example.com/quorvel", "Faster start-up");

        // "Remind me later" and dismissing change nothing.
        for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
            dialogs->answer = answer;
            runTask(check.checkForUpdate(config));
        }
        QVERIFY(opener->opened.isEmpty());
        // Both rounds use the same UpdateCheck, so a declined or dismissed offer does not keep the
        // next check from asking again.
        QCOMPARE(dialogs->shown.size(), size_t(2));
        // The configured version has no "v"; the dialog adds it. The spaces and line breaks are
        // part of the compared text, so a change of layout in the offer must be repeated here.
        const std::vector<StyledRun> expected{{"v1.4.0-beta.1 \n", DialogTextStyle::headlineSmall},
                                              {"\nFaster start-up\n", DialogTextStyle::bodyMedium}};
        QCOMPARE(dialogs->shown.back().message, expected);

        // A failing opener is the caller's result; nothing is shown here.
        dialogs->answer = true;
        // The answer must be true as well, since otherwise the opener is never reached and its
        // failure cannot show.
        opener->fail = true;
        // The AppError thrown by the opener has to arrive as a failed Result with a message, not
        // as an exception leaving the task.
        const Result<void> opened = runTask(check.checkForUpdate(config, true));
        QVERIFY(!opened.isSuccess());
        QVERIFY(!opened.message.isEmpty());
    }

    // The user's check from the about page. When the refresh of the client
    // configuration fails (the real clients of a build without cloud
    // settings, of unusable settings, and of a service that cannot be
    // reached), the failure is shown under "Check for updates" and nothing
    // claims the application is current; after a refresh that succeeded, a
    // newer release is offered and none newer is reported as the latest.
    void checkByUser_data()
    {
        // These rows belong to checkByUser, which is defined after the next test.
        QTest::addColumn<int>("kind"); // 0 no cloud settings, 1 unusable settings, 2 unreachable, 3 refreshed
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("shown"); // title of the styled dialog, empty: none
        // Written in the "title|message" form that AnsweringDialogs records. The failure uses the
        // plain message dialog, while offers and the "latest" notice use the styled one.
        const QStringList failed{"Check for updates|Could not check for updates. Check your network and try again."};
        QTest::newRow("build without cloud settings") << 0 << QString() << failed << QString();
        QTest::newRow("unusable cloud settings") << 1 << QString() << failed << QString();
        QTest::newRow("service cannot be reached") << 2 << QString() << failed << QString();
        QTest::newRow("newer release") << 3 << "2.0.0" << QStringList() << "Discover the new version";
        QTest::newRow("same release") << 3 << "1.2.3" << QStringList() << "Check for updates";
    }
    // The offer's dialog may outlive the check that asked (the program ends
    // its objects while it is open): "Go to download" still opens the page.
    void offerOutlivesTheCheck()
    {
        GlobalState g;
        g.packageVersion = "1.2.3";
        auto dialogs = std::make_shared<HeldDialogs>();
        g.setDialogs(dialogs);
        auto opener = std::make_shared<RecordingOpener>();
        auto check = std::make_unique<UpdateCheck>(g, opener);
        std::optional<Result<void>> result;
        // Starts the check without waiting for it; a QCoro task runs at once up to its first
        // suspension. Task and result are passed as parameters because the lambda object is gone
        // after this statement: captures would dangle, whereas parameters live in the coroutine
        // frame. `result` is held by reference and must outlive the coroutine.
        auto offering = [](QCoro::Task<Result<void>> task, std::optional<Result<void>> &out) -> QCoro::Task<> {
            out = co_await std::move(task);
        }(check->checkForUpdate(release("1.3.0"), true), result);
        QCOMPARE(dialogs->open, 1);
        // Destroys the UpdateCheck while its coroutine is suspended in the dialog. From here on
        // the coroutine may use only what it holds itself, such as the opener, and no member of
        // the check.
        check.reset();
        emit dialogs->answered(true);
        // Lets the event loop run until the result arrives, so the test does not depend on the
        // coroutine finishing within the emit.
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->isSuccess());
        QCOMPARE(opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://get.example.com/quorvel"))});
    }

    void checkByUser()
    {
        QFETCH(int, kind);
        QFETCH(QString, latest);
        QFETCH(QStringList, messages);
        QFETCH(QString, shown);
        UserCheck user;
        state::Container &c = user.c;

        QTemporaryDir home;
        // Declared before `cloud`, which may keep a plain pointer to it, so that it is destroyed
        // after the client. The file lies in a temporary directory and the secrets in memory, so a
        // run leaves the user's own settings alone.
        PreferencesStore prefs(home.filePath("prefs.json"), std::make_shared<MemorySecretStore>());
        std::unique_ptr<CloudClient> cloud;
        if (kind == 0) {
            cloud = std::make_unique<SignedOutCloudClient>([](const QuorvelAuthState &) {});
        } else if (kind == 3) {
            auto refreshing = std::make_unique<RefreshingCloud>();
            refreshing->fresh = release(latest);
            // Writes to the same provider the fixture filled, so the fetched release replaces the
            // stored 1.2.3 before the check compares versions.
            refreshing->publish = [&c](const ClientConfigState &s) { c.set(state::quorvelClientConfigActionProvider, s); };
            cloud = std::move(refreshing);
        } else {
            // Shared by kinds 1 and 2. Kind 1 leaves `client` unset, which is what stands for
            // unusable settings; kind 2 gives it a client whose endpoint does not answer.
            AccountCloudClient::Parts parts;
            parts.build.applicationVersion = QStringLiteral("1.2.3");
            parts.preferences = &prefs;
            parts.requestDeadline = 3s;
            if (kind == 2) {
                // Listening briefly lets the system pick a free port. Once closed, the port
                // refuses connections on the local machine, so the row needs no outside network.
                QTcpServer closed;
                QVERIFY(closed.listen(QHostAddress::LocalHost));
                const quint16 port = closed.serverPort();
                closed.close(); // nothing listens there any more
                auto endpoint = ControlPlaneEndpoint::make(
                    QStringLiteral("local"), QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1").arg(port)), 100,
                    QStringLiteral("local"));
                ControlPlaneClient::Options options;
                // Well below the 20 seconds runTask is given, so an unreachable service ends in
                // the client's own failure and not in the test's timeout.
                options.deadline = 3s;
                parts.client = ControlPlaneClient::create(nullptr, {endpoint}, options);
            }
            cloud = std::make_unique<AccountCloudClient>(std::move(parts));
        }
        // The result is a success even when the refresh failed, because the failure has already
        // been shown to the user in a dialog.
        QVERIFY(runTask(user.check.checkByUser(cloud.get()), 20s).isSuccess());
        QCOMPARE(user.dialogs->messages, messages);
        QCOMPARE(user.dialogs->shown.size(), size_t(shown.isEmpty() ? 0 : 1));
        if (!shown.isEmpty())
            QCOMPARE(user.dialogs->shown.back().title, shown);
    }

    // A check asked for while a refresh of the client configuration is
    // already running (the periodic one, or one after resume or a change of
    // network) waits for that refresh and offers from what it fetched: one
    // request to the service, and no "could not check" for a check that
    // did not fail.
    void checkByUserSharesARunningRefresh()
    {
        // The test server needs certificates made with the openssl tool; without it the test is
        // skipped, not failed.
        if (!TestPki::opensslAvailable())
            QSKIP("openssl is not installed");
        TestPki pki;
        QVERIFY2(pki.error.isEmpty(), qPrintable(pki.error));
        ControlPlaneTestServer cp;
        QVERIFY(cp.start(pki));
        // Server and routing are in place before the client is created, so the first request
        // already reaches `cp`.
        ControlPlaneTestServer::routeConnections(pki, [&cp] { return &cp; });
        ControlPlaneTestServer::answerOnlyCredentialsOnPlugin();

        UserCheck user;
        state::Container &c = user.c;

        QTemporaryDir home;
        PreferencesStore prefs(home.filePath("prefs.json"), std::make_shared<MemorySecretStore>());
        AccountCloudClient::Parts parts;
        parts.build.applicationVersion = QStringLiteral("1.2.3");
        parts.build.architecture = QStringLiteral("x86_64");
        parts.build.releaseChannel = QStringLiteral("stable");
        parts.client = ControlPlaneClient::create(nullptr, {ControlPlaneTestServer::endpoint()}, {});
        parts.preferences = &prefs;
        // Carries what the refresh fetched into the container, over the stored 1.2.3 that would
        // otherwise give no offer.
        parts.publishConfig = [&c](const ClientConfigState &s) { c.set(state::quorvelClientConfigActionProvider, s); };
        parts.requestDeadline = 10s;
        AccountCloudClient cloud(std::move(parts));

        std::optional<ClientConfigRefreshResult> periodic;
        // Starts the refresh without waiting for it, with parameters in place of captures for the
        // same reason as in offerOutlivesTheCheck.
        auto running = [](QCoro::Task<ClientConfigRefreshResult> task,
                          std::optional<ClientConfigRefreshResult> &out) -> QCoro::Task<> {
            out = co_await std::move(task);
        }(cloud.refreshClientConfig(), periodic);
        // This is the precondition of the whole test: had the refresh already ended, the check
        // would start its own and nothing would be shared.
        QVERIFY(!periodic); // under way when the user asks
        QVERIFY(runTask(user.check.checkByUser(&cloud), 20s).isSuccess());
        QCOMPARE(user.dialogs->messages, QStringList());
        QCOMPARE(user.dialogs->shown.size(), size_t(1));
        QCOMPARE(user.dialogs->shown.back().title, QStringLiteral("Discover the new version"));
        // The check may finish before the first caller has its result, so the event loop is given
        // time to deliver it. Both callers must be served by the one refresh.
        QTRY_VERIFY(periodic.has_value());
        QVERIFY(periodic->attempted && periodic->updated);
        // Two separate refreshes would have sent two requests, so the count is what proves that
        // the check joined the running one.
        QCOMPARE(cp.requestsTo(QStringLiteral("client/bootstrap")).size(), 1);
    }
};

// The .moc include that follows is needed because HeldDialogs and TestUpdateCheck carry Q_OBJECT
// inside a .cpp file.
QV_TEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
