// Test-side helpers for driving QuorvelCore: a minimal frame codec over the child's
// standard streams, a local HTTP server on its own thread, and proxy client handshakes.
#pragma once

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <grp.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::ordered_json;

inline constexpr quint32 kMaxFrame = 16u * 1024u * 1024u;
inline constexpr int kWaitMs = 20000;

inline QString corePath()
{
    return qEnvironmentVariable("QUORVEL_BIN_DIR", QStringLiteral(".")) + QStringLiteral("/QuorvelCore");
}

inline QByteArray frame(const QByteArray& payload)
{
    QByteArray out(4, '\0');
    const quint32 n = quint32(payload.size());
    for (int i = 0; i < 4; ++i) out[i] = char((n >> (8 * i)) & 0xff);
    return out + payload;
}

inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// One QuorvelCore child. Replies are matched by id; events are kept in arrival order.
class Core {
public:
    QProcess proc;
    QByteArray buffer;
    std::deque<Json> events;
    std::map<std::string, Json> replies;
    std::optional<quint32> badLength;  // set when the core sent a length the client must refuse
    int seq = 0;

    // `user`: the core runs as that user (the test runs as root), as it does
    // under the privileged helper; 0 keeps the test's own.
    bool start(const QString& faults = {}, const QStringList& extraArguments = {}, uid_t user = 0)
    {
        if (user != 0)
            proc.setChildProcessModifier([user] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(99);
            });
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QUORVEL_CORE_FAULTS"));
        if (!faults.isEmpty()) env.insert(QStringLiteral("QUORVEL_CORE_FAULTS"), faults);
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        proc.start(corePath(), QStringList{QStringLiteral("--stdio")} + extraArguments);
        return proc.waitForStarted(kWaitMs);
    }

    ~Core()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.closeWriteChannel();
            if (!proc.waitForFinished(5000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }

    void writeRaw(const QByteArray& bytes) { proc.write(bytes); }

    std::string send(const std::string& method, const Json& data = nullptr)
    {
        std::string id = method + "#" + std::to_string(++seq) + "test";
        Json msg = {{"method", method}, {"data", data}, {"id", id}};
        writeRaw(frame(QByteArray::fromStdString(msg.dump())));
        return id;
    }

    // Parses every complete frame in the buffer; false once a refused length was seen.
    bool drain()
    {
        while (!badLength && buffer.size() >= 4) {
            const auto* b = reinterpret_cast<const uchar*>(buffer.constData());
            quint32 n = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
            if (n == 0 || n > kMaxFrame) {
                badLength = n;
                return false;
            }
            if (quint32(buffer.size()) < 4 + n) break;
            Json msg = Json::parse(buffer.mid(4, int(n)).toStdString(), nullptr, false);
            buffer.remove(0, int(4 + n));
            if (msg.is_discarded() || !msg.is_object()) continue;
            if (!msg["id"].is_string()) continue;
            if (msg["id"].get<std::string>().empty()) events.push_back(msg["data"]);
            else replies[msg["id"].get<std::string>()] = msg;
        }
        return !badLength;
    }

    // Reads output until pred holds; false on time-out, end of output, or a refused frame.
    bool pump(const std::function<bool()>& pred, int timeoutMs = kWaitMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            if (!drain()) return pred();
            if (pred()) return true;
            if (deadline.hasExpired()) return false;
            if (proc.bytesAvailable() == 0 && !proc.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                if (proc.bytesAvailable() == 0) return pred();
            buffer += proc.readAllStandardOutput();
        }
    }

    std::optional<Json> reply(const std::string& id, int timeoutMs = kWaitMs)
    {
        if (!pump([&] { return replies.count(id) > 0; }, timeoutMs)) return std::nullopt;
        return replies[id];
    }

    Json call(const std::string& method, const Json& data = nullptr, int timeoutMs = kWaitMs)
    {
        auto r = reply(send(method, data), timeoutMs);
        return r ? *r : Json();
    }

    // Waits for an event of the type that satisfies pred and removes it from the queue.
    std::optional<Json> event(const std::string& type, const std::function<bool(const Json&)>& pred = {},
                              int timeoutMs = kWaitMs)
    {
        std::optional<Json> found;
        pump(
            [&] {
                for (auto it = events.begin(); it != events.end(); ++it) {
                    if ((*it)["type"] == type && (!pred || pred((*it)["data"]))) {
                        found = (*it)["data"];
                        events.erase(it);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    bool finish(int* exitCode)
    {
        if (!proc.waitForFinished(kWaitMs)) return false;
        buffer += proc.readAllStandardOutput();
        drain();
        *exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
        return true;
    }

    // Initialises the core in dir with the given config.yaml and loads it.
    Json setup(const QString& dir, const QByteArray& yaml, const Json& params = Json::object())
    {
        QFile f(dir + QStringLiteral("/config.yaml"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Json();
        f.write(yaml);
        f.close();
        if (call("initClash", Json({{"home-dir", dir.toStdString()}, {"version", 1}}).dump())["data"] != true)
            return Json();
        return call("setupConfig", params.dump());
    }

    // Loads a configuration whose "%PORT%" is replaced by a free port and starts the listener,
    // trying other ports when another test grabbed the chosen one first.
    quint16 listen(const QString& dir, const QByteArray& yamlTemplate)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            quint16 port = freePort();
            QByteArray yaml = yamlTemplate;
            yaml.replace("%PORT%", QByteArray::number(port));
            Json r = setup(dir, yaml);
            if (r["data"] != "") return 0;
            if (call("startListener")["data"] == true) return port;
        }
        return 0;
    }
};

// A plain HTTP/1.1 origin on 127.0.0.1, served from its own thread so that the test
// thread may block on its client sockets.
//   GET /bytes/<n>  n bytes of body          GET /stream  an endless body
//   GET /204        204 No Content           POST /sink   reads the body, answers its length
//   GET /file/<k>   the text set with setFile(k, ...), with optional extra headers
class HttpServer : public QThread {
public:
    ~HttpServer() override
    {
        quit();
        wait();
    }

    quint16 begin()
    {
        start();
        ready_.acquire();
        return port_;
    }

    void setFile(const QByteArray& key, const QByteArray& body, const QByteArray& extraHeaders = {})
    {
        QMutexLocker lk(&mu_);
        files_[key] = {body, extraHeaders};
    }

    int requests() const { return requests_.loadAcquire(); }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port_ = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) serve(s);
        });
        ready_.release();
        exec();
    }

private:
    void serve(QTcpSocket* s)
    {
        auto data = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, data] {
            if (s->property("answered").toBool()) {
                s->readAll();
                return;
            }
            *data += s->readAll();
            int end = data->indexOf("\r\n\r\n");
            if (end < 0) return;
            QList<QByteArray> lines = data->left(end).split('\n');
            QList<QByteArray> req = lines.value(0).trimmed().split(' ');
            qint64 length = 0;
            for (auto& l : lines)
                if (l.toLower().startsWith("content-length:")) length = l.mid(15).trimmed().toLongLong();
            if (data->size() - end - 4 < length) return;
            s->setProperty("answered", true);
            requests_.fetchAndAddRelease(1);
            respond(s, req.value(0), req.value(1), length);
        });
    }

    void respond(QTcpSocket* s, const QByteArray& method, const QByteArray& path, qint64 bodyLength)
    {
        auto reply = [s](const QByteArray& status, const QByteArray& body, const QByteArray& extra = {}) {
            s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra +
                     "Connection: close\r\n\r\n" + body);
            s->disconnectFromHost();
        };
        if (path.startsWith("/bytes/")) {
            reply("200 OK", QByteArray(path.mid(7).toInt(), 'q'));
        } else if (path == "/204") {
            s->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            s->disconnectFromHost();
        } else if (method == "POST" && path == "/sink") {
            reply("200 OK", QByteArray::number(bodyLength));
        } else if (path == "/stream") {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
            auto more = [s] {
                while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 256 * 1024)
                    s->write(QByteArray(64 * 1024, 's'));
            };
            QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
            more();
        } else if (path.startsWith("/file/")) {
            QMutexLocker lk(&mu_);
            auto it = files_.find(path.mid(6));
            if (it == files_.end()) reply("404 Not Found", "missing\n");
            else reply("200 OK", it->second.first, it->second.second);
        } else {
            reply("404 Not Found", "missing\n");
        }
    }

    QSemaphore ready_;
    quint16 port_ = 0;
    QMutex mu_;
    std::map<QByteArray, std::pair<QByteArray, QByteArray>> files_;
    QAtomicInt requests_ = 0;
};

enum class Via { HttpConnect, Socks5 };

// Opens a tunnel to host:port through the proxy; answers the socket (connected) or null.
inline std::unique_ptr<QTcpSocket> tunnel(quint16 proxyPort, Via via, const QByteArray& host, quint16 port,
                                          const QByteArray& user = {}, const QByteArray& pass = {})
{
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!s->waitForConnected(kWaitMs)) return nullptr;
    auto readN = [&](int n) {
        QByteArray out;
        while (out.size() < n) {
            if (s->bytesAvailable() == 0 && !s->waitForReadyRead(kWaitMs)) return out;
            out += s->read(n - out.size());
        }
        return out;
    };
    if (via == Via::HttpConnect) {
        QByteArray req = "CONNECT " + host + ":" + QByteArray::number(port) + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!user.isEmpty()) req += "Proxy-Authorization: Basic " + (user + ":" + pass).toBase64() + "\r\n";
        s->write(req + "\r\n");
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            QByteArray c = readN(1);
            if (c.isEmpty()) return nullptr;
            head += c;
        }
        if (!head.startsWith("HTTP/1.1 200")) return nullptr;
        return s;
    }
    s->write(user.isEmpty() ? QByteArray("\x05\x01\x00", 3) : QByteArray("\x05\x01\x02", 3));
    QByteArray g = readN(2);
    if (g.size() != 2 || g[0] != 5) return nullptr;
    if (g[1] == 2) {
        s->write("\x01" + QByteArray(1, char(user.size())) + user + QByteArray(1, char(pass.size())) + pass);
        QByteArray a = readN(2);
        if (a.size() != 2 || a[1] != 0) return nullptr;
    } else if (g[1] != 0) {
        return nullptr;
    }
    s->write(QByteArray("\x05\x01\x00\x03", 4) + char(host.size()) + host + char(port >> 8) + char(port & 0xff));
    QByteArray r = readN(10);
    if (r.size() != 10 || r[1] != 0) return nullptr;
    return s;
}

// Reads until the peer closes; answers everything read.
inline QByteArray readToEnd(QTcpSocket& s)
{
    QByteArray out;
    while (true) {
        out += s.readAll();
        if (s.state() != QAbstractSocket::ConnectedState) break;
        if (!s.waitForReadyRead(kWaitMs) && s.state() == QAbstractSocket::ConnectedState) break;
    }
    return out + s.readAll();
}

inline QByteArray bodyOf(const QByteArray& response)
{
    int end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

// A plain HTTP GET through a tunnel, answering the whole response.
inline QByteArray getThrough(QTcpSocket& s, const QByteArray& path, const QByteArray& host = "127.0.0.1")
{
    s.write("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    return readToEnd(s);
}

// An absolute-URI request to the proxy (HTTP forward mode).
inline QByteArray forwardGet(quint16 proxyPort, const QByteArray& url)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!s.waitForConnected(kWaitMs)) return {};
    s.write("GET " + url + " HTTP/1.1\r\nHost: ignored\r\nProxy-Connection: keep-alive\r\n\r\n");
    return readToEnd(s);
}

}  // namespace standin
