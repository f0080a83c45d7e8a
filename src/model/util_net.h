#pragma once
// The machine's local address as shown on the dashboard, and addresses as
// logs show them.

#include <QHostAddress>
#include <QList>
#include <QNetworkReply>
#include <QString>

class QUrl;

#include <optional>

namespace qv {

struct LocalInterface {
    QString name; // the name people see ("Wi-Fi" on Windows, "wlan0" on Linux)
    QList<QHostAddress> addresses;
};

// The machine's interfaces that are up, without loopback interfaces and
// without loopback and link-local addresses.
[[nodiscard]] QList<LocalInterface> localInterfaces();

// Picks the address from `interfaces`: wireless and primary wired interfaces
// ("wlan", "wi-fi" in the name, or exactly "en0"/"eth0", case ignored) first,
// then those with an IPv4 address; on the first interface with an address,
// an IPv4 address wins. "" when there is none.
[[nodiscard]] QString pickLocalIp(QList<LocalInterface> interfaces);

[[nodiscard]] QString getLocalIp();

// Why a request failed, in the catalogue's words, from Qt's error code alone
// (Qt's own texts may name the whole URL, query included); empty for a code
// without words of its own.
[[nodiscard]] QString networkReasonText(QNetworkReply::NetworkError error);

// The URL as logs and error texts may show it: scheme, host, port and path;
// no user information, query or fragment (where tokens travel).
[[nodiscard]] QString redactUrl(const QUrl &url);
// The address `text` as a question on screen may show it: without the
// password of its user information (the user name, query and the rest
// stay, so the user sees where the link leads). Text that does not read as
// an address loses a "user:password@" after its scheme all the same.
[[nodiscard]] QString urlWithoutPassword(const QString &text);
// `text` with every address in it ("scheme://...", up to the next blank or
// quote) shown as redactUrl shows it; addresses without user information,
// query or fragment, and the rest of the text, stay as they are.
[[nodiscard]] QString redactUrlsInText(const QString &text);

} // namespace qv
