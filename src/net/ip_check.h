#pragma once
// The public IP check: public IP-information services asked two at a time in
// a fixed order; the first usable answer wins and the rest are cancelled.

#include "net/http_client.h"
#include "model/one_shot.h"
#include "model/runtime.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

inline constexpr std::chrono::milliseconds kIpCheckLimit{std::chrono::seconds(10)};
inline constexpr qint64 kIpAnswerMaxBytes = 1024 * 1024;
inline constexpr auto kIpCheckUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

struct IpSource {
    QUrl url;
    // Fails with DecodeError "invalid json" when a field is missing or not a text.
    std::function<IpInfo(const Json &)> parse;
};

// The seven services in the order they are asked.
[[nodiscard]] std::vector<IpSource> defaultIpSources();

// The client the check uses: the browser-like user agent, a small body limit.
[[nodiscard]] HttpClientOptions ipCheckClientOptions();

// ---- racing ------------------------------------------------------------------

namespace detail {
template <class Item, class T>
struct RaceState {
    std::vector<Item> items;
    std::function<QCoro::Task<std::optional<T>>(Item)> fn;
    std::size_t next = 0;
    std::size_t finished = 0;
    bool settled = false;
    std::optional<T> value;
    std::shared_ptr<OneShot> done = std::make_shared<OneShot>();

    void settle(std::optional<T> v)
    {
        settled = true;
        value = std::move(v);
        done->complete();
    }
};

template <class Item, class T>
QCoro::Task<> raceWorker(std::shared_ptr<RaceState<Item, T>> st)
{
    while (!st->settled && st->next < st->items.size()) {
        const std::size_t index = st->next++;
        std::optional<T> result;
        try {
            auto call = st->fn(st->items[index]);
            result = co_await std::move(call);
        } catch (...) {
            // A failing item counts as absent.
        }
        if (st->settled)
            co_return;
        ++st->finished;
        if (result)
            st->settle(std::move(result));
        else if (st->finished == st->items.size())
            st->settle(std::nullopt);
    }
}
} // namespace detail

// The first non-absent result of `fn` over `items`, asked in list order by at
// most `workers` calls at a time; absent when all are absent or nothing
// settled within `limit`. Calls still running after that are not stopped
// here: `fn` should watch a token the caller cancels.
template <class Item, class T>
QCoro::Task<std::optional<T>> firstNonNull(std::vector<Item> items,
                                           std::function<QCoro::Task<std::optional<T>>(Item)> fn,
                                           std::chrono::milliseconds limit = kIpCheckLimit, int workers = 2)
{
    if (items.empty())
        co_return std::nullopt;
    auto st = std::make_shared<::qv::detail::RaceState<Item, T>>();
    st->items = std::move(items);
    st->fn = std::move(fn);
    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(std::max(workers, 1)), st->items.size()));
    for (std::size_t i = 0; i < count; ++i) {
        // Runs on by itself after its task object is gone; the state is shared.
        auto worker = ::qv::detail::raceWorker<Item, T>(st);
        (void)worker;
    }
    auto waiting = OneShot::wait(st->done, limit);
    co_await std::move(waiting);
    co_return st->settled ? st->value : std::nullopt;
}

// ---- the check ---------------------------------------------------------------

// Why a source gave nothing: the log line it stands for.
struct IpSourceFailure {
    LogLevel level = LogLevel::warning;
    QString text;
};

// Asks one source; absent on any failure or unusable answer. The failure is
// logged, or handed to `failed` when given (a cancelled request is neither).
QCoro::Task<std::optional<IpInfo>> askIpSource(HttpClient &client, IpSource source, std::shared_ptr<CancelToken> token,
                                               std::function<void(IpSourceFailure)> failed = {});

// Success with the winning IpInfo (or absent data when no source answered
// usably within `limit`), or the error "cancelled" when `token` was
// cancelled meanwhile. When done it cancels `token`, which aborts requests
// still in flight. `client` must outlive the requests it carries.
QCoro::Task<Result<IpInfo>> checkIp(HttpClient &client, std::shared_ptr<CancelToken> token,
                                    std::vector<IpSource> sources = defaultIpSources(),
                                    std::chrono::milliseconds limit = kIpCheckLimit);

} // namespace qv
