#pragma once
// Real servers from Debian packages for tests, each on 127.0.0.1 at a free
// port with its files in a temporary folder: nginx (a web server whose
// configuration the test writes) and squid (an HTTP proxy that lets every
// request through and keeps no cache); rclone's WebDAV server is in
// webdav_test_server.h. start() returns once the port accepts connections
// (polled with a deadline), false when the program is missing or never
// listened; the destructor ends the server.

#include "loopback_port.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace qv::test {

class PackagedServer {
public:
    virtual ~PackagedServer() { stop(); }

    // Ends the server; its folder stays.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString path(const QString &name) const { return m_dir.filePath(name); }
    // What the server wrote to its error log, for a failure's message.
    [[nodiscard]] QString log() const
    {
        QFile f(path(QStringLiteral("error.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

protected:
    // Starts `program` (searched in the sbin and bin folders) at `port` (0:
    // a free one) once `config` is written to `configName`; "@DIR@" and
    // "@PORT@" in it and in `args` stand for the server's folder and port.
    bool startWith(const QString &program, const QString &configName, QByteArray config, QStringList args,
                   quint16 port = 0)
    {
        const QString exe = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        m_port = port != 0 ? port : freeLoopbackPort();
        if (exe.isEmpty() || m_port == 0 || !m_dir.isValid())
            return false;
        // A server that drops its rights (squid started as root) still
        // writes its files here.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
        config.replace("@DIR@", QFile::encodeName(m_dir.path()));
        config.replace("@PORT@", QByteArray::number(m_port));
        for (QString &arg : args)
            arg.replace(QStringLiteral("@DIR@"), m_dir.path()).replace(QStringLiteral("@PORT@"), QString::number(m_port));
        QFile file(path(configName));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return false;
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(exe, args);
        return m_process.waitForStarted(10000) && waitUntilListening(m_process, m_port, 20000);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// nginx in the foreground, one process. `serverBlock` is the inside of the
// server block: the test's locations and directives; its files are served
// from www() (write them before or after start()).
class NginxTestServer : public PackagedServer {
public:
    [[nodiscard]] static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")}).isEmpty();
    }

    bool start(const QByteArray &serverBlock)
    {
        QDir().mkpath(www());
        QDir().mkpath(path(QStringLiteral("temp")));
        const QByteArray config = "daemon off;\nmaster_process off;\npid @DIR@/nginx.pid;\n"
                                  "error_log @DIR@/error.log;\n"
                                  "events { worker_connections 64; }\n"
                                  "http {\n  access_log off;\n  default_type application/octet-stream;\n"
                                  "  client_body_temp_path @DIR@/temp/body;\n  proxy_temp_path @DIR@/temp/proxy;\n"
                                  "  fastcgi_temp_path @DIR@/temp/fastcgi;\n  uwsgi_temp_path @DIR@/temp/uwsgi;\n"
                                  "  scgi_temp_path @DIR@/temp/scgi;\n"
                                  "  server {\n    listen 127.0.0.1:@PORT@;\n    root @DIR@/www;\n"
            + serverBlock + "\n  }\n}\n";
        return startWith(QStringLiteral("nginx"), QStringLiteral("nginx.conf"), config,
                         {QStringLiteral("-p"), path(QString()), QStringLiteral("-e"), path(QStringLiteral("error.log")),
                          QStringLiteral("-c"), path(QStringLiteral("nginx.conf"))});
    }

    [[nodiscard]] QString www() const { return path(QStringLiteral("www")); }
    [[nodiscard]] QString url(const QString &pathOnServer) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathOnServer);
    }
};

// squid in the foreground: every request and tunnel allowed, to any port,
// nothing cached, its own language pack for its error pages.
class SquidTestServer : public PackagedServer {
public:
    [[nodiscard]] static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("squid"), {QStringLiteral("/usr/sbin")}).isEmpty();
    }

    bool start()
    {
        const QByteArray config = "http_port 127.0.0.1:@PORT@\n"
                                  "http_access allow all\n"
                                  "cache deny all\n"
                                  "cache_mem 8 MB\n"
                                  "pid_filename @DIR@/squid.pid\n"
                                  "cache_log @DIR@/error.log\n"
                                  "access_log none\n"
                                  "coredump_dir @DIR@\n"
                                  "shutdown_lifetime 0 seconds\n"
                                  "connect_timeout 10 seconds\n";
        QByteArray withUser = config;
        if (::geteuid() == 0)
            withUser += "cache_effective_user proxy\n";
        return startWith(QStringLiteral("squid"), QStringLiteral("squid.conf"), withUser,
                         {QStringLiteral("-N"), QStringLiteral("-f"), path(QStringLiteral("squid.conf"))});
    }
};

} // namespace qv::test
