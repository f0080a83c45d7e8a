/*
 * Pairs each session failure's fixed code with its localised message, and supplies the signed-out
 * source, whose coroutine finishes without waiting and yields no compiled configuration.
 */
#include "core/config_managed_profile.h"

#include "model/l10n/msg.h"

namespace qv {

SessionUnavailableError SessionUnavailableError::noAccountProfile()
{
    return SessionUnavailableError(QStringLiteral("no_account_profile"), msg::quorvelNoAccountProfile());
}

SessionUnavailableError SessionUnavailableError::noCachedProfile()
{
    return SessionUnavailableError(QStringLiteral("managed_profile_not_cached"), msg::quorvelManagedProfileNotCached());
}

QCoro::Task<std::optional<Json>> SignedOutManagedProfiles::activeCompiledConfig()
{
    co_return std::nullopt;
}

} // namespace qv
