#pragma once
// The decisions of the backup page that need no window: the WebDAV dialog's
// field rules, the account a saved dialog stores, and the connection state
// the status dot shows.

#include "model/settings.h"

#include <QString>

#include <optional>

namespace qv::backup_page {

// Empty when the address is accepted (http or https with a host), else the
// text shown under the field.
[[nodiscard]] QString davAddressError(const QString &text);
// True for an http address: the password and the archive would travel in
// the clear, which the dialog says while the user types.
[[nodiscard]] bool davAddressInClear(const QString &text);
// Empty for a plain file name, else the text shown under the field.
[[nodiscard]] QString davFileNameError(const QString &text);

// The account the dialog stores: the fields as entered; the file name the
// user chose stays (a new account starts with "backup.zip").
[[nodiscard]] DAVProps savedDavAccount(const QString &uri, const QString &user, const QString &password,
                                       const std::optional<DAVProps> &current);

// "checking" (not known yet), "connected" or "failed".
[[nodiscard]] QString connectionName(std::optional<bool> connected);

} // namespace qv::backup_page
