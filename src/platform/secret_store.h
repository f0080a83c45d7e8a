#pragma once
// Secrets the application must not keep in the clear (the WebDAV password,
// later the cloud session's tokens) go through this interface instead of the
// preference file. Values are never logged, by this layer or its callers.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace qv {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored value, or none when the key holds nothing.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that holds nothing is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
    // False when values only live for this run (no system keychain answered).
    [[nodiscard]] virtual bool isPersistent() const = 0;
};

// Keeps values in memory for the life of the object: the store of the tests,
// and the fallback when no keychain backend answers.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    [[nodiscard]] bool isPersistent() const override { return false; }

    [[nodiscard]] const QHash<QString, QString> &values() const { return m_values; }

private:
    QHash<QString, QString> m_values;
};

inline const QString kSecretServiceName = QStringLiteral("com.quorvel.client");

// One thing the user asked for (a sign-in, "Sign in again", a sync) may
// have the keychain ask to unlock once: once the user refused its prompt,
// the rest of that action asks nothing more (a refused read or write is
// answered as refused at once). Every action the user starts begins anew;
// the program's start and what runs by itself between actions belong to
// the last one begun.
void beginSecretUserAction();

// The system keychain through QtKeychain, under the service name above. When
// the keychain reports that it has no backend (or fails in a way that says
// it cannot store anything), the store switches to memory for the rest of
// the run: the secret is then forgotten at exit, never written in the clear.
// Without QtKeychain at build time it is memory from the start.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = kSecretServiceName);
    ~KeychainSecretStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    [[nodiscard]] bool isPersistent() const override { return !m_fallback; }

private:
    // The user refused an unlock in the current action: not asked again.
    [[nodiscard]] bool refusedInThisAction() const;
    void noteRefusal();

    QString m_service;
    std::unique_ptr<MemorySecretStore> m_memory;
    bool m_fallback = false;
    std::optional<quint64> m_refusedIn; // the action whose prompt was refused
};

// The process-wide store (a KeychainSecretStore), created on first use.
std::shared_ptr<SecretStore> defaultSecretStore();

} // namespace qv
