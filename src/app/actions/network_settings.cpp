#include "app/actions/network_settings.h"

#include "app/state/settings_providers.h"
#include "model/bypass_domain.h"

namespace qv {

Result<void> updateBypassDomains(state::Container &container, const std::vector<QString> &domains)
{
    for (const QString &domain : domains) {
        const QString problem = commandValueProblem(domain);
        if (!problem.isEmpty())
            return Result<void>::error(problem, QStringLiteral("invalid_bypass_domain"));
    }
    container.updateIfChanged(state::networkSettingProvider, [&domains](NetworkProps props) {
        props.bypassDomain = domains;
        return props;
    });
    return Result<void>::success();
}

} // namespace qv
