#include "core/config_managed_profile.h"

namespace qv {

QCoro::Task<std::optional<Json>> SignedOutManagedProfiles::activeCompiledConfig()
{
    co_return std::nullopt;
}

} // namespace qv
