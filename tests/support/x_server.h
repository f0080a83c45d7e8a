#pragma once
// A private X server (Xvfb) for the tests that need a real display: hot keys
// pressed by xdotool, scenes drawn with OpenGL. It picks a free display
// itself and is stopped with the object.

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace qv::test {

class XServer {
public:
    // Whether the machine has Xvfb at all (the test skips otherwise).
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

    // The server started and its display (":N") read; empty on failure.
    QString start()
    {
        server_.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                      {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        if (!server_.waitForStarted(5000) || !server_.waitForReadyRead(15000))
            return {};
        const QString number = QString::fromUtf8(server_.readLine()).trimmed();
        return number.isEmpty() ? QString() : QStringLiteral(":") + number;
    }

    // The environment of a Qt program shown on this server's display.
    static QProcessEnvironment environment(const QString &display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // This test program run again on a server of its own, drawing with
    // Mesa's OpenGL, `variable` set so that it knows itself for the child:
    // `arguments` are the test's name and the functions to run. The child's
    // exit code (0: all passed); -1 when it crashed or did not end in time,
    // -2 when the server did not start.
    static int runTests(const char *variable, const QStringList &arguments, int timeoutMs)
    {
        XServer server;
        const QString display = server.start();
        if (display.isEmpty())
            return -2;
        QProcessEnvironment env = environment(display);
        env.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
        env.insert(QString::fromLatin1(variable), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(timeoutMs) || child.exitStatus() != QProcess::NormalExit) {
            child.kill();
            child.waitForFinished(5000);
            return -1;
        }
        return child.exitCode();
    }

    ~XServer()
    {
        server_.kill();
        server_.waitForFinished(5000);
    }

private:
    QProcess server_;
};

} // namespace qv::test
