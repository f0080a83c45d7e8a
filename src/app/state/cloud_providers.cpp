#include "app/state/cloud_providers.h"

namespace qv::state {
const StateProvider<QuorvelAuthState> quorvelAuthActionProvider(
    QStringLiteral("quorvelAuthActionProvider"), [] { return QuorvelAuthState{}; }, Lifetime::keepAlive);
const StateProvider<ClientConfigState> quorvelClientConfigActionProvider(
    QStringLiteral("quorvelClientConfigActionProvider"), [] { return ClientConfigState{}; }, Lifetime::keepAlive);
} // namespace qv::state
