#pragma once
// The cloud client's secrets (session, saved login, managed-profile keys)
// live in the system's secure storage behind our plug-in's credential
// methods on "com.quorvel.client/apple". A channel object asks the plug-in
// for its scope once and reuses the answer (a failed answer too, until the
// object is replaced). When the storage refuses access the shared signal
// `credentialAccessRequired` turns on; a fresh login turns it off.

#include "platform/secret_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace qv {

class OneShot;

inline constexpr auto kSecureStorageAccessRequired = "secure_storage_access_required";

class CredentialChannel {
public:
    // The scope the plug-in named (none: the storage's default); the first
    // caller asks, concurrent first callers share that one request.
    QCoro::Task<std::optional<QString>> scope();

private:
    struct ScopeAnswer;
    std::shared_ptr<ScopeAnswer> m_scope;
};

// Observable "the storage needs the user's approval" flag.
class CredentialAccess : public QObject {
    Q_OBJECT
public:
    static CredentialAccess &instance();
    [[nodiscard]] bool required() const { return m_required; }
    void setRequired(bool required);
    // The channel of callers that bring none; replaced after a fresh login.
    std::shared_ptr<CredentialChannel> sharedChannel();
    void replaceSharedChannel();

signals:
    void requiredChanged(bool required);
    // A fresh login gave new access: what was built over the old one (the
    // managed profile's services and caches) is to be built again.
    void accessRenewed();

private:
    bool m_required = false;
    std::shared_ptr<CredentialChannel> m_shared;
};

// Whether a refusal of the storage raises the shared flag. Left to the
// caller where the refused entry is not the sign-in the flag is about (the
// login the sign-in dialog keeps, a session that stays in memory when the
// keyring would not take it): the account is not to be reset for that.
enum class RefusalFlag { raised, leftToCaller };

// `channel` none: the shared channel. Failures of the plug-in come back
// unchanged (ChannelError); the access-required code also raises the flag
// unless `flag` leaves it to the caller.
QCoro::Task<std::optional<QString>> credentialRead(std::shared_ptr<CredentialChannel> channel, QString key,
                                                   RefusalFlag flag = RefusalFlag::raised);
QCoro::Task<> credentialWrite(std::shared_ptr<CredentialChannel> channel, QString key, QString value,
                              RefusalFlag flag = RefusalFlag::raised);
QCoro::Task<> credentialDelete(std::shared_ptr<CredentialChannel> channel, QString key,
                               RefusalFlag flag = RefusalFlag::raised);
// Asks the plug-in to re-establish access, then starts afresh: a new shared
// channel and the flag off.
QCoro::Task<> credentialFreshLogin();

// A secure key-value store over one channel of its own (none: the shared
// channel of the moment, for each call).
class SecureCredentialStore final : public SecretStore {
public:
    explicit SecureCredentialStore(std::shared_ptr<CredentialChannel> channel = std::make_shared<CredentialChannel>(),
                                   RefusalFlag flag = RefusalFlag::raised)
        : m_channel(std::move(channel)), m_flag(flag)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override { return credentialRead(m_channel, key, m_flag); }
    QCoro::Task<> write(QString key, QString value) override { return credentialWrite(m_channel, key, value, m_flag); }
    QCoro::Task<> remove(QString key) override { return credentialDelete(m_channel, key, m_flag); }
    [[nodiscard]] bool isPersistent() const override { return true; }
    [[nodiscard]] const std::shared_ptr<CredentialChannel> &channel() const { return m_channel; }
    // The same storage over the same channel, its refusals left to the caller.
    [[nodiscard]] SecureCredentialStore refusalsToCaller() const
    {
        return SecureCredentialStore(m_channel, RefusalFlag::leftToCaller);
    }

private:
    std::shared_ptr<CredentialChannel> m_channel;
    RefusalFlag m_flag;
};

// What a read the keyring refuses answers when this run kept nothing under
// the key: nothing, or the refusal itself (for a value that must never be
// taken as absent: a new one made in its place would hide the one the
// keyring holds for the rest of the run).
enum class RefusedRead { answersNothing, fails };

// Secrets a run can do without keeping (the managed profile's cache keys
// and node choices): where the keyring refuses (its unlock prompt
// dismissed), the value is kept in memory for the rest of the run, as where
// no keyring answers at all, and a refused read answers what this run kept
// (else as `RefusedRead` says). Such a refusal never asks the user to sign
// in again.
class RunMemorySecretStore final : public SecretStore {
public:
    explicit RunMemorySecretStore(std::shared_ptr<CredentialChannel> channel = nullptr,
                                  RefusedRead refusedRead = RefusedRead::answersNothing)
        : m_channel(std::move(channel)), m_refusedRead(refusedRead)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    [[nodiscard]] bool isPersistent() const override { return true; }
    // What refusals left in memory, forgotten (a new run's state).
    static void forgetRunMemory();

private:
    std::shared_ptr<CredentialChannel> m_channel;
    RefusedRead m_refusedRead;
};

} // namespace qv
