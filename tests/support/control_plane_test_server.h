#pragma once
// A control plane on loopback for tests: TLS with the test CA, the five
// routes ("auth/login", "auth/refresh", "auth/logout", "client/bootstrap",
// "client/sync") under "/api/v1/", one demo account, and scripted answers
// that take precedence over the built-in behaviour. With a managed profile
// offered, "client/sync" answers as the service does: the signed envelope
// to a full sync or to a client holding another version, "not_modified" to
// one holding the offered version. Its endpoint keeps the
// production form (a name under quorvel.test on port 443); the test's dial
// table sends the endpoint's public test address to this server.

#include "cloud/build_config.h"
#include "cloud/cloud_crypto.h"
#include "cloud/control_endpoint.h"
#include "cloud/https_transport.h"
#include "cloud/profile_envelope.h"
#include "model/json.h"
#include "platform/channels.h"
#include "platform/credential_methods.h"

#include "http_test_server.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>

#include <functional>
#include <optional>

namespace qv::test {

// The managed profile a control plane offers the account, signed on each answer
// with `secretKey` (libsodium's 64-byte Ed25519 secret key) under
// `keyId`, issued at the answer's server time.
struct ManagedProfileOffer {
    QString keyId = QStringLiteral("local-1");
    QByteArray secretKey;
    QByteArray payload; // empty: the demo profile
    QString profileId = QStringLiteral("demo-profile");
    qint64 version = 1;
    qint64 validHours = 24;
};

class ControlPlaneTestServer {
public:
    static constexpr auto kConnectAddress = "203.0.113.20";
    QString account = QStringLiteral("demo@quorvel.test");
    QString password = QStringLiteral("demo-password");
    qint64 accessTtlSeconds = 3600;
    qint64 refreshTtlSeconds = 30 * 24 * 3600;
    QString planName = QStringLiteral("Demo");
    qint64 trafficUsedBytes = 3LL * 1024 * 1024 * 1024;
    qint64 trafficTotalBytes = 100LL * 1024 * 1024 * 1024;
    QDateTime planExpiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    QString entitlementStatus = QStringLiteral("active");
    std::chrono::milliseconds refreshDelay{0};
    // The subject the sign-in names; envelopes are signed for it.
    QString profileSubject = QStringLiteral("subject-demo");

    std::optional<ManagedProfileOffer> managedProfile;
    // Asked first for every request: an answer replaces the built-in one.
    std::function<std::optional<HttpTestReply>(const QString &route, const HttpTestRequest &)> script;
    // Changes a built-in JSON answer before it is sent.
    std::function<void(const QString &route, Json &body)> patchAnswer;

    HttpTestServer server;
    QHash<QString, int> hits; // route -> requests seen

    struct Session {
        QString access;
        QString refresh;
    };
    QHash<QString, Session> sessions; // session id -> current tokens

    ControlPlaneTestServer()
    {
        server.setHandler([this](const HttpTestRequest &r) { return answer(r); });
    }
    bool start(const TestPki &pki)
    {
        server.useTls(pki.server, pki.serverKey);
        return server.start();
    }
    [[nodiscard]] quint16 port() const { return server.serverPort(); }
    [[nodiscard]] static ControlPlaneEndpoint endpoint()
    {
        auto e = ControlPlaneEndpoint::make(QStringLiteral("demo"), QUrl(QStringLiteral("https://api.quorvel.test/api/v1")),
                                            100, QStringLiteral("demo"));
        e.connectAddress = QString::fromLatin1(kConnectAddress);
        return e;
    }
    // A build configured for this control plane, trusting `profileKey` (the
    // public half of the offer's key) for the managed profiles it signs.
    [[nodiscard]] static QuorvelBuildConfig buildTrusting(const QByteArray &profileKey)
    {
        QuorvelBuildConfig b;
        b.primaryApiUrl = QUrl(QStringLiteral("https://api.quorvel.test/api/v1/"));
        b.profileKeyId = ManagedProfileOffer().keyId;
        b.profileVerificationKey = cloudcrypto::encodeBase64(profileKey);
        b.architecture = QStringLiteral("x86_64");
        b.supportUrl = QUrl(QStringLiteral("https://support.quorvel.test/"));
        b.purchaseUrl = b.supportUrl;
        b.updateDownloadUrl = QUrl(QStringLiteral("https://download.quorvel.test/"));
        b.applicationVersion = QStringLiteral("1.2.3");
        b.releaseChannel = QStringLiteral("stable");
        return b;
    }
    // Connections trust the test CA, and those to the endpoint's address go
    // to the server `current` names at the time (tests replace it per case).
    static void routeConnections(const TestPki &pki, std::function<ControlPlaneTestServer *()> current)
    {
        connectionSettings().extraCaCertificates = {pki.ca};
        connectionSettings().dial = [current = std::move(current)](const QHostAddress &address, quint16 port) {
            if (address.toString() == QLatin1String(kConnectAddress))
                return std::pair(QHostAddress(QHostAddress::LocalHost), current()->port());
            return std::pair(address, port);
        };
    }
    // The secure storage answers through our plug-in's credential methods;
    // every other method is missing, so requests go over TCP as on a machine
    // without HTTP/3.
    static void answerOnlyCredentialsOnPlugin()
    {
        ChannelRegistry::instance().setMethodHandler(
            QString::fromLatin1(kAppleChannel), [](QString method, QVariant args) -> QCoro::Task<QVariant> {
                if (!isCredentialMethod(method))
                    throw ChannelError(QString::fromLatin1(kMissingPlugin), method);
                auto answering = handleCredentialMethod(method, args);
                co_return co_await std::move(answering);
            });
    }
    [[nodiscard]] QList<HttpTestRequest> requestsTo(const QString &route) const
    {
        QList<HttpTestRequest> out;
        for (const HttpTestRequest &r : server.requests)
            if (r.target == "/api/v1/" + route.toLatin1())
                out << r;
        return out;
    }

    HttpTestReply json(const QString &route, int status, Json body) const
    {
        if (patchAnswer)
            patchAnswer(route, body);
        return json(status, body);
    }
    static HttpTestReply json(int status, const Json &body)
    {
        HttpTestReply r;
        r.status = status;
        r.headers = {{"Content-Type", "application/json"}};
        r.body = QByteArray::fromStdString(body.dump());
        return r;
    }
    static HttpTestReply error(int status, const char *code)
    {
        Json body = Json::object();
        body["error"] = Json::object({{"code", code}, {"message", "refused"}, {"request_id", "req-test"}});
        return json(status, body);
    }
    static std::string iso(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

    // A schema-2 profile of the demo account: three nodes of the three
    // protocols the client announces, one selector group, a few rules.
    static QByteArray demoManagedPayload()
    {
        static const char *const text = R"({
  "schema_version": 2,
  "display_name": "Quorvel Demo",
  "nodes": [
    {"id": "de-1", "display_name": "Frankfurt", "region": "Germany", "protocol": "ss",
     "host": "de-1.nodes.quorvel.test", "port": 8388,
     "auth": {"cipher": "chacha20-ietf-poly1305", "password": "demo-de-1"}},
    {"id": "nl-1", "display_name": "Amsterdam", "region": "Netherlands", "protocol": "anytls",
     "host": "nl-1.nodes.quorvel.test", "port": 443,
     "auth": {"password": "demo-nl-1"}, "tls": {"server_name": "nl-1.nodes.quorvel.test"}},
    {"id": "jp-1", "display_name": "Tokyo", "region": "Japan", "protocol": "vless",
     "host": "jp-1.nodes.quorvel.test", "port": 443,
     "auth": {"uuid": "6f1c2a9e-3b7d-4c41-9a51-0e8f3d2b7c10"},
     "tls": {"server_name": "www.quorvel.test", "reality": {"public_key": "demo-reality-key", "short_id": "ab12"}}}
  ],
  "groups": [{"name": "Proxy", "type": "select", "include": "all_nodes", "append": ["DIRECT"]}],
  "routing": {
    "mode": "rule", "default_group": "Proxy", "policy_version": 1,
    "policy_sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "rules": ["DOMAIN-SUFFIX,quorvel.test,DIRECT", "MATCH,Proxy"]
  },
  "dns_preset": "system"
})";
        return QByteArray(text);
    }
    // An offer without a payload of its own serves the demo profile.
    [[nodiscard]] QByteArray offeredPayload() const
    {
        return managedProfile && !managedProfile->payload.isEmpty() ? managedProfile->payload : demoManagedPayload();
    }

    // The offered profile's envelope as a sync answer at `now` carries it.
    [[nodiscard]] Json signedOffer(const QDateTime &now) const
    {
        ProfileEnvelopeDraft d;
        d.schemaVersion = offeredSchema();
        d.profileId = managedProfile->profileId;
        d.profileVersion = managedProfile->version;
        d.subject = profileSubject;
        d.issuedAt = now;
        d.expiresAt = now.addSecs(managedProfile->validHours * 3600);
        d.graceUntil = d.expiresAt.addSecs(managedProfile->validHours * 3600);
        d.keyId = managedProfile->keyId;
        return signProfileEnvelope(d, offeredPayload(), managedProfile->secretKey);
    }
    [[nodiscard]] qint64 offeredSchema() const
    {
        const Json p = Json::parse(offeredPayload().toStdString(), nullptr, false);
        return p.is_object() && p.value("schema_version", Json()).is_number_integer() ? p["schema_version"].get<qint64>() : 2;
    }

private:
    Json tokensFor(Session &s)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        s.access = QStringLiteral("access-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        s.refresh = QStringLiteral("refresh-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        Json t = Json::object();
        t["access_token"] = s.access.toStdString();
        t["access_expires_at"] = iso(now.addSecs(accessTtlSeconds));
        t["refresh_token"] = s.refresh.toStdString();
        t["refresh_expires_at"] = iso(now.addSecs(refreshTtlSeconds));
        return t;
    }
    static Json user()
    {
        return Json::object({{"id", "user-1"}, {"display_name", "Demo User"}, {"masked_account", "de***@quorvel.test"},
                             {"status", "active"}});
    }
    std::optional<QString> sessionOfBearer(const HttpTestRequest &r) const
    {
        const QByteArray auth = r.header("Authorization");
        if (!auth.startsWith("Bearer "))
            return std::nullopt;
        const QString token = QString::fromLatin1(auth.mid(7));
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
            if (it->access == token)
                return it.key();
        return std::nullopt;
    }

    HttpTestReply answer(const HttpTestRequest &r)
    {
        const QString route = QString::fromLatin1(r.target).section(QStringLiteral("/api/v1/"), 1);
        hits[route] += 1;
        if (script)
            if (auto scripted = script(route, r))
                return *scripted;
        Json body;
        try {
            body = Json::parse(r.body.toStdString());
        } catch (...) {
            return error(400, "invalid_request");
        }
        if (route == u"auth/login") {
            if (QString::fromStdString(body.value("account", "")) != account
                || QString::fromStdString(body.value("password", "")) != password)
                return error(401, "credentials_rejected");
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            Session &s = sessions[id];
            Json out = Json::object();
            out["session_id"] = id.toStdString();
            out["profile_subject"] = profileSubject.toStdString();
            out["tokens"] = tokensFor(s);
            out["user"] = user();
            return json(route, 200, out);
        }
        if (route == u"auth/refresh") {
            const QString id = QString::fromStdString(body.value("session_id", ""));
            auto it = sessions.find(id);
            if (it == sessions.end() || it->refresh != QString::fromStdString(body.value("refresh_token", "")))
                return error(401, "session_rejected");
            HttpTestReply reply = json(route, 200, tokensFor(*it));
            reply.delay = refreshDelay;
            return reply;
        }
        if (route == u"auth/logout") {
            if (auto id = sessionOfBearer(r))
                sessions.remove(*id);
            HttpTestReply reply;
            reply.status = 204;
            return reply;
        }
        if (route == u"client/bootstrap") {
            Json out = Json::object();
            out["support_url"] = "https://support.quorvel.test/";
            out["purchase_url"] = "https://support.quorvel.test/#/plans";
            out["update_download_url"] = "https://download.quorvel.test/";
            out["latest_version"] = "1.4.0";
            out["managed_profile_refresh_interval_seconds"] = 3600;
            out["client_config_refresh_interval_seconds"] = 7200;
            out["release_channel"] = "stable";
            out["release_enabled"] = true;
            return json(route, 200, out);
        }
        if (route == u"client/sync") {
            if (!sessionOfBearer(r))
                return error(401, "unauthorized");
            return json(route, 200, syncAnswer(body));
        }
        return error(404, "not_found");
    }

public:
    // The answer to a "client/sync" request with this body, as the service gives it now.
    [[nodiscard]] Json syncAnswer(const Json &body) const
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Json out = Json::object();
        out["server_time"] = iso(now);
        out["user"] = user();
        out["entitlement"] = Json::object({{"plan_name", planName.toStdString()},
                                           {"status", entitlementStatus.toStdString()},
                                           {"traffic_used_bytes", trafficUsedBytes},
                                           {"traffic_total_bytes", trafficTotalBytes},
                                           {"expires_at", iso(planExpiresAt)},
                                           {"measured_at", iso(now)}});
        // The client names the version it holds only on an incremental sync.
        const Json held = body.value("current_profile_version", Json());
        const Json heldSchema = body.value("current_profile_schema_version", Json());
        const bool current = managedProfile && held.is_number_integer() && held.get<qint64>() == managedProfile->version
            && heldSchema.is_number_integer() && heldSchema.get<qint64>() == offeredSchema();
        out["profile_schema_version"] = offeredSchema();
        if (managedProfile && !current) {
            out["profile_status"] = "updated";
            out["profile"] = signedOffer(now);
        } else {
            out["profile_status"] = "not_modified";
        }
        out["request_id"] = "req-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        return out;
    }
};

} // namespace qv::test
