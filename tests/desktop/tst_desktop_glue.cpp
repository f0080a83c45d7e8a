// Desktop glue: the login item as an autostart file, incoming and outgoing
// links, and global hotkeys (unsupported offscreen; a real key press on a
// private X server when Xvfb and xdotool are installed).
#include "desktop/hotkeys.h"
#include "desktop/launch_at_login.h"
#include "desktop/link_scheme.h"
#include "desktop/links.h"
#include "desktop/window_manager.h"
#include "platform/channels.h"
#include "model/runtime.h"
#include "model/utils.h"

#include "coro_test.h"
#include "x_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace qv;
using namespace std::chrono_literals;

namespace {

HotKeyAction hotkey(HotAction action, qint64 key, std::initializer_list<KeyboardModifier> modifiers)
{
    HotKeyAction h;
    h.action = action;
    h.key = key;
    for (auto m : modifiers)
        h.modifiers.insert(m);
    return h;
}

// The upper half, 0x0007, is the key page and the lower half the usage within it; this is the
// value of the "a" row in physicalKeys_data.
constexpr qint64 kKeyA = 0x00070004;
constexpr qint64 kKeyB = 0x00070005;

// Gives empty bytes for a file that cannot be opened, so the tests check separately whether a file
// exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Closed when the function returns, which flushes the data before anyone reads it. The folder
    // has to exist already, and a failed QVERIFY leaves just this helper, not the calling test.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Reads the process's output until a line starting with `prefix` arrives.
QString waitForLine(QProcess &process, const QString &prefix, int limitMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray seen;
    while (timer.elapsed() < limitMs) {
        // Takes complete lines only. Lines that do not match are dropped for good, so callers must
        // wait for lines in the order in which the child prints them.
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        // Ends the wait early when the child has exited or could not start, but not before its
        // remaining complete lines have been read.
        if (process.state() == QProcess::NotRunning && !process.canReadLine())
            break;
        // Waits in short slices so that the time limit and the process state are looked at again
        // even if the child stays silent.
        process.waitForReadyRead(200);
    }
    return QString();
}

// ---- the hotkey child processes (run on the X server the test started) -----

void say(const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    // Standard output is buffered in blocks when it goes to a pipe; without the flush the test
    // would wait for a line that still sits in the child.
    std::fflush(stdout);
}

// The exit code tells how the child ended: 3 when hotkeys are not supported, 2 when its 20 seconds
// ran out, and 0 once a hotkey has fired. A "hold" child normally ends by being killed.
int runHotkeyChild(const QByteArray &mode)
{
    // Lives on this stack frame for as long as the event loop runs, which keeps the registrations
    // held until the function returns.
    GlobalHotkeys hotkeys;
    if (!hotkeys.isSupported()) {
        say("unsupported");
        return 3;
    }
    // Ends a child that is left over if the test dies before it can kill it.
    QTimer::singleShot(20000, QCoreApplication::instance(), [] { QCoreApplication::exit(2); });
    if (mode == "hold") {
        // Another program that holds Ctrl+Alt+B.
        hotkeys.registerHotKeys({hotkey(HotAction::proxy, kKeyB, {KeyboardModifier::control, KeyboardModifier::alt})});
        // Printed after the registration, so a listener that is started on this line is sure to
        // find Ctrl+Alt+B taken.
        say("ready");
        return QCoreApplication::exec();
    }
    QString error = "none";
    try {
        // Three cases in one call: a free combination, one that the "hold" child owns, and an
        // entry without a key. The error for the second must not undo the first, so one
        // registration is expected.
        hotkeys.registerHotKeys({hotkey(HotAction::view, kKeyA, {KeyboardModifier::control, KeyboardModifier::alt}),
                                 hotkey(HotAction::tun, kKeyB, {KeyboardModifier::control, KeyboardModifier::alt}),
                                 HotKeyAction{HotAction::mode, std::nullopt, {}}});
    } catch (const HotKeyError &e) {
        error = e.code();
    }
    // Reports the count even after an error, because the registrations that worked stay in place
    // when registerHotKeys throws.
    say(QString("registered %1 %2").arg(hotkeys.registrations().size()).arg(error));
    QObject::connect(&hotkeys, &GlobalHotkeys::hotActionTriggered, QCoreApplication::instance(), [](HotAction action) {
        say("fired " + enumName(action));
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

} // namespace

// Set for the copy of this test that runs on the private X server; its presence tells that copy to
// do the real work instead of starting a server again.
const char *const backgroundChildVariable = "QV_BACKGROUND_ON_X_SERVER";

// A window with a colour and nothing drawn into it: what shows in it is the
// window system's own background.
class ColouredWindow : public QWindow {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    [[nodiscard]] QColor color() const { return m_color; }
    // Stores the colour before emitting, so a slot that reads the property on the signal gets the
    // new value. The signal is emitted even when the colour is the same.
    void setColor(const QColor &color)
    {
        m_color = color;
        emit colorChanged();
    }
signals:
    void colorChanged();

private:
    QColor m_color;
};

// The login-item tests write below a private configuration folder, the link tests share the
// IncomingLinks singleton and have to leave it without a listener, and the two X server tests
// start this program again as a child.
class TestDesktopGlue : public QObject {
    Q_OBJECT
private:
    // A member, so that the folder lasts until the last test has run and is removed together with
    // the object.
    QTemporaryDir m_configHome;

private slots:
    void initTestCase()
    {
        QVERIFY(m_configHome.isValid());
        // Set before a login item is created, so that the tests neither read nor change the
        // autostart folder of the user who runs them.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
    }

    // ---- login item ------------------------------------------------------------

    void autostartEntry()
    {
        // The path holds a blank, a double quote, a dollar sign, a percent sign and a backslash,
        // which the Exec line below has to escape.
        LaunchAtLogin item("Quorvel", "/opt/My Apps/quor\"vel$1%\\bin");
        const QString path = m_configHome.filePath("autostart/Quorvel.desktop");
        QCOMPARE(item.entryPath(), path);
        QVERIFY(!item.isEnabled());

        QVERIFY(test::runTask(item.updateLoginItem(true), 5s));
        // Exec is unescaped twice, once as a file value and once as a quoted argument. In the
        // file, the quote is written as \\" and the dollar as \\$, the backslash becomes four, and
        // the percent is doubled against field codes. The shell ends up with exec "$0" "$@", where
        // $0 is the program's path.
        QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quorvel\n"
                                            "Exec=/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" \"/opt/My Apps/quor\\\\\"vel\\\\$1%%\\\\\\\\bin\"\n"
                                            "Terminal=false\nX-GNOME-Autostart-enabled=true\n"));
        QVERIFY(item.isEnabled());

        // Already on: the file is left alone.
        writeFile(path, readFile(path) + "# touched by the user\n");
        // The result says whether something was changed, so false means that the entry was already
        // on.
        QVERIFY(!test::runTask(item.updateLoginItem(true), 5s));
        QVERIFY(readFile(path).endsWith("# touched by the user\n"));

        // Switched off in the desktop's settings, or left by another copy of
        // the program: not ours and on, so turning on writes it again.
        for (const QByteArray &foreign : {readFile(path) + "Hidden=true\n",
                                          QByteArray("[Desktop Entry]\nType=Application\nExec=\"/old/quorvel\"\n")}) {
            writeFile(path, foreign);
            // A file at the right place is not enough: a Hidden line or another program in Exec
            // makes the item count as off.
            QVERIFY(!item.isEnabled());
            QVERIFY(test::runTask(item.updateLoginItem(true), 5s));
            QVERIFY(item.isEnabled());
        }

        QVERIFY(test::runTask(item.updateLoginItem(false), 5s));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!test::runTask(item.updateLoginItem(false), 5s));

        // Turning off also removes an entry that starts another copy.
        writeFile(path, "[Desktop Entry]\nType=Application\nExec=\"/old/quorvel\"\n");
        // Removal goes by the file's existence, not by its content, so it reports a change even
        // though isEnabled() would be false for this entry.
        QVERIFY(test::runTask(item.updateLoginItem(false), 5s));
        QVERIFY(!QFileInfo::exists(path));
    }

    // A program whose path holds "%" or a character Exec quoting reserves:
    // the desktop library (GLib, through gio) accepts both entries and starts
    // exactly that program, with the link where the entry passes one.
    void entriesStartTheProgramWhateverItsPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "plain";
        QTest::newRow("percent") << "100%";
        // A launcher replaces codes such as %u and %f in Exec, so each percent sign in a path has
        // to arrive doubled.
        QTest::newRow("percent like field codes") << "a%u%%b%f";
        QTest::newRow("blank") << "My Apps";
        QTest::newRow("double quote") << "say \"hi\"";
        QTest::newRow("single quote") << "it's";
        QTest::newRow("backslash") << "back\\slash";
        // Because the entry goes through a shell, an unescaped $HOME would be expanded and the
        // backticks would run a command.
        QTest::newRow("dollar and backtick") << "$HOME`id`";
        QTest::newRow("shell operators") << "a;b&c|d<e>f";
        QTest::newRow("glob and tilde") << "~*?[x]";
        QTest::newRow("hash and equals") << "#x=y";
        QTest::newRow("all of them") << "%\"'\\$` ;&#=~*";
    }
    void entriesStartTheProgramWhateverItsPath()
    {
        QFETCH(QString, folder);
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            QSKIP("gio is not installed (scripts/setup installs libglib2.0-bin)");
        QTemporaryDir root;
        const QString program = root.filePath(folder + QStringLiteral("/quorvel"));
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        // Says how it was started, written whole before it takes its name.
        writeFile(program, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$1\" > \"$MARKER.part\" && mv \"$MARKER.part\" \"$MARKER\"\n");
        // The desktop library starts the file as a program, which needs the execute permission.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString marker = root.filePath(QStringLiteral("started"));
        LinkSchemeSettings scheme;
        scheme.scheme = QStringLiteral("quorvel");
        scheme.desktopId = QString::fromLatin1(kDesktopEntryId);
        scheme.executable = program;
        // Contains percent sequences of its own, including an encoded percent sign, so the
        // comparison shows that the link arrives without being decoded or expanded.
        const QString link = QStringLiteral("quorvel://install-config?url=https%3A%2F%2Fa.b%2F%25c");
        // The login entry is launched without an argument, the link handler with one. For the
        // first, "$1" is empty in the script, so an empty second line is expected.
        const std::pair<QString, QString> entries[] = {{LaunchAtLogin(QStringLiteral("Quorvel"), program).desktopEntry(), QString()},
                                                       {linkHandlerEntry(scheme), link}};
        for (const auto &[entry, argument] : entries) {
            const QString file = root.filePath(QStringLiteral("entry.desktop"));
            writeFile(file, entry.toUtf8());
            const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
            // The validator is optional: without it the entries are still tested by being
            // launched.
            if (!validator.isEmpty()) {
                QProcess validate;
                validate.start(validator, {file});
                QVERIFY(validate.waitForFinished(10000));
                QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
            }
            QProcess launch;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The marker's path goes through the environment because the program's own arguments
            // are what is being tested.
            environment.insert(QStringLiteral("MARKER"), marker);
            launch.setProcessEnvironment(environment);
            QStringList arguments{QStringLiteral("launch"), file};
            if (!argument.isEmpty())
                arguments << argument;
            launch.start(gio, arguments);
            QVERIFY(launch.waitForFinished(10000));
            QVERIFY2(launch.exitCode() == 0, (launch.readAllStandardError() + "\n" + entry.toUtf8()).constData());
            // gio may return before the program has written anything, so the file is polled. The
            // script renames it into place, so once it exists its content is complete.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
            QCOMPARE(QString::fromUtf8(readFile(marker)), program + u'\n' + argument + u'\n');
            // Removed so that the second entry cannot pass on the marker the first one left.
            QVERIFY(QFile::remove(marker));
        }
    }

    void autostartRefusesAPathThatBreaksTheFile()
    {
        // Written out as it is, the line break would end the value and begin a second Exec line.
        // The constructor accepts the path, and the refusal comes when the item is turned on.
        LaunchAtLogin item("Quorvel", "/tmp/x\nExec=/bin/evil");
        try {
            test::runTask(item.updateLoginItem(true), 5s);
            QFAIL("an executable path with a line break was accepted");
        } catch (const AppError &e) {
            QCOMPARE(e.code(), QString("invalid_executable"));
        }
        // Holds because the entry was refused before a file was created, and because
        // autostartEntry() leaves no file of the same name behind.
        QVERIFY(!QFileInfo::exists(item.entryPath()));
    }

    // The application's side of the login item asks the runner's channel,
    // and changes the item only when it differs from the wanted state.
    void loginItemThroughTheChannel_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<QStringList>("calls");
        // Both texts were built before the loop started, so the rewrite in the first pass does not
        // change what the second one tests.
        const QString ask = QStringLiteral("launchAtStartupIsEnabled");
        QTest::newRow("off, wanted on") << false << true << QStringList{ask, "launchAtStartupSetEnabled true"};
        QTest::newRow("on, wanted off") << true << false << QStringList{ask, "launchAtStartupSetEnabled false"};
        QTest::newRow("already on") << true << true << QStringList{ask};
        QTest::newRow("already off") << false << false << QStringList{ask};
    }

    void loginItemThroughTheChannel()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, wanted);
        QFETCH(QStringList, calls);
        ChannelRegistry registry;
        QStringList seen;
        // The handler writes to seen by reference and stands in for the runner: it reports the
        // scripted state and notes what it is asked to change.
        registry.setMethodHandler(QString::fromLatin1(kLoginItemChannel),
                                  [&seen, enabled](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
                                      if (method == u"launchAtStartupIsEnabled") {
                                          seen << method;
                                          co_return QVariant(enabled);
                                      }
                                      const bool value = arguments.toMap().value("setEnabledValue").toBool();
                                      seen << method + (value ? " true" : " false");
                                      co_return QVariant();
                                  });
        LoginItemChannel item(registry);
        // The result is true when a change was needed, which matches the rows where a second call
        // is expected.
        QCOMPARE(test::runTask(item.updateLoginItem(wanted), 5s), enabled != wanted);
        QCOMPARE(seen, calls);
    }

    void loginItemWithoutTheRunnerFails()
    {
        ChannelRegistry registry;
        LoginItemChannel item(registry);
        try {
            test::runTask(item.updateLoginItem(true), 5s);
            QFAIL("no login-item channel, yet the item was updated");
        } catch (const ChannelError &e) {
            // With no handler on the channel the call fails with this code; the error is passed on
            // and not reported as "nothing changed".
            QCOMPARE(e.code(), QString::fromLatin1(kMissingPlugin));
        }
    }

    // ---- links -------------------------------------------------------------------

    void installConfigLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("profileUrl"); // empty: ignored
        // Decoding happens once: %26 becomes an ampersand inside the profile address and does not
        // end the url parameter, and %2B stays a plus sign and does not turn into a blank.
        QTest::newRow("encoded") << "quorvel://install-config?url=https%3A%2F%2Fexample.com%2Fsub%3Ftoken%3Da%2Bb%26x%3D1"
                                 << "https://example.com/sub?token=a+b&x=1";
        // An address that is not encoded works as long as it has no ampersand: the one before name
        // ends the url value.
        QTest::newRow("plain http") << "quorvel://install-config?url=http://10.0.0.1:8080/p.yaml&name=x"
                                    << "http://10.0.0.1:8080/p.yaml";
        QTest::newRow("other host") << "quorvel://install-profile?url=https%3A%2F%2Fexample.com" << "";
        QTest::newRow("no url") << "quorvel://install-config?name=x" << "";
        QTest::newRow("empty url") << "quorvel://install-config?url=" << "";
        QTest::newRow("other scheme") << "other://install-config?url=https%3A%2F%2Fexample.com" << "";
        // The decoded address has to be http or https with a host, which also rules out the
        // script, hostless and relative rows that follow.
        QTest::newRow("file") << "quorvel://install-config?url=file%3A%2F%2F%2Fetc%2Fpasswd" << "";
        QTest::newRow("javascript") << "quorvel://install-config?url=javascript%3Aalert(1)" << "";
        QTest::newRow("no host") << "quorvel://install-config?url=https%3A%2F%2F%2Fpath" << "";
        QTest::newRow("relative") << "quorvel://install-config?url=%2Fetc%2Fpasswd" << "";
        // The check looks at the decoded text: %0A turns into a line break here, and %20 into a
        // blank in the next row.
        QTest::newRow("line break") << "quorvel://install-config?url=https%3A%2F%2Fa.com%0Ax" << "";
        QTest::newRow("space") << "quorvel://install-config?url=https%3A%2F%2Fa.com%2F%20x" << "";
        QTest::newRow("not a url") << "install-config url=https://a.com" << "";
        QTest::newRow("empty") << "" << "";
    }

    void installConfigLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, profileUrl);
        // An ignored link gives no value; value_or() turns that into the empty text the rows use.
        QCOMPARE(installConfigUrl(link).value_or(QString()), profileUrl);
    }

    // The log shows where a link points, never the token it carries.
    void linksAreLoggedWithoutTokens_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("logged");
        // The inner address loses its query and is encoded again, so the logged link has the same
        // form whether or not the original was encoded.
        QTest::newRow("token in the query")
            << "quorvel://install-config?url=https%3A%2F%2Fexample.com%2Fsub%3Ftoken%3DSECRET1%26flag%3Dclash"
            << "onAppLink: quorvel://install-config?url=https%3A%2F%2Fexample.com%2Fsub";
        QTest::newRow("credentials and fragment")
            << "quorvel://install-config?url=https%3A%2F%2Fuser%3ASECRET2%40example.com%2Fp%23SECRET3"
            << "onAppLink: quorvel://install-config?url=https%3A%2F%2Fexample.com%2Fp";
        QTest::newRow("plain query") << "quorvel://install-config?url=http://10.0.0.1/p.yaml?key=SECRET4"
                                     << "onAppLink: quorvel://install-config?url=http%3A%2F%2F10.0.0.1%2Fp.yaml";
        // For a link that is not install-config the whole query is left out.
        QTest::newRow("another link") << "quorvel://other?token=SECRET5" << "onAppLink: quorvel://other";
    }
    void linksAreLoggedWithoutTokens()
    {
        QFETCH(QString, link);
        QFETCH(QString, logged);
        QStringList lines;
        // The sink writes to a local list, so it has to be removed again before the test returns;
        // the same goes for the listener, whose callback holds a reference to handed.
        AppLogger::instance().setSink([&](const Log &l) { lines << l.payload; });
        QStringList handed;
        IncomingLinks::instance().initIncomingLinksListen([&](const QString &url) { handed << url; });
        IncomingLinks::instance().deliver(link);
        IncomingLinks::instance().cancelIncomingLinksListen();
        AppLogger::instance().setSink({});
        // Checks for containment because other log lines may arrive at the sink as well.
        QVERIFY2(lines.join(u'\n').contains(logged), qPrintable(lines.join(u'\n')));
        QVERIFY2(!lines.join(u'\n').contains(QStringLiteral("SECRET")), qPrintable(lines.join(u'\n')));
        // The handler still gets the whole address.
        if (link.contains(QStringLiteral("install-config")))
            QVERIFY(handed.value(0).contains(QStringLiteral("SECRET")));
    }

    void incomingLinkStream()
    {
        auto &links = IncomingLinks::instance();
        QStringList got;
        // The program was started by a link: it waits for the listener.
        links.deliver("quorvel://install-config?url=https%3A%2F%2Fa.com%2F1");
        // Is not an install-config link, so the listener gets nothing for it.
        links.deliver("quorvel://something-else");
        links.initIncomingLinksListen([&](const QString &url) { got << "first " + url; });
        // The callback has already run when initIncomingLinksListen() returns, so the waiting link
        // is handed over during the call and needs no event loop.
        QCOMPARE(got, QStringList{"first https://a.com/1"});

        // A second listen replaces the first.
        links.initIncomingLinksListen([&](const QString &url) { got << "second " + url; });
        links.deliver("quorvel://install-config?url=https%3A%2F%2Fa.com%2F2");
        QCOMPARE(got, (QStringList{"first https://a.com/1", "second https://a.com/2"}));

        // Also leaves the singleton without a listener, since the callbacks refer to a list that
        // ends with this test.
        links.cancelIncomingLinksListen();
        QVERIFY(!links.isListening());
        // Watches the signal as well as the callback: after the cancel, a delivered link must
        // reach neither.
        QSignalSpy seen(&links, &IncomingLinks::linkReceived);
        links.deliver("quorvel://install-config?url=https%3A%2F%2Fa.com%2F3");
        QCOMPARE(seen.size(), 0);
        QCOMPARE(got.size(), 2);
    }

    void externalLinks()
    {
        // Records what would be opened, so no browser is started and a refusal shows as an
        // unchanged list.
        QList<QUrl> opened;
        auto opener = [&](const QUrl &u) {
            opened << u;
            return true;
        };
        auto yes = [](QString) -> QCoro::Task<bool> { co_return true; };
        auto no = [](QString) -> QCoro::Task<bool> { co_return false; };
        // Refused: nothing is parsed, so even a broken text does not fail.
        QVERIFY(!test::runTask(openExternalLink("http://[broken", no, opener), 5s));
        QVERIFY(opened.isEmpty());
        QVERIFY(test::runTask(openExternalLink("https://example.com/docs", yes, opener), 5s));
        QCOMPARE(opened, QList<QUrl>{QUrl("https://example.com/docs")});
        QVERIFY_THROWS_EXCEPTION(AppError, test::runTask(openExternalLink("http://[broken", yes, opener), 5s));
        // Still one entry: the broken address failed in parsing, before the opener was called.
        QCOMPARE(opened.size(), 1);
    }

    // ---- hotkeys ---------------------------------------------------------------

    void physicalKeys_data()
    {
        QTest::addColumn<qint64>("key");
        // X11 keycodes are the Linux key codes plus 8: the Linux code for "a" is 30, which gives
        // 38.
        QTest::addColumn<int>("keycode"); // 0: none
        QTest::newRow("a") << qint64(0x00070004) << 38;
        QTest::newRow("z") << qint64(0x0007001D) << 52;
        QTest::newRow("1") << qint64(0x0007001E) << 10;
        QTest::newRow("F1") << qint64(0x0007003A) << 67;
        QTest::newRow("F12") << qint64(0x00070045) << 96;
        QTest::newRow("space") << qint64(0x0007002C) << 65;
        QTest::newRow("left") << qint64(0x00070050) << 113;
        QTest::newRow("right meta") << qint64(0x000700E7) << 134;
        QTest::newRow("unknown usage") << qint64(0x00070003) << 0;
        QTest::newRow("past the table") << qint64(0x00070074) << 0;
        QTest::newRow("other page") << qint64(0x000C00CD) << 0;
        QTest::newRow("fn") << qint64(0x00000012) << 0;
        // The low bits hold a Linux key code directly: 0x73 is 115, and adding 8 gives 123.
        QTest::newRow("no usage, Linux code") << qint64(0xFF000073) << 123;
        // The low part does not fit a Linux key code here, so the key has no X11 keycode and the
        // bits must not be cut down to make one.
        QTest::newRow("Qt key only") << qint64(0xFF0100A2) << 0;
        QTest::newRow("negative") << qint64(-1) << 0;
    }

    void physicalKeys()
    {
        QFETCH(qint64, key);
        QFETCH(int, keycode);
        // X11 keycodes start at 8, so 0 is free to stand for "no key" in the rows.
        QCOMPARE(int(x11KeycodeForPhysicalKey(key).value_or(0)), keycode);
    }

    void hotkeysUnsupportedOffscreen()
    {
        GlobalHotkeys hotkeys;
        QVERIFY(!hotkeys.isSupported());
        const std::vector<HotKeyAction> list{hotkey(HotAction::view, kKeyA, {KeyboardModifier::meta})};
        const auto result = hotkeys.followHotKeyActions(list);
        // An unsupported platform still gives a result, with supported set to false; having no
        // result at all means that the list has not changed.
        QVERIFY(result);
        QVERIFY(!result->supported);
        QCOMPARE(result->registered, 0);
        QVERIFY(hotkeys.registrations().empty());
        // The same list again does not start another run.
        QVERIFY(!hotkeys.followHotKeyActions(list));
        // An empty list differs from the last one, so it counts as a new run.
        QVERIFY(hotkeys.followHotKeyActions({}));
    }

    // Before its first frame, and in the band a resize uncovers, the window
    // shows its own colour rather than the black of the screen beneath.
    void nativeBackgroundOnXServer()
    {
        // The test runs in two passes. The first has no variable set, starts this one test again
        // on a private X server and takes over its exit code; the second finds the variable and
        // goes on to the real window.
        if (!qEnvironmentVariableIsSet(backgroundChildVariable)) {
            if (!test::XServer::available())
                QSKIP("Xvfb is needed for a real window");
            QCOMPARE(test::XServer::runTests(backgroundChildVariable,
                                             {"nativeBackgroundOnXServer"}, 60000),
                     0);
            return;
        }
        // Declared before the manager, which holds a pointer to it, so the window is destroyed
        // last.
        ColouredWindow window;
        window.setColor(QColor(0x2a, 0x6f, 0x97));
        window.resize(160, 120);
        WindowManager manager(&window);
        manager.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Reads the pixel back from the screen and so sees what is really shown. A position
        // outside the image gives an invalid colour, which matches no expected value and is simply
        // tried again.
        const auto pixelAt = [&window](int x, int y) {
            const QImage image = window.screen()->grabWindow(window.winId()).toImage();
            return image.valid(x, y) ? image.pixelColor(x, y) : QColor();
        };
        QTRY_COMPARE(pixelAt(80, 60), QColor(0x2a, 0x6f, 0x97));

        // The colour changes while the window is shown (a theme switch).
        window.setColor(QColor(0xf3, 0xe9, 0xdc));
        // The window grows from 160x120 to 320x240, so the point 300, 220 read below lies in the
        // newly uncovered area.
        window.resize(320, 240);
        QTRY_COMPARE(pixelAt(300, 220), QColor(0xf3, 0xe9, 0xdc));
    }

    void hotkeyPressOnXServer()
    {
        const QString xdotool = QStandardPaths::findExecutable("xdotool");
        if (!test::XServer::available() || xdotool.isEmpty())
            QSKIP("Xvfb and xdotool are needed to press a real key");

        // Declared before the child processes and their guards. Locals are destroyed in reverse
        // order, so both children are stopped while their display still exists.
        test::XServer server;
        const QString display = server.start();
        QVERIFY(!display.isEmpty());
        const QProcessEnvironment env = test::XServer::environment(display);
        // Starts this same program again; main() sees the variable and runs the hotkey child
        // instead of the tests.
        auto child = [&](const char *mode) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment e = env;
            e.insert("QV_HOTKEY_CHILD", mode);
            p->setProcessEnvironment(e);
            // Error output goes to the test's own, while standard output stays readable for
            // waitForLine().
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QCoreApplication::applicationFilePath(), {});
            return p;
        };
        auto holder = child("hold");
        // A failed check returns from the test early; the guard makes sure that the child is
        // stopped in that case too.
        auto stopHolder = qScopeGuard([&] {
            holder->kill();
            holder->waitForFinished(5000);
        });
        // The listener must not start before this line has arrived, or it could register
        // Ctrl+Alt+B first.
        QCOMPARE(waitForLine(*holder, "ready"), QString("ready"));

        auto listener = child("listen");
        auto stopListener = qScopeGuard([&] {
            listener->kill();
            listener->waitForFinished(5000);
        });
        // Ctrl+Alt+B is taken by the other program; Ctrl+Alt+A still works
        // and the entry without a key stays unbound.
        QCOMPARE(waitForLine(*listener, "registered"), QString("registered 1 hotkey_taken"));

        QProcess press;
        press.setProcessEnvironment(env);
        // Runs in the private server's environment, so the key press does not reach the desktop of
        // the user who runs the tests.
        press.start(xdotool, {"key", "ctrl+alt+a"});
        QVERIFY(press.waitForFinished(10000));
        QCOMPARE(press.exitCode(), 0);
        QCOMPARE(waitForLine(*listener, "fired"), QString("fired view"));
        // The listener leaves its event loop by itself after the hotkey, with code 0; its own time
        // limit would give 2.
        QVERIFY(listener->waitForFinished(10000));
        QCOMPARE(listener->exitCode(), 0);
    }
};

// Written by hand instead of using a QTest macro, because the same program also has to serve as
// the hotkey child.
int main(int argc, char **argv)
{
    const QByteArray childMode = qgetenv("QV_HOTKEY_CHILD");
    // Created before the choice of mode: the child needs the connection to the display and the
    // application object for its timer and event loop.
    QGuiApplication app(argc, argv);
    if (!childMode.isEmpty())
        return runHotkeyChild(childMode);
    TestDesktopGlue test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_glue.moc"
