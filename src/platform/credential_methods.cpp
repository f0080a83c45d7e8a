/*
 * Answers the secure-storage calls by turning their arguments into an entry name and running a
 * read, write or removal on the current secret store. That store sits in a process-wide slot, with
 * the default store standing in while the slot is empty. Bad arguments fail as "invalid_arguments"
 * before an entry is touched, and an AppError from the store is rethrown as a ChannelError.
 */
#include "platform/credential_methods.h"

#include "model/util_error.h"
#include "platform/channels.h"
#include "platform/secret_store.h"

namespace qv {
namespace {

std::shared_ptr<SecretStore> &credentialStoreSlot()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}

std::shared_ptr<SecretStore> credentialStore()
{
    auto &slot = credentialStoreSlot();
    return slot ? slot : defaultSecretStore();
}

// The type is checked, not converted: a missing argument or a number such as 7 fails instead of
// turning into text.
QString credentialArgument(const QVariantMap &arguments, const char *name)
{
    const QVariant value = arguments.value(QString::fromLatin1(name));
    if (value.typeId() != QMetaType::QString)
        throw ChannelError(QStringLiteral("invalid_arguments"),
                           QStringLiteral("%1 must be a string").arg(QString::fromLatin1(name)));
    return value.toString();
}

// The entry name inside the store: the store's own scope keeps the bare
// key, so entries written before scopes existed stay readable.
QString credentialEntry(const QVariantMap &arguments)
{
    const QVariant scope = arguments.value(QStringLiteral("scope"));
    const QString key = credentialArgument(arguments, "key");
    if (key.isEmpty())
        throw ChannelError(QStringLiteral("invalid_arguments"), QStringLiteral("key must not be empty"));
    // With key "token", no scope gives "token" and scope "work" gives "work/token".
    if (scope.isNull() || scope.toString() == kSecretServiceName)
        return key;
    return scope.toString() + QLatin1Char('/') + key;
}

} // namespace

bool isCredentialMethod(const QString &method)
{
    return method == u"credentialScope" || method == u"credentialRead" || method == u"credentialWrite"
        || method == u"credentialDelete" || method == u"credentialFreshLogin";
}

void setCredentialSecretStore(std::shared_ptr<SecretStore> store)
{
    credentialStoreSlot() = std::move(store);
}

bool credentialStoreIsPersistent() { return credentialStore()->isPersistent(); }

QCoro::Task<QVariant> handleCredentialMethod(QString method, QVariant arguments)
{
    // This method and the next are answered before the arguments are read, so they need no key.
    if (method == u"credentialScope")
        co_return QVariant(kSecretServiceName);
    if (method == u"credentialFreshLogin")
        co_return QVariant(); // the store asks the system again on its next use
    const QVariantMap args = arguments.toMap();
    const QString entry = credentialEntry(args);
    // Holding a shared pointer keeps the store alive across the awaits even if
    // setCredentialSecretStore replaces it meanwhile.
    std::shared_ptr<SecretStore> store = credentialStore();
    try {
        if (method == u"credentialRead") {
            auto reading = store->read(entry);
            const std::optional<QString> value = co_await std::move(reading);
            // No value is answered as an invalid QVariant, which stays distinct from a stored
            // empty string.
            co_return value ? QVariant(*value) : QVariant();
        }
        if (method == u"credentialWrite") {
            const QString value = credentialArgument(args, "value");
            auto writing = store->write(entry, value);
            co_await std::move(writing);
            co_return QVariant();
        }
        // Whatever is neither read nor write ends in removal, so the method name must have passed
        // isCredentialMethod first.
        auto removing = store->remove(entry);
        co_await std::move(removing);
        co_return QVariant();
    } catch (const AppError &e) {
        // The keychain answered but refused: the user has to let us in.
        throw ChannelError(QStringLiteral("secure_storage_access_required"), e.message());
    }
}

} // namespace qv
