#pragma once
// Files that only their user may read. The settings, the database, profiles
// and the core's configuration carry subscription tokens and node passwords,
// so the home directory and its folders are 0700 and its files 0600; a home
// left by an earlier build with looser modes is tightened at start.
//
// Symbolic links are never followed: a link inside the home is left as it
// is, and a directory that must be private may not be a link.

#include "model/result.h"

#include <QString>

namespace qv {

// The real user id of this process.
[[nodiscard]] uint currentUserId();

// Takes group and other access away from `root` and from every directory and
// regular file below it (directories keep full access for the owner, files
// keep the owner's bits). Goes on past an entry it cannot change and reports
// the first such failure.
Result<void> makeTreePrivate(const QString &root);

// `dir` exists (created with its parents when missing) as a real directory
// with mode 0700. A link or a file in its place is refused.
Result<void> ensurePrivateDir(const QString &dir);

// `path` exists as a regular file with no access for group and others:
// created empty with mode 0600 when missing, tightened when present.
Result<void> ensurePrivateFile(const QString &path);

// Deletes everything inside `dir` (links are removed, never followed) and
// leaves it as an empty private directory.
Result<void> emptyPrivateDir(const QString &dir);

// `dir` is a real directory owned by `uid` that no one else can enter or
// list (no group or other bits).
Result<void> checkPrivateDir(const QString &dir, uint uid);

// Deletes the core's configuration files that a run ended by a crash may have
// left in the home: "config.yaml" with the temporary files written beside it,
// and the copies made for the core to validate (".quorvel-validate-*.yaml").
// The managed profile's configuration names its nodes' secrets and lives in
// plain text only while the core reads it; every set-up writes the file
// afresh, so nothing is lost. Links are removed, never followed.
Result<void> removeLeftoverCoreConfigs(const QString &homeDir);

// Makes the home private, empties its folder of files being validated and
// removes the core configuration a crashed run left; the program runs it
// once it holds the single-instance lock, before anything opens a file
// there. Failures are collected: the start goes on.
Result<void> secureHomeAtStart(const QString &homeDir, const QString &validationDir);

} // namespace qv
