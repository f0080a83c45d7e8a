#pragma once
// A real WebDAV server for tests: `rclone serve webdav` on 127.0.0.1 at a
// free port, serving a temporary folder, with basic authentication
// (user "quorvel", password "s3cret"). start() returns once the port
// accepts connections (polled with a deadline), false when rclone is missing
// or never listened.

#include "packaged_servers.h"

namespace qv::test {

class WebDavTestServer : public PackagedServer {
public:
    static inline const QString user = QStringLiteral("quorvel");
    static inline const QString password = QStringLiteral("s3cret");

    [[nodiscard]] static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty(); }

    // `port` 0: a free one. stop() keeps the folder, and start(port())
    // serves it again at the same address.
    bool start(quint16 port = 0)
    {
        if (!available() || !QDir().mkpath(servedDir()))
            return false;
        return startWith(QStringLiteral("rclone"), QStringLiteral("rclone.conf"), {},
                         {QStringLiteral("serve"), QStringLiteral("webdav"), servedDir(), QStringLiteral("--addr"),
                          QStringLiteral("127.0.0.1:@PORT@"), QStringLiteral("--user"), user, QStringLiteral("--pass"),
                          password, QStringLiteral("--config"), path(QStringLiteral("rclone.conf"))},
                         port);
    }

    [[nodiscard]] QString uri() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    [[nodiscard]] QString servedDir() const { return path(QStringLiteral("served")); }
};

} // namespace qv::test
