/*
 * Compares versions by semantic rules and, when the client configuration announces a newer one,
 * offers its download page in a dialog. Two paths lead to the same offer: one judges a
 * configuration the caller passes in, the other refreshes it first and then reads it from the
 * container. Version comparison and the URL check are plain functions without state. The dialog
 * steps are coroutines that borrow the global state by reference, so it must outlive each pending
 * check.
 */
#include "app/actions/update_check.h"

#include "app/startup/global_state.h"
#include "model/messages.h"
#include "model/result_task.h"

#include <algorithm>

namespace qv {

namespace {

// Digits are checked by hand because toLongLong would also accept a sign, as in "-1". A digit
// string too large for qint64 yields nullopt too, so the caller compares it as text.
std::optional<qint64> decimalNumber(const QString &part)
{
    if (part.isEmpty())
        return std::nullopt;
    for (const QChar c : part)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = part.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Returns -1, 0 or 1 from the first part that differs. Numbers compare by value, so beta.2 ranks
// below beta.10, where text order would reverse them.
int comparePreRelease(const std::vector<QString> &a, const std::vector<QString> &b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // All shared parts were equal, so the shorter list ranks lower: beta comes before beta.1.
        if (i >= a.size())
            return -1;
        if (i >= b.size())
            return 1;
        const auto x = decimalNumber(a[i]);
        const auto y = decimalNumber(b[i]);
        if (x && y) {
            if (*x != *y)
                return *x < *y ? -1 : 1;
            continue;
        }
        // A numeric part ranks below a textual one: 1 comes before alpha.
        if (x)
            return -1;
        if (y)
            return 1;
        const int c = QString::compare(a[i], b[i], Qt::CaseSensitive);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace

// Zero means equal rank, but also that either string could not be parsed; an unreadable version
// therefore never counts as newer.
int compareVersions(const QString &a, const QString &b)
{
    const auto va = parseSemanticVersion(a);
    const auto vb = parseSemanticVersion(b);
    if (!va || !vb)
        return 0;
    const size_t n = std::max(va->core.size(), vb->core.size());
    for (size_t i = 0; i < n; ++i) {
        // The shorter core is padded with zeros, so cores of 1, 2 and 1, 2, 0 tie.
        const qint64 x = i < va->core.size() ? va->core[i] : 0;
        const qint64 y = i < vb->core.size() ? vb->core[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (!va->preRelease && !vb->preRelease)
        return 0;
    if (!va->preRelease)
        return 1; // a release ranks above its pre-releases
    if (!vb->preRelease)
        return -1;
    return comparePreRelease(*va->preRelease, *vb->preRelease);
}

std::optional<QUrl> usableDownloadUrl(const ClientConfig &config)
{
    if (!config.updateDownloadUrl)
        return std::nullopt;
    const QUrl url(*config.updateDownloadUrl, QUrl::StrictMode);
    // QUrl lower-cases the scheme, so an address written with HTTPS passes as well.
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        return std::nullopt;
    return url;
}

bool hasNewerVersion(const ClientConfig &config, const QString &appVersion)
{
    // Without a usable download page there is nothing to offer, so even a higher version number
    // reports false.
    if (!config.releaseEnabled || !usableDownloadUrl(config))
        return false;
    return compareVersions(config.latestVersion, appVersion) > 0;
}

namespace {

// The check's steps hold the global state and the opener themselves, not the
// UpdateCheck: a dialog may stay open while the program ends its objects.
QCoro::Task<Result<void>> offerUpdate(GlobalState &global, std::shared_ptr<UrlOpener> opener,
                                      std::optional<ClientConfig> config, bool manual)
{
    // A missing configuration is handled like an up-to-date one: silence for an automatic check, a
    // dialog for a manual one.
    if (!config || !hasNewerVersion(*config, global.packageVersion)) {
        if (!manual)
            co_return Result<void>::success();
        StyledMessageDialog upToDate;
        upToDate.title = Messages::text(QStringLiteral("checkUpdate"));
        upToDate.message = {StyledRun{Messages::text(QStringLiteral("checkUpdateError"))}};
        upToDate.confirmText = Messages::text(QStringLiteral("confirm"));
        upToDate.cancelText = Messages::text(QStringLiteral("cancel"));
        auto shown = global.dialogs().showStyledMessageDialog(std::move(upToDate));
        co_await std::move(shown);
        co_return Result<void>::success();
    }

    // Checked again here: only an https page is ever handed to the browser.
    const auto url = usableDownloadUrl(*config);
    StyledMessageDialog offer;
    offer.title = Messages::text(QStringLiteral("discoverNewVersion"));
    offer.message.push_back(
        StyledRun{QStringLiteral("v") + config->latestVersion + QStringLiteral(" \n"), DialogTextStyle::headlineSmall});
    if (config->updateMessage)
        offer.message.push_back(
            StyledRun{QStringLiteral("\n") + *config->updateMessage + QStringLiteral("\n"), DialogTextStyle::bodyMedium});
    offer.confirmText = Messages::text(QStringLiteral("goDownload"));
    offer.cancelText = Messages::text(manual ? QStringLiteral("cancel") : QStringLiteral("remindLater"));
    auto shown = global.dialogs().showStyledMessageDialog(std::move(offer));
    const std::optional<bool> answer = co_await std::move(shown);
    // Only an explicit confirmation goes on; a refusal or a dialog that ended without an answer
    // still counts as success.
    if (answer != std::optional<bool>(true) || !url)
        co_return Result<void>::success();
    // A browser that cannot be started is the result, for the caller to show.
    auto opening = resultOf(opener->openExternal(*url));
    co_return co_await std::move(opening);
}

QCoro::Task<Result<void>> refreshThenOffer(GlobalState &global, std::shared_ptr<UrlOpener> opener, CloudClient *cloud)
{
    // Only a fresh configuration can tell that this build is the latest; a
    // refresh that failed or could not run says nothing about it.
    std::function<QCoro::Task<bool>()> refresh = [cloud]() -> QCoro::Task<bool> {
        // The task yields true or throws, never false; a null client takes the same error path as
        // a refresh that updated nothing.
        if (cloud) {
            auto refreshing = cloud->refreshClientConfig();
            const ClientConfigRefreshResult result = co_await std::move(refreshing);
            if (result.updated)
                co_return true;
        }
        throw AppError(QStringLiteral("update_check_failed"), Messages::text(QStringLiteral("checkUpdateFailed")));
    };
    SafeRunOptions options;
    options.title = Messages::text(QStringLiteral("checkUpdate"));
    options.silent = false;
    auto refreshing = global.safeRun(std::move(refresh), std::move(options));
    const std::optional<bool> refreshed = co_await std::move(refreshing);
    if (refreshed != std::optional<bool>(true))
        co_return Result<void>::success(); // the failure was shown under the check's title
    // Read only after the refresh, and copied, so the offer keeps its own values while the dialog
    // is open.
    std::optional<ClientConfig> config = global.container().read(state::quorvelClientConfigActionProvider).config;
    auto checking = offerUpdate(global, std::move(opener), std::move(config), true);
    co_return co_await std::move(checking);
}

} // namespace

UpdateCheck::UpdateCheck(GlobalState &global, std::shared_ptr<UrlOpener> opener)
    : m_global(global), m_opener(std::move(opener))
{
}

QCoro::Task<Result<void>> UpdateCheck::checkForUpdate(std::optional<ClientConfig> config, bool manual)
{
    // Not a coroutine itself: it passes on the inner task, whose frame holds its own share of the
    // opener and no pointer to this object. Using co_await here would tie the pending check to
    // this object's lifetime.
    return offerUpdate(m_global, m_opener, std::move(config), manual);
}

QCoro::Task<Result<void>> UpdateCheck::checkByUser(CloudClient *cloud)
{
    return refreshThenOffer(m_global, m_opener, cloud);
}

} // namespace qv
