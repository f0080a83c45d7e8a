#pragma once
// Registering the program as the desktop's handler of its link scheme, so a
// "quorvel://install-config?url=..." link clicked in a browser starts the
// program with the link (and a running copy receives it from that start).
//
// The desktop finds handlers through desktop entries and the user's
// "mimeapps.list"; `xdg-mime` reads and writes both as the XDG
// specifications say. The program claims the scheme only while nobody
// handles it: another program's registration is the user's choice and stays.

#include <QCoro/QCoroTask>
#include <QString>

namespace qv {

// The desktop entry's id, the same as the application's desktop file name.
inline constexpr auto kDesktopEntryId = "com.quorvel.client.desktop";

struct LinkSchemeSettings {
    QString scheme;        // "quorvel"
    QString desktopId;     // kDesktopEntryId
    QString executable;    // what the entry starts
    QString dataHome;      // $XDG_DATA_HOME
    QStringList dataDirs;  // $XDG_DATA_DIRS
    QString xdgMime = QStringLiteral("xdg-mime");

    // The running program, in the user's XDG directories.
    [[nodiscard]] static LinkSchemeSettings forThisProgram();
};

enum class LinkSchemeOutcome {
    alreadyOurs,  // our entry handles the scheme
    registered,   // nobody did; now our entry does
    otherHandler, // another program's entry does; left as it is
    failed,       // xdg-mime missing or failing; see the log
};

// The entry the program writes for itself where no installed one exists:
// hidden from menus, starting `executable` with the link. Fails with AppError
// "invalid_executable" for a path no entry can carry.
[[nodiscard]] QString linkHandlerEntry(const LinkSchemeSettings &settings);

// Asks who handles the scheme and, when nobody does, makes our entry the
// user's default (writing it first when no installed entry of our id
// exists). A link-handler entry the program wrote earlier is brought up to
// date when it starts a program that no longer exists.
QCoro::Task<LinkSchemeOutcome> registerLinkScheme(LinkSchemeSettings settings);

} // namespace qv
