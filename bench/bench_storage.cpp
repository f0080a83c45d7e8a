// Storage write and read sizes the application meets: a rule import or
// restore of 10,000 rules with their order keys in one batch, and loading a
// list of 1,000 profiles. Both should stay well under a second.

#include "storage/app_database.h"
#include "storage/daos.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include "bench_support.h"
#include <QTemporaryDir>

#include <exception>
#include <optional>

using namespace qv;

namespace {

std::vector<Rule> makeRules(int n)
{
    std::vector<Rule> rules;
    rules.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        rules.push_back(parseRuleLine(QStringLiteral("DOMAIN-SUFFIX,host%1.example.com,Proxy").arg(i), i + 1));
    return rules;
}

void BM_InsertRulesWithOrderKeys(benchmark::State &state)
{
    const int n = int(state.range(0));
    const auto rules = makeRules(n);
    std::vector<ProfileRuleLink> links;
    for (const auto &r : rules)
        links.push_back(ProfileRuleLink{std::nullopt, r.id, std::nullopt, std::nullopt});
    // Each round writes into a fresh, already opened database; making and
    // removing it is not timed.
    std::optional<AppDatabase> db;
    std::optional<QTemporaryDir> dir;
    for (auto _ : state) {
        state.PauseTiming();
        db.reset();
        dir.emplace();
        db.emplace(dir->filePath(QStringLiteral("database.sqlite")));
        qv::bench::await([&]() -> QCoro::Task<> { co_await db->userVersion(); }());
        state.ResumeTiming();
        Batch batch; // order keys a0, a1, ... are computed here
        RulesDao::replaceAll(batch, rules, links);
        qv::bench::await(db->commit(std::move(batch)));
    }

    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertRulesWithOrderKeys)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadProfiles(benchmark::State &state)
{
    const int n = int(state.range(0));
    QTemporaryDir dir;
    AppDatabase db(dir.filePath(QStringLiteral("database.sqlite")));
    std::vector<Profile> profiles;
    for (int i = 0; i < n; ++i) {
        Profile p;
        p.id = i + 1;
        p.label = QStringLiteral("Profile %1").arg(i);
        p.url = QStringLiteral("https://sub.example.com/%1").arg(i);
        p.autoUpdateDuration = std::chrono::hours(24);
        p.selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("node-%1").arg(i));
        p.unfoldSet.insert(QStringLiteral("Proxy"));
        p.subscriptionInfo = SubscriptionInfo{i, i, 1LL << 40, 1900000000};
        profiles.push_back(p);
    }
    qv::bench::await(db.profiles().setAll(profiles));
    size_t loaded = 0;
    for (auto _ : state) {
        auto query = db.profiles().all();
        qv::bench::await([&]() -> QCoro::Task<> { loaded = (co_await query.get()).size(); }());
    }
    if (loaded != size_t(n))
        state.SkipWithError("wrong number of profiles");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoadProfiles)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

QUORVEL_BENCHMARK_MAIN()
