/*
 * Turns the content of a profile version into an encrypted directory under the cache's staging
 * path, and reads node lists and node choices out of a compiled configuration. Staging checks the
 * content, the version floor and the cipher first, then creates the directory, writes the artifact
 * and finally the metadata; the returned token is that directory's name. The two configuration
 * readers touch no disk and share the same guards, so a configuration without usable lists gives
 * an empty result or leaves the selection as it was.
 */
#include "cloud/managed_candidates.h"

#include "cloud/artifact_cipher.h"
#include "cloud/cloud_crypto.h"
#include "cloud/managed_profile_cache.h"
#include "cloud/managed_profile_schema.h"
#include "model/runtime.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>
#include <cerrno>
#include <sys/stat.h>

namespace qv {

namespace {

ManagedProfileCacheException stagingError(const char *code, const char *message)
{
    return {QString::fromLatin1(code), QString::fromLatin1(message)};
}

// Never returns null: without a matching group it points at a shared empty object, so callers can
// chain value("proxies", ...) and get a null Json that fails their array test. Otherwise the
// pointer leads into config and is valid only as long as config is. The first match wins. Call
// hasProxyLists first, because indexing a const Json needs the key to exist.
const Json *proxyGroupOf(const Json &config)
{
    static const Json none = Json::object();
    for (const Json &group : config["proxy-groups"])
        if (group.is_object() && group.value("name", Json()) == Json("Proxy"))
            return &group;
    return &none;
}

bool hasProxyLists(const Json &config)
{
    return config.is_object() && config.contains("proxies") && config["proxies"].is_array() && config.contains("proxy-groups")
        && config["proxy-groups"].is_array();
}

} // namespace

QCoro::Task<StagedProfileCandidate> stageProfileCandidate(ManagedProfileCache &cache, CandidateContent content)
{
    if (content.profileVersion < 1)
        throw stagingError("invalid_profile_version", "Profile version must be positive");
    if (content.schemaVersion < 1)
        throw stagingError("invalid_profile_schema_version", "Profile schema version must be positive");
    if (content.envelope.isEmpty() || content.envelope.size() > kMaxEnvelopeBytes)
        throw stagingError("invalid_envelope_size", "Envelope size is outside the accepted range");
    const QString label = trimManagedWhiteSpace(content.label);
    if (label.isEmpty() || label.size() > kMaxProfileLabelLength)
        throw stagingError("invalid_profile_label", "Profile label is outside the accepted range");
    // The YAML limits count UTF-8 bytes, while the label limit above counts UTF-16 units: "é" is
    // one unit but two bytes.
    const QByteArray compiledYaml = content.compiledYaml.toUtf8();
    if (compiledYaml.isEmpty() || compiledYaml.size() > kMaxProfileYamlBytes)
        throw stagingError("invalid_source_size", "Source profile size is outside the accepted range");
    const QByteArray runtimeYaml = content.runtimeYaml.toUtf8();
    if (runtimeYaml.isEmpty() || runtimeYaml.size() > kMaxProfileYamlBytes)
        throw stagingError("invalid_runtime_size", "Runtime profile size is outside the accepted range");
    const std::optional<ManagedProfileCacheState> state = cache.readCacheState();
    const RecoveryMetadata checkpoint = cache.readRecoveryMetadata();
    // The floor is the higher of the cache state and the recovery checkpoint, so losing one of
    // them does not lower it. The same version may be staged again: with state 5 and checkpoint 7,
    // version 7 passes and 6 is refused.
    const qint64 floor = std::max(state ? state->highestSeenProfileVersion : 0, checkpoint.floor);
    if (content.profileVersion < floor)
        throw stagingError("rollback_candidate", "A new candidate cannot roll back the highest seen version");
    // Checked before anything is created: without a cipher the candidate
    // would have to be written in plain text, which is never done.
    const std::shared_ptr<EncryptedArtifactCodec> codec = cache.cipherForKeyId();
    if (!codec)
        throw stagingError("artifact_cipher_unavailable", "Encrypted profile artifacts cannot be opened");

    // The result needs no check here, since a missing parent makes the mkdir below fail. Plain
    // mkdir also fails on an existing directory, so a candidate never mixes with older files; 0700
    // keeps it to the owner.
    QDir().mkpath(cache.stagingDirectory());
    const QString token = ManagedProfileCache::newVersionToken(content.profileVersion);
    const QString dir = cache.stagingDirectory() + u'/' + token;
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0) {
        // Saved at once, because building the strings for the exception may overwrite errno.
        const int code = errno;
        throw FileError(QStringLiteral("file_write_failed"), QStringLiteral("Cannot create the candidate directory"), dir, code);
    }
    try {
        Json artifact = Json::object();
        artifact["compiler_generation"] = kManagedCompilerGeneration;
        artifact["envelope_base64"] = toStd(cloudcrypto::encodeBase64(content.envelope));
        artifact["source_yaml"] = toStd(content.compiledYaml);
        artifact["runtime_yaml"] = toStd(content.runtimeYaml);
        artifact["source_config"] = content.compiledConfig;
        // The digest covers the plain JSON, not the encrypted record, so it can be compared only
        // after decryption.
        const QString digest = cloudcrypto::sha256Hex(dumpJson(artifact));
        // Both versions and the cache's subject go in as associated data, so opening the record
        // later takes the same three values.
        const QByteArray record = co_await encryptArtifact(
            *codec, artifact, artifactAssociatedData(content.profileVersion, content.schemaVersion, cache.subject()));
        if (record.isEmpty() || record.size() > kMaxEncryptedArtifactBytes)
            throw stagingError("invalid_encrypted_artifact_size", "Encrypted profile size is outside the accepted range");
        ManagedProfileCache::writeAndFlush(dir + QStringLiteral("/artifact.enc"), record);
        Json meta = Json::object();
        meta["profile_version"] = content.profileVersion;
        meta["profile_schema_version"] = content.schemaVersion;
        meta["compiler_generation"] = kManagedCompilerGeneration;
        meta["profile_label"] = toStd(label);
        meta["artifact_sha256"] = toStd(digest);
        meta["storage_format"] = "encrypted_v1";
        meta["staged_at"] = toStd(content.stagedAt.toUTC().toString(Qt::ISODateWithMs));
        // Written last, so metadata.json appears only after artifact.enc has been written. It is
        // plain text and therefore holds the label, versions and digest but none of the profile's
        // content.
        ManagedProfileCache::writeAndFlush(dir + QStringLiteral("/metadata.json"), dumpJson(meta));
    } catch (...) {
        ManagedProfileCache::removeTree(dir);
        throw;
    }
    co_return StagedProfileCandidate{token, content.profileVersion, content.schemaVersion};
}

std::vector<Group> mergeManagedProxyGroups(const Json &config)
{
    if (!hasProxyLists(config))
        return {};
    std::map<QString, QString> types;
    for (const Json &p : config["proxies"]) {
        if (!p.is_object())
            continue;
        const Json name = p.value("name", Json());
        const Json type = p.value("type", Json());
        // With duplicate names emplace keeps the first type: "A" as ss and then "A" as vmess stays
        // ss.
        if (name.is_string() && type.is_string() && !name.get_ref<const std::string &>().empty()
            && !type.get_ref<const std::string &>().empty())
            types.emplace(toQString(name.get<std::string>()), toQString(type.get<std::string>()));
    }
    const Json members = proxyGroupOf(config)->value("proxies", Json());
    if (!members.is_array())
        return {};
    Group group;
    group.type = GroupType::Selector;
    group.hidden = false;
    group.name = QStringLiteral("Proxy");
    for (const Json &m : members) {
        if (!m.is_string())
            continue;
        const QString name = toQString(m.get<std::string>());
        // The group's own order is kept and members that are not nodes drop out: with nodes A and
        // B, members B, DIRECT, A give B, A.
        if (const auto it = types.find(name); it != types.end())
            group.all.push_back(Proxy{name, it->second, std::nullopt});
    }
    if (group.all.empty())
        return {};
    return {group};
}

OrderedMap<QString, QString> extractManagedProxySection(const OrderedMap<QString, QString> &selection, const Json &config,
                                                        bool reset)
{
    if (!hasProxyLists(config))
        return selection;
    const Json members = proxyGroupOf(config)->value("proxies", Json());
    if (!members.is_array())
        return selection;
    std::optional<QString> fallback;
    for (const Json &p : config["proxies"])
        if (p.is_object() && p.value("name", Json()).is_string()) {
            // Taken in the order of "proxies", not of the group's members.
            fallback = toQString(p["name"].get<std::string>());
            break;
        }
    if (!fallback)
        return selection;
    // Comes after the guards, so even a reset returns the selection unchanged when the
    // configuration offers no group members array or no named node.
    if (reset)
        return OrderedMap<QString, QString>{{QStringLiteral("Proxy"), *fallback}};
    const QString *chosen = selection.find(QStringLiteral("Proxy"));
    // Membership in the group is enough here; the choice need not be a node, so a listed DIRECT is
    // kept although mergeManagedProxyGroups leaves it out.
    if (chosen && !chosen->isEmpty())
        for (const Json &m : members)
            if (m.is_string() && toQString(m.get<std::string>()) == *chosen)
                return selection;
    // Choices for other groups survive: Proxy=C and Auto=X, with members A and B and first node A,
    // become Proxy=A and Auto=X.
    OrderedMap<QString, QString> out = selection;
    out.insert(QStringLiteral("Proxy"), *fallback);
    return out;
}

} // namespace qv
