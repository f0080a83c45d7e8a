/*
 * Turns the managed-profile service's state into the snapshot fields behind the account card.
 * applyManagedState sends the user and entitlement objects through the two parsers, which check
 * the type of each field before reading it, so a missing or mistyped field becomes an absent value
 * or a default instead of an exception. The managed part is rewritten on each call; nothing is
 * merged with earlier values.
 */
#include "account_state.h"

#include "cloud/managed_profile_service.h"

#include <algorithm>

namespace qv::account {

namespace {

std::optional<QString> textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get<std::string>());
}

qint64 bytesOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    // Drops the fraction of a float and lifts negatives to 0: 1536.7 gives 1536 and -5 gives 0.
    return std::max<qint64>(0, it->is_number_float() ? qint64(it->get<double>()) : it->get<qint64>());
}

} // namespace

std::optional<User> userFromJson(const Json &user)
{
    if (!user.is_object())
        return std::nullopt;
    const std::optional<QString> name = textOf(user, "display_name");
    if (!name)
        return std::nullopt;
    return User{*name, textOf(user, "masked_account")};
}

std::optional<Entitlement> entitlementFromJson(const Json &entitlement)
{
    if (!entitlement.is_object())
        return std::nullopt;
    const std::optional<QString> plan = textOf(entitlement, "plan_name");
    if (!plan)
        return std::nullopt;
    Entitlement e;
    e.planName = *plan;
    e.trafficUsed = bytesOf(entitlement, "traffic_used_bytes");
    e.trafficTotal = bytesOf(entitlement, "traffic_total_bytes");
    if (const std::optional<QString> at = textOf(entitlement, "expires_at"))
        e.expiresAt = QDateTime::fromString(*at, Qt::ISODateWithMs);
    const auto never = entitlement.find("expires_never");
    // Only a JSON true counts; the type test comes first because get<bool>() throws on other
    // types.
    e.expiresNever = never != entitlement.end() && never->is_boolean() && never->get<bool>();
    return e;
}

void applyManagedState(Snapshot &snapshot, const ManagedProfileActionState &state)
{
    snapshot.managed = state.phase;
    snapshot.managedUser = state.user ? userFromJson(*state.user) : std::nullopt;
    snapshot.entitlement = state.entitlement ? entitlementFromJson(*state.entitlement) : std::nullopt;
    // Cleared first, so a state without a failure removes the error of an earlier sync.
    snapshot.syncError.reset();
    if (state.failure) {
        SyncError error{state.failure->code, {}};
        // The node figures are whole numbers; the texts read only those.
        if (state.failure->nodeStats && state.failure->nodeStats->is_object())
            for (const auto &[key, value] : state.failure->nodeStats->items())
                if (value.is_number_integer())
                    error.details.insert(toQString(key), QVariant::fromValue(value.get<qlonglong>()));
        snapshot.syncError = std::move(error);
    }
}

} // namespace qv::account
