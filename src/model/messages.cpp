#include "model/messages.h"

#include <QHash>

namespace qv {

namespace {
std::function<std::optional<QString>(const QString &)> &lookupFn()
{
    static std::function<std::optional<QString>(const QString &)> fn;
    return fn;
}

const QHash<QString, QString> &englishTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("desktopCoreConnectionFailed"),
         QStringLiteral("The network core did not connect within 10 seconds. The connection has been stopped. Check "
                        "the core and helper service logs.")},
        {QStringLiteral("desktopCoreResponseFailed"),
         QStringLiteral("The network core did not confirm the operation. Check the connection and try again.")},
        {QStringLiteral("desktopTunStartFailed"),
         QStringLiteral("The virtual network adapter could not start. The connection has been stopped. Check "
                        "administrator permissions and the core logs, then try again.")},
        {QStringLiteral("macosTunApprovalRequired"),
         QStringLiteral("Allow Quorvel in System Settings \u2192 General \u2192 Login Items & Extensions, then enable the "
                        "virtual network adapter again. Administrator authorization is required only when macOS "
                        "requests it.")},
        {QStringLiteral("macosTunServiceUnavailable"),
         QStringLiteral("The virtual network adapter service is unavailable. Open Virtual network adapter permissions "
                        "to check its status and install or repair it. If it still fails, send the error details to "
                        "support.")},
        {QStringLiteral("macosTunRegistrationFailed"),
         QStringLiteral("The virtual network adapter service could not be installed. System registration has not "
                        "completed. Retry Install or repair; if it still fails, send the error details below to "
                        "support.")},
        {QStringLiteral("macosTunRemovalFailed"),
         QStringLiteral("The previous virtual network adapter service could not be removed. Installation or removal "
                        "has not completed. Send the error details below to support.")},
        {QStringLiteral("geoUpdating"), QStringLiteral("Updating {name}...")},
        {QStringLiteral("geoUpdated"), QStringLiteral("{name} updated")},
        {QStringLiteral("geoSkipped"), QStringLiteral("{name} skipped")},
        {QStringLiteral("unknownNetworkError"), QStringLiteral("Unknown network error")},
        {QStringLiteral("networkException"), QStringLiteral("Network exception, please check your connection and try again")},
        {QStringLiteral("pleaseUploadValidQrcode"), QStringLiteral("Please upload a valid QR code")},
        {QStringLiteral("tip"), QStringLiteral("tip")},
        {QStringLiteral("confirm"), QStringLiteral("Confirm")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("agree"), QStringLiteral("Agree")},
        {QStringLiteral("exit"), QStringLiteral("Exit")},
        {QStringLiteral("disclaimer"), QStringLiteral("Disclaimer")},
        {QStringLiteral("disclaimerDesc"),
         QStringLiteral("This software is only used for non-commercial purposes such as learning exchanges and "
                        "scientific research. It is strictly prohibited to use this software for commercial purposes. "
                        "Any commercial activity, if any, has nothing to do with this software.")},
        {QStringLiteral("addProfile"), QStringLiteral("Add Profile")},
        {QStringLiteral("doYouWantToPass"), QStringLiteral("Do you want to pass")},
        {QStringLiteral("createProfile"), QStringLiteral("Create Profile")},
        {QStringLiteral("checkUpdate"), QStringLiteral("Check for updates")},
        {QStringLiteral("checkUpdateError"), QStringLiteral("The current application is already the latest version")},
        {QStringLiteral("discoverNewVersion"), QStringLiteral("Discover the new version")},
        {QStringLiteral("goDownload"), QStringLiteral("Go to download")},
        {QStringLiteral("remindLater"), QStringLiteral("Remind me later")},
        {QStringLiteral("externalLink"), QStringLiteral("External link")},
        {QStringLiteral("go"), QStringLiteral("Go")},
        {QStringLiteral("cacheCorrupt"), QStringLiteral("The cache is corrupt. Do you want to clear it?")},
        {QStringLiteral("invalidBackupFile"), QStringLiteral("Invalid backup file")},
        {QStringLiteral("restoreException"), QStringLiteral("Recovery exception")},
        {QStringLiteral("backupSuccess"), QStringLiteral("Backup success")},
        {QStringLiteral("restoreSuccess"), QStringLiteral("Restore success")},
        {QStringLiteral("show"), QStringLiteral("Show")},
        {QStringLiteral("start"), QStringLiteral("Start")},
        {QStringLiteral("stop"), QStringLiteral("Stop")},
        {QStringLiteral("speedStatistics"), QStringLiteral("Speed statistics")},
        {QStringLiteral("rule"), QStringLiteral("Rule")},
        {QStringLiteral("global"), QStringLiteral("Global")},
        {QStringLiteral("direct"), QStringLiteral("Direct")},
        {QStringLiteral("tun"), QStringLiteral("TUN")},
        {QStringLiteral("systemProxy"), QStringLiteral("System proxy")},
        {QStringLiteral("autoLaunch"), QStringLiteral("Auto launch")},
        {QStringLiteral("copyEnvVar"), QStringLiteral("Copying environment variables")},
    };
    return table;
}
} // namespace

QString Messages::english(const QString &key) { return englishTable().value(key, key); }

QString Messages::text(const QString &key)
{
    if (const auto &fn = lookupFn()) {
        if (auto t = fn(key))
            return *t;
    }
    return english(key);
}

void Messages::setLookup(std::function<std::optional<QString>(const QString &)> lookup) { lookupFn() = std::move(lookup); }

} // namespace qv
