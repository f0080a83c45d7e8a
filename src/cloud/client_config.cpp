/*
 * Fetches the service's client configuration, checks it, keeps it in the preferences and converts
 * it for the rest of the program. A response and a cached text go through the same
 * ClientConfigRecord::fromJson, so both meet the same rules; they differ in the fetch time and in
 * the fallback record passed in. toJson must therefore keep writing names and forms that fromJson
 * accepts. Fetching does not write the cache by itself: a caller passes the record to
 * ClientConfigCache::save.
 */
#include "cloud/client_config.h"

#include "cloud/account_session.h"
#include "cloud/build_config.h"
#include "cloud/cloud_errors.h"
#include "cloud/control_plane_client.h"
#include "storage/preferences_store.h"

namespace qv {
namespace {

// An explicit null counts as absent, which lets toJson write null for a missing reset address and
// read it back as none given.
bool present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// Text that is not a string, too long (over 2048 UTF-16 units), not HTTPS, without a host or
// carrying user information ends at the one throw below. So does a missing required field, which
// arrives here as null.
QUrl httpsUrl(const Json &value, const char *key)
{
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        const QUrl url(text, QUrl::StrictMode);
        if (text.size() <= 2048 && url.isValid() && url.scheme() == u"https" && !url.host().isEmpty()
            && url.userInfo().isEmpty())
            return url;
    }
    throw formatError(QString::fromLatin1(key) + QStringLiteral(" must be a valid HTTPS URL"));
}

// Accepts only JSON integers, so 600.0 is refused although its value would fit. Both limits are
// included.
qint64 interval(const Json &value, const char *key)
{
    if (value.is_number_integer()) {
        const qint64 seconds = value.get<qint64>();
        if (seconds >= ClientConfigState::kMinIntervalSeconds && seconds <= ClientConfigState::kMaxIntervalSeconds)
            return seconds;
    }
    throw formatError(QString::fromLatin1(key) + QStringLiteral(" must be between 300 and 604800 seconds"));
}

} // namespace

// The record to use before anything was fetched. It leaves the fetch time unset, which is what
// makes toJson refuse to cache it. The purchase address falls back to the support address, and the
// reset address is derived from the support address when the build has none.
ClientConfigRecord ClientConfigRecord::defaults(const QuorvelBuildConfig &build)
{
    ClientConfigRecord r;
    r.supportUrl = build.supportUrl.value_or(QUrl());
    r.purchaseUrl = build.purchaseUrl.value_or(r.supportUrl);
    r.updateDownloadUrl = build.updateDownloadUrl.value_or(QUrl());
    r.passwordResetUrl = build.passwordResetUrl;
    if (!r.passwordResetUrl && build.supportUrl) {
        QUrl reset = *build.supportUrl;
        reset.setFragment(QStringLiteral("/forgetpassword"));
        r.passwordResetUrl = reset;
    }
    return r;
}

// Expects an object; the callers check that first. The three site addresses and latest_version are
// required in every response, while the optional fields keep the fallback's value when absent. A
// field that is present but malformed fails the whole record instead of falling back.
ClientConfigRecord ClientConfigRecord::fromJson(const Json &object, const QDateTime &fetchedAt,
                                                const std::optional<ClientConfigRecord> &fallback)
{
    const ClientConfigRecord base = fallback.value_or(ClientConfigRecord{});
    ClientConfigRecord r = base;
    r.supportUrl = httpsUrl(object.value("support_url", Json()), "support_url");
    r.purchaseUrl = httpsUrl(object.value("purchase_url", Json()), "purchase_url");
    r.updateDownloadUrl = httpsUrl(object.value("update_download_url", Json()), "update_download_url");
    // The presence test has to come first, because operator[] on a const object must not be used
    // with a missing key.
    r.passwordResetUrl = present(object, "password_reset_url")
        ? std::optional<QUrl>(httpsUrl(object["password_reset_url"], "password_reset_url"))
        : base.passwordResetUrl;
    // The version is checked after trimming and stored trimmed, so " 1.2.3 " is kept as "1.2.3".
    const Json version = object.value("latest_version", Json());
    if (!version.is_string() || !parseSemanticVersion(QString::fromStdString(version.get<std::string>()).trimmed()))
        throw formatError(QStringLiteral("latest_version must be a semantic version"));
    r.latestVersion = QString::fromStdString(version.get<std::string>()).trimmed();
    // Unlike the other optional fields, the message is not inherited: a response without one
    // clears the fallback's message, so an old notice does not linger.
    r.updateMessage.reset();
    if (present(object, "update_message")) {
        const Json &m = object["update_message"];
        if (!m.is_string())
            throw formatError(QStringLiteral("update_message must be a string"));
        const QString text = QString::fromStdString(m.get<std::string>());
        // The limit applies to the text before trimming, so surrounding white space counts towards
        // the 1000. A text of white space alone is treated as no message.
        if (text.size() > 1000)
            throw formatError(QStringLiteral("update_message must be a string"));
        if (!text.trimmed().isEmpty())
            r.updateMessage = text.trimmed();
    }
    if (present(object, "managed_profile_refresh_interval_seconds"))
        r.managedProfileRefreshIntervalSeconds =
            interval(object["managed_profile_refresh_interval_seconds"], "managed_profile_refresh_interval_seconds");
    if (present(object, "client_config_refresh_interval_seconds"))
        r.clientConfigRefreshIntervalSeconds =
            interval(object["client_config_refresh_interval_seconds"], "client_config_refresh_interval_seconds");
    if (present(object, "release_channel")) {
        const Json &c = object["release_channel"];
        if (!c.is_string() || (c.get<std::string>() != "beta" && c.get<std::string>() != "stable"))
            throw formatError(QStringLiteral("release_channel must be beta or stable"));
        r.releaseChannel = QString::fromStdString(c.get<std::string>());
    }
    if (present(object, "release_enabled")) {
        if (!object["release_enabled"].is_boolean())
            throw formatError(QStringLiteral("release_enabled must be a boolean"));
        r.releaseEnabled = object["release_enabled"].get<bool>();
    }
    r.fetchedAt = fetchedAt.toUTC();
    return r;
}

// Refuses a record that lacks a fetch time or one of the three addresses fromJson requires,
// because such a text could not be loaded again.
Json ClientConfigRecord::toJson() const
{
    if (!fetchedAt || supportUrl.isEmpty() || purchaseUrl.isEmpty() || updateDownloadUrl.isEmpty())
        throw DecodeError(DecodeError::Kind::State, QStringLiteral("Only fetched client config can be cached"));
    Json j = Json::object();
    j["support_url"] = supportUrl.toString().toStdString();
    j["purchase_url"] = purchaseUrl.toString().toStdString();
    j["update_download_url"] = updateDownloadUrl.toString().toStdString();
    j["password_reset_url"] = passwordResetUrl ? Json(passwordResetUrl->toString().toStdString()) : Json();
    j["latest_version"] = latestVersion.toStdString();
    if (updateMessage)
        j["update_message"] = updateMessage->toStdString();
    j["managed_profile_refresh_interval_seconds"] = managedProfileRefreshIntervalSeconds;
    j["client_config_refresh_interval_seconds"] = clientConfigRefreshIntervalSeconds;
    j["release_channel"] = releaseChannel.toStdString();
    j["release_enabled"] = releaseEnabled;
    j["fetched_at"] = cloudjson::isoUtc(*fetchedAt).toStdString();
    return j;
}

// Carries over the refresh intervals, the release switch, the version, the message and the
// download address. An empty download address is left unset instead of being passed on as an empty
// text.
ClientConfigState ClientConfigRecord::toState() const
{
    ClientConfigState s;
    s.managedProfileRefreshIntervalSeconds = managedProfileRefreshIntervalSeconds;
    s.clientConfigRefreshIntervalSeconds = clientConfigRefreshIntervalSeconds;
    ClientConfig c;
    c.releaseEnabled = releaseEnabled;
    if (!updateDownloadUrl.isEmpty())
        c.updateDownloadUrl = updateDownloadUrl.toString();
    c.latestVersion = latestVersion;
    c.updateMessage = updateMessage;
    s.config = c;
    return s;
}

// The client is held by reference and must outlive the task; the other arguments are taken by
// value, so they live as long as the coroutine does. The version, architecture and channel are
// sent both in the body and as headers.
QCoro::Task<ClientConfigRecord> fetchClientConfig(ControlPlaneClient &client, ClientConfigRecord defaults,
                                                  QString appVersion, QString arch, QString releaseChannel)
{
    Json body = Json::object();
    body["platform"] = "linux";
    body["arch"] = arch.toStdString();
    body["app_version"] = appVersion.toStdString();
    body["release_channel"] = releaseChannel.toStdString();
    const QMap<QString, QString> headers{{QStringLiteral("X-Client-Version"), appVersion},
                                         {QStringLiteral("X-Client-Platform"), QStringLiteral("linux")},
                                         {QStringLiteral("X-Client-Arch"), arch},
                                         {QStringLiteral("X-Client-Release-Channel"), releaseChannel}};
    auto sending = client.sendControlPlaneRequest(body, headers, QStringLiteral("client/bootstrap"),
                                                  RequestReplaySafety::safeToReplay);
    const ControlPlaneResponse response = co_await std::move(sending);
    // Any status outside 200 to 299 becomes an API error built from the body, the status and the
    // retry-after header, before the body is parsed as configuration.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw QuorvelApiException::fromResponse(response.body, response.statusCode, response.header("retry-after"));
    try {
        const Json object = parseJson(response.body);
        if (!object.is_object())
            throw formatError(QStringLiteral("Client config response must be an object"));
        // The fetch time is this machine's clock at the moment of parsing, not a time given by the
        // service.
        co_return ClientConfigRecord::fromJson(object, QDateTime::currentDateTimeUtc(), defaults);
    } catch (const DecodeError &) {
        // Callers thus see malformed JSON and a broken field rule as one kind of API failure, not
        // as a DecodeError.
        throw QuorvelApiException::invalidResponseError();
    }
}

// Missing, malformed and no longer acceptable cache texts all give no record, so a damaged cache
// leads to the same path as an empty one and the caller goes on with its defaults.
QCoro::Task<std::optional<ClientConfigRecord>> ClientConfigCache::load()
{
    auto reading = m_preferences.getString(QString::fromLatin1(kClientConfigCacheKey));
    const std::optional<QString> text = co_await std::move(reading);
    if (!text)
        co_return std::nullopt;
    try {
        const Json object = parseJson(*text);
        if (!object.is_object())
            co_return std::nullopt;
        // The stored time is passed on, not the present one, so loading does not make an old
        // record look freshly fetched. No fallback is given: absent optional fields take the
        // record's own initial values.
        const QDateTime fetched = cloudjson::requireInstant(object, "fetched_at");
        co_return ClientConfigRecord::fromJson(object, fetched, std::nullopt);
    } catch (const DecodeError &) {
        co_return std::nullopt;
    } catch (const Json::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> ClientConfigCache::save(ClientConfigRecord record)
{
    // Serialising comes before the write, so a record that toJson refuses throws here and leaves
    // the previously cached text in place. The returned flag is the one the preferences store
    // reports.
    const QString text = QString::fromStdString(record.toJson().dump());
    auto writing = m_preferences.setString(QString::fromLatin1(kClientConfigCacheKey), text);
    co_return co_await std::move(writing);
}

} // namespace qv
