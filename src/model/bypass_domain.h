#pragma once
// What may stand in the system proxy's bypass list. Each entry becomes one
// argument of the network-settings command, so an entry that reads as an
// option ("-...") or that holds blanks or control characters would change
// the command rather than the list: such entries are refused where the list
// is edited and skipped where the commands are built.

#include <QString>

namespace qv {

// The longest entry the bypass editor takes.
inline constexpr qsizetype kBypassDomainMaxLength = 512;

// Why `entry` cannot be one command-line value (a bypass domain, a proxy
// server or a PAC address); empty when it can.
[[nodiscard]] QString commandValueProblem(const QString &entry);
[[nodiscard]] inline bool isSafeCommandValue(const QString &entry) { return commandValueProblem(entry).isEmpty(); }

} // namespace qv
