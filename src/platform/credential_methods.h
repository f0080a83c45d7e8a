#pragma once
// The secure-storage methods of our plug-in ("credentialScope",
// "credentialRead", "credentialWrite", "credentialDelete",
// "credentialFreshLogin") over the secret store. The scope names the
// store's service; entries of another scope are kept apart under
// "<scope>/<key>". A refusal of the store reaches the caller as
// ChannelError "secure_storage_access_required".

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <memory>

namespace qv {

class SecretStore;

[[nodiscard]] bool isCredentialMethod(const QString &method);
// Answers one of the methods above: a string or nothing.
QCoro::Task<QVariant> handleCredentialMethod(QString method, QVariant arguments);
// The store the methods use: the process-wide one unless set (tests give
// an in-memory store; none restores the default).
void setCredentialSecretStore(std::shared_ptr<SecretStore> store);
// False once the store found no system keychain (no Secret Service on the
// session bus): what it holds is forgotten when the program ends.
[[nodiscard]] bool credentialStoreIsPersistent();

} // namespace qv
