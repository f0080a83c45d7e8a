#include "core/config_managed_profile.h"

#include "model/l10n/msg.h"

namespace qv {

SessionUnavailableError SessionUnavailableError::noAccountProfile()
{
    return SessionUnavailableError(QStringLiteral("no_account_profile"), msg::quorvelNoAccountProfile());
}

QCoro::Task<std::optional<Json>> SignedOutManagedProfiles::activeCompiledConfig()
{
    co_return std::nullopt;
}

} // namespace qv
