#include "app/actions/network_settings.h"

#include "app/state/settings_providers.h"
#include "model/bypass_domain.h"

#include <algorithm>

namespace qv {

Result<void> updateBypassDomains(state::Container &container, const std::vector<QString> &domains)
{
    // Only what this edit brings is checked: an entry stored before (an older
    // build's, or one edited by hand) stays, and the system proxy leaves it
    // out with a log line, so it cannot cost the user the rest of the edit.
    const std::vector<QString> stored = container.read(state::networkSettingProvider).bypassDomain;
    for (const QString &domain : domains) {
        if (std::find(stored.begin(), stored.end(), domain) != stored.end())
            continue;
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
