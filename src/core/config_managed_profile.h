#pragma once
// What the configuration builder needs of the managed profile (id -1): the
// compiled core configuration of the account's active profile. The cloud
// layer installs the real source; until then the client behaves as signed
// out and the managed profile has nothing to build.

#include "model/json.h"
#include "model/util_error.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace qv {

// The account has no usable managed profile; `code()` is the reason, e.g.
// "no_account_profile". The cloud account's own session failures derive
// from it, so every reader of a failure sees one kind with one code.
class SessionUnavailableError : public AppError {
public:
    explicit SessionUnavailableError(const QString &code) : AppError(code, code) {}
    // "no_account_profile": the managed profile was chosen while no account
    // is signed in; its message is the sentence people see.
    [[nodiscard]] static SessionUnavailableError noAccountProfile();
    // "managed_profile_not_cached": signed in, but no version of the
    // account's profile is on this device until the next sync.
    [[nodiscard]] static SessionUnavailableError noCachedProfile();

protected:
    SessionUnavailableError(QString code, QString message) : AppError(std::move(code), std::move(message)) {}
};

class ManagedProfileSource {
public:
    virtual ~ManagedProfileSource() = default;
    // The compiled configuration map of the active managed profile, or none
    // when nothing is active. Failures of the cache (a stale compiler
    // generation, missing artefacts) are thrown and fail the build.
    virtual QCoro::Task<std::optional<Json>> activeCompiledConfig() = 0;
};

// No account is signed in: there is never an active managed profile.
class SignedOutManagedProfiles final : public ManagedProfileSource {
public:
    QCoro::Task<std::optional<Json>> activeCompiledConfig() override;
};

} // namespace qv
