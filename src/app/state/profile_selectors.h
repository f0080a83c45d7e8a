#pragma once
// What the profile editors and the set-up ask about one profile: its
// configuration as the core reads it, the names an override may refer to,
// and everything the configuration builder needs to build it.

#include "app/state/db_providers.h"
#include "app/state/selectors.h"
#include "core/config_builder.h"

namespace qv {
class CoreFacade;
} // namespace qv

namespace qv::state {

struct OverwriteNameKey {
    QV_RECORD(OverwriteNameKey)
    qint64 profileId = 0;
    QString name;
};

struct OverwriteNamesKey {
    QV_RECORD(OverwriteNamesKey)
    qint64 profileId = 0;
    std::vector<QString> names;
};

struct OverwriteGroupKey {
    QV_RECORD(OverwriteGroupKey)
    qint64 profileId = 0;
    ProxyGroup group;
};

// The core this container's providers ask: the facade set as the container's
// service, else the process-wide one.
CoreFacade *coreFacadeOf(Container &container);

extern const Family<qint64, AsyncProvider<ClashConfig>> clashConfigProvider;
extern const Family<qint64, ComputedProvider<CustomOverwriteDate>> customOverwriteDateProvider;
extern const Family<OverwriteNameKey, ComputedProvider<bool>> customOverwriteTargetIsValidProvider;
extern const Family<OverwriteNameKey, ComputedProvider<bool>> customOverwriteProxyProviderIsValidProvider;
extern const Family<OverwriteNamesKey, ComputedProvider<bool>> customOverwriteUseIsValidProvider;
extern const Family<OverwriteNamesKey, ComputedProvider<bool>> customOverwriteProxiesIsValidProvider;
extern const Family<OverwriteGroupKey, ComputedProvider<bool>> customOverwriteGroupIsValidProvider;
// Reads the database through the container's DbProviders.
extern const Family<qint64, AsyncProvider<SetupState>> setupStateProvider;

// Builds the core configuration of the user's settings and a profile's state.
using BuildCoreConfig = std::function<QCoro::Task<ConfigText>(PatchClashConfig settings, SetupState state)>;
// The core configuration text a profile produces from the settings as
// stored (what the profile editors and the preview show); on a failure the
// text is empty and the failure goes to `showTip` (the dialogs' tip message).
QCoro::Task<QString> applySetupState(Container &container, BuildCoreConfig build, qint64 profileId,
                                     std::function<void(const QString &)> showTip);
// The same through `builder`.
QCoro::Task<QString> applySetupState(Container &container, CoreConfigBuilder &builder, qint64 profileId,
                                     std::function<void(const QString &)> showTip);

} // namespace qv::state
