/*
 * Defines three keep-alive providers, each seeded with a default-constructed value, so a reader
 * that comes before the first publication gets an empty state and a published value stays when
 * nobody listens.
 */
#include "app/state/cloud_providers.h"

#include "cloud/managed_profile_service.h"

namespace qv::state {
const StateProvider<QuorvelAuthState> quorvelAuthActionProvider(
    QStringLiteral("quorvelAuthActionProvider"), [] { return QuorvelAuthState{}; }, Lifetime::keepAlive);
const StateProvider<ClientConfigState> quorvelClientConfigActionProvider(
    QStringLiteral("quorvelClientConfigActionProvider"), [] { return ClientConfigState{}; }, Lifetime::keepAlive);
const StateProvider<ManagedProfileActionState> managedProfileActionProvider(
    QStringLiteral("managedProfileActionProvider"), [] { return ManagedProfileActionState{}; }, Lifetime::keepAlive);
} // namespace qv::state
