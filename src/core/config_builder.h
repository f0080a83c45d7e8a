#pragma once
// Turns the current profile and the user's core settings into the
// "config.yaml" text the proxy core loads, with its digest.
//
// The profile's own map (parsed by the core, or the managed profile's
// compiled map) is first rewritten by the profile's override script when it
// has one, then the user's settings are laid over it in a fixed order, so
// equal inputs always give the same text and digest. What the core listens
// on is the client's alone: the profile's own controllers and listeners are
// dropped, its DNS server listens on loopback, and an open controller
// carries the user's secret. The map work and the
// rendering run on a worker thread on copied inputs; the interface thread
// only gathers the inputs.

#include "core/config_managed_profile.h"
#include "model/view_state.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace qv {

class CoreFacade;

// a: the configuration text, b: its digest (32 lowercase hexadecimal digits).
using ConfigText = VM2<QString, QString>;

// Settings the builder reads when a build starts.
struct ConfigBuildSwitches {
    bool overrideDns = false;     // the user's DNS replaces the profile's
    bool appendSystemDns = false; // "system://" joins the nameservers
    RouteMode routeMode = RouteMode::config;
    QString userAgent;            // the profile-download user agent ("global-ua" fallback)
};

// The default user agent of this version (defaultUserAgent): the one profile
// servers recognise when the user set none.
[[nodiscard]] QString defaultProfileUserAgent(const QString &appVersion);

// Where the builder finds what it does not own. Paths come from the storage
// layer; the profile map comes from the core.
struct ConfigBuilderEnvironment {
    std::function<QString()> profilesDir;              // the profiles directory
    std::function<QString(qint64)> scriptPath;         // the file of an override script
    std::function<QCoro::Task<Json>(qint64)> profileConfig; // a profile's parsed map
    std::function<ConfigBuildSwitches()> switches;     // empty: defaults, override-DNS from the set-up state
    // The stored controller secret; an open controller without one is
    // written closed.
    std::function<QString()> controllerSecret;
    std::shared_ptr<ManagedProfileSource> managedProfiles = std::make_shared<SignedOutManagedProfiles>();

    // The profile map read through `facade` (which must outlive the builder).
    static ConfigBuilderEnvironment withFacade(CoreFacade &facade, std::function<QString()> profilesDir,
                                               std::function<QString(qint64)> scriptPath);
};

class CoreConfigBuilder {
public:
    explicit CoreConfigBuilder(ConfigBuilderEnvironment env);

    // The configuration of the set-up state's profile. ("", "") when there is
    // no current profile. Fails with SessionUnavailableError
    // ("no_account_profile") for a managed profile with nothing compiled,
    // with the core's text when it cannot read the profile, with
    // OverrideScriptError when the script fails, and with DecodeError(Type)
    // when the profile holds a section of the wrong shape. `settings` is the
    // effective core settings (the live TUN state already in `tun.enable`).
    QCoro::Task<ConfigText> buildCoreConfig(PatchClashConfig settings, SetupState setupState);

    [[nodiscard]] const ConfigBuilderEnvironment &environment() const { return m_env; }

private:
    ConfigBuilderEnvironment m_env;
};

// What the managed-profile service hands over to render a compiled profile.
struct ManagedProfileBuildInput {
    PatchClashConfig patchConfig;
    QString profilesPath;
    bool overrideDns = false;
    bool appendSystemDns = false;
    RouteMode routeMode = RouteMode::config;
    QString userAgent;
    std::vector<Rule> addedRules;
    QString controllerSecret;
};

// The configuration text of a compiled managed profile (id -1).
QCoro::Task<QString> buildCoreConfigForProfile(ManagedProfileBuildInput input, Json compiledConfig);

// Lays the settings over the raw map and renders it, on a worker thread.
QCoro::Task<ConfigText> computeRealConfig(MakeRealProfileState state);

// The same, blocking the calling thread; for workers and tests.
// The rvalue forms take the raw map over instead of copying it.
[[nodiscard]] ConfigText patchCoreConfig(const MakeRealProfileState &state);
[[nodiscard]] ConfigText patchCoreConfig(MakeRealProfileState &&state);
// The patched map before rendering.
[[nodiscard]] Json patchedCoreConfigMap(const MakeRealProfileState &state);
[[nodiscard]] Json patchedCoreConfigMap(MakeRealProfileState &&state);

// "<profilesDir>/providers/<profileId>/<kind>/<md5 of url>".
[[nodiscard]] QString providerFilePath(const QString &profilesDir, qint64 profileId, const QString &kind,
                                       const QString &url);
// Hosts and nameserver-policy values: "a, b;c" -> ["a", "b", "c"]; a value
// with one part stays the text it was.
[[nodiscard]] Json splitAddressValue(const QString &value);

} // namespace qv
