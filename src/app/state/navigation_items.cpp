#include "app/state/navigation_items.h"

namespace qv {

namespace {
NavigationItem item(PageLabel label, const char *icon, const char *page, std::vector<NavigationItemMode> modes,
                    const char *description = nullptr, bool keep = true)
{
    NavigationItem i;
    i.label = label;
    i.icon = QString::fromLatin1(icon);
    i.builder = QStringLiteral("qrc:/qt/qml/Quorvel/Pages/%1.qml").arg(QLatin1String(page));
    i.modes = std::move(modes);
    if (description)
        i.description = QString::fromLatin1(description);
    i.keep = keep;
    return i;
}
} // namespace

std::vector<NavigationItem> buildToolNavigationItems(bool hasProxies, bool openLogs)
{
    using M = NavigationItemMode;
    const std::vector<M> none;
    return {
        item(PageLabel::dashboard, "space_dashboard", "DashboardView", {M::mobile, M::desktop}, nullptr, false),
        item(PageLabel::proxies, "article", "ProxiesView", hasProxies ? std::vector<M>{M::mobile, M::desktop} : none),
        item(PageLabel::profiles, "folder", "ProfilesView", {M::mobile, M::desktop}),
        item(PageLabel::requests, "view_timeline", "RequestsView", {M::desktop, M::more}, "requestsDesc"),
        item(PageLabel::connections, "ballot", "ConnectionsView", {M::desktop, M::more}, "connectionsDesc"),
        item(PageLabel::resources, "storage", "ResourcesView", {M::more}, "resourcesDesc"),
        item(PageLabel::logs, "adb", "LogsView", openLogs ? std::vector<M>{M::desktop, M::more} : none, "logsDesc"),
        item(PageLabel::tools, "construction", "ToolsView", {M::desktop, M::mobile}),
    };
}

} // namespace qv
