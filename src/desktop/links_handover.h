#pragma once
// Where a second start meets the running copy to hand over its links, and
// who may be at the other end. A link can carry a subscription token, so the
// socket lives in a directory only this user can enter, and both ends check
// the peer's user id (SO_PEERCRED) before anything is read or sent.

#include "model/result.h"

#include <QString>

#include <optional>

namespace qv {

struct HandOverEndpoint {
    QString dir;    // private to the user (0700)
    QString socket; // the listening socket inside `dir`
};

// Under $XDG_RUNTIME_DIR when it names a directory of `uid` closed to
// others (in a folder named after a digest of the home, so copies with
// different homes never meet); else in "run" inside the home.
[[nodiscard]] HandOverEndpoint handOverEndpoint(const QString &homeDir, uint uid);

// The user at the other end of a connected local socket; none when the
// system cannot tell.
[[nodiscard]] std::optional<uint> peerUserId(qintptr descriptor);

// `descriptor`'s peer is `uid`; the failure names who it was.
Result<void> checkPeer(qintptr descriptor, uint uid);

// `path` is a socket owned by `uid` (not a link, not a file).
Result<void> checkSocketOwner(const QString &path, uint uid);

} // namespace qv
