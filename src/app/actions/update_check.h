#pragma once
// The update offer: the cloud's client configuration announces the latest
// release and its download page; when that release is newer than this
// build, the user is offered to open the page in the browser. Nothing is
// downloaded or installed here.

#include "app/state/cloud_providers.h"
#include "model/result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

#include <memory>
#include <optional>

namespace qv {

class GlobalState;

// Opens a URL in the user's browser (the shell implements it with the
// desktop services; tests record the calls). A failure is an exception.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual QCoro::Task<> openExternal(QUrl url) = 0;
};

// Semantic-version precedence where missing core numbers count as 0
// (1.2 equals 1.2.0); 0 when either text is not a version.
[[nodiscard]] int compareVersions(const QString &a, const QString &b);

// The download page, only when it is an https URL with a host: the address
// comes from the network and is handed to the browser, so nothing else
// (file:, javascript:, custom schemes) is ever opened.
[[nodiscard]] std::optional<QUrl> usableDownloadUrl(const ClientConfig &config);

// Releases enabled, a usable download page, and a latest version above
// `appVersion`.
[[nodiscard]] bool hasNewerVersion(const ClientConfig &config, const QString &appVersion);

class UpdateCheck {
public:
    UpdateCheck(GlobalState &global, std::shared_ptr<UrlOpener> opener);

    // Offers the newer version, if any. A manual check also tells the user
    // when the application is up to date. A failure of the URL opener is the
    // result, for the caller to show.
    QCoro::Task<Result<void>> checkForUpdate(std::optional<ClientConfig> config, bool manual = false);
    // The user's own check: refreshes the client configuration through
    // `cloud`, then checks it. A refresh that failed or could not run (no
    // cloud client, a build without cloud settings, no network) is shown
    // under the title "Check for updates" and nothing else is said: only a
    // fresh configuration can show that the application is up to date.
    QCoro::Task<Result<void>> checkByUser(CloudClient *cloud);

private:
    GlobalState &m_global;
    std::shared_ptr<UrlOpener> m_opener;
};

} // namespace qv
