#pragma once
// A recovery file for login entries (a signed entry manifest the user was
// given) is read whole before the entry-manifest service sees it: at most
// 65,536 bytes, checked by the size the file reports and again by the
// bytes read, and strict UTF-8.

#include <QString>

namespace qv {

inline constexpr qint64 kRecoveryFileMaxBytes = 65536;

// EntryManifestException "manifest_too_large" for a larger file, AppError
// "recovery_file_unreadable" when it cannot be opened or read, DecodeError
// (format) for text that is not UTF-8.
[[nodiscard]] QString readRecoveryFile(const QString &path);

} // namespace qv
