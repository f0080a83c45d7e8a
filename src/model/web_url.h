#pragma once
// Whether a text is a web address the user may give.

#include <QString>

namespace qv {

// A web address the user may give (a download, a test URL, a profile, an
// icon, a QR code's link): it parses strictly, its scheme is http, https or
// ftp and it names a host. Blanks around it make it invalid.
[[nodiscard]] bool isWebUrl(const QString &text);
// A web address whose scheme is http or https: what a QR code must hold.
[[nodiscard]] bool isHttpUrl(const QString &text);

} // namespace qv
