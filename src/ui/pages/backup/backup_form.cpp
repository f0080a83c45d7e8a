/*
 * Turns the typed text of a WebDAV account into error texts, the account to store and the name of
 * its connection state. Both address checks parse through one helper, so they judge the same URL.
 */
#include "ui/pages/backup/backup_form.h"

#include "model/l10n/msg.h"
#include "storage/webdav_client.h"

#include <QUrl>

namespace qv::backup_page {

namespace {

// Strict parsing leaves a malformed address as an invalid URL instead of repairing it.
QUrl davAddressOf(const QString &text)
{
    return QUrl(text.trimmed(), QUrl::StrictMode);
}

} // namespace

QString davAddressError(const QString &text)
{
    return davAddressOk(davAddressOf(text)) ? QString() : msg::addressTip();
}

bool davAddressInClear(const QString &text)
{
    const QUrl url = davAddressOf(text);
    return davAddressOk(url) && url.scheme() == QLatin1String("http");
}

QString davFileNameError(const QString &text)
{
    if (text.isEmpty())
        return msg::emptyTip(msg::file());
    return davFileNameOk(text) ? QString() : msg::webDavFileNameTip();
}

DAVProps savedDavAccount(const QString &uri, const QString &user, const QString &password,
                         const std::optional<DAVProps> &current)
{
    DAVProps props;
    // Trimmed as in the checks, while the user and password keep their spaces.
    props.uri = uri.trimmed();
    props.user = user;
    props.password = password;
    // The form has no file name to pass, so the current account's is carried over.
    if (current)
        props.fileName = current->fileName;
    return props;
}

QString connectionName(std::optional<bool> connected)
{
    if (!connected)
        return QStringLiteral("checking");
    return *connected ? QStringLiteral("connected") : QStringLiteral("failed");
}

} // namespace qv::backup_page
