#pragma once
// Shared utilities of the data model: the one header other layers include.
//
//   util_error.h  AppError, FileError
//   util_jobs.h   Debouncer, Throttler (debounceCall, throttleCall)
//   util_holder.h Holder<T>, makeHolder
//   util_ids.h    generateTimeBasedId, randomIdText, generateRequestId
//   util_files.h  writeFileCreating, writeBytesCreating, deleteIfExists, safeCopyFile, getTempFilePath,
//                 readAtMost
//   util_net.h    getLocalIp
//   util_retry.h  retryAsync
// and, below, the logger, byte amounts, date texts, list and header helpers.

#include "model/enums.h"
#include "model/runtime.h"
#include "model/util_error.h"
#include "model/util_files.h"
#include "model/util_holder.h"
#include "model/util_ids.h"
#include "model/util_jobs.h"
#include "model/util_net.h"
#include "model/util_retry.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace qv {

// ---- logger ------------------------------------------------------------------

// Application log lines: "[APP] <message>" always goes to the debug console
// (category "quorvel.app"); once the application has installed a sink (when
// its initialisation is done) the line also becomes a Log entry there.
class AppLogger {
public:
    static AppLogger &instance();

    void log(const QString &message, LogLevel level = LogLevel::info);
    // An empty function removes the sink.
    void setSink(std::function<void(const Log &)> sink);
    [[nodiscard]] bool hasSink() const { return bool(m_sink); }

private:
    AppLogger() = default;
    std::function<void(const Log &)> m_sink;
};

// The two forms a failure nobody else handles takes in the log, both at
// warning level:
// a user-started operation that failed: "<title> ===> <error>, <trace>";
void logOperationFailure(const QString &title, const QString &error, const QString &trace);
// an error that reached the top of the event loop (what the interface
// framework reports, a failed hotkey registration, an event the core sent
// that cannot be handled): "exception: <error> stack: <trace>", logged on a
// later turn of the event loop so the report cannot re-enter its source.
void logUncaughtError(const QString &error, const QString &trace);

// ---- user agent ----------------------------------------------------------------

// "Quorvel/v<version> clash-verge Platform/<system>", the system this program
// was built for ("linux", "macos", "windows"): subscription servers pick the
// configuration format from this text, and some the system's own.
[[nodiscard]] QString defaultUserAgent(const QString &appVersion);

// ---- byte amounts ------------------------------------------------------------

// Steps of 1024 up to TB, one decimal digit with trailing zeros removed:
// 1536 -> "1.5" "KB", 1048576 -> "1" "MB", 1024^5 -> "1024" "TB".
[[nodiscard]] TrafficShow formatTrafficShow(double bytes);
// The same amount as people of the current language write it: its decimal
// separator and its unit names ("1,5" "КБ" in Russian, "1.5" "KB" in
// English). What the interface shows; the form above is the data's.
[[nodiscard]] TrafficShow localTrafficShow(double bytes);
// An amount per second in the current language ("1,5КБ/с", "1.5KB/s").
[[nodiscard]] QString localSpeedText(double bytesPerSecond);
// Whole numbers and a unit with a leading space, for the tray title:
// 1535 -> "1" " KB", 1536 -> "2" " KB".
[[nodiscard]] TrafficShow formatBytes(double bytes);
// A size limit in the largest IEC unit that holds it whole ("16 MiB",
// "64 KiB", "1000 B"); the unit symbols are written alike in every language.
[[nodiscard]] QString byteLimitText(qint64 bytes);

// ---- date texts --------------------------------------------------------------

// Local time as "yyyy-MM-dd HH:mm:ss".
[[nodiscard]] QString nowStampText();
// "yyyy-MM-dd" of the given date and time.
[[nodiscard]] QString dateTimeStampText(const QDateTime &dateTime);

// ---- lists and headers -------------------------------------------------------

namespace detail {
[[noreturn]] void throwMoveOutOfRange(qsizetype from, qsizetype to, qsizetype size);
}

// A copy of `list` with the element at `from` taken out and inserted at `to`
// (an index into the shortened list, so 0..size-1). Fails with AppError
// "range_error" when either index is out of range; `list` is not changed.
template <class List>
[[nodiscard]] List moveItem(const List &list, qsizetype from, qsizetype to)
{
    const auto size = qsizetype(list.size());
    if (from < 0 || from >= size || to < 0 || to >= size)
        detail::throwMoveOutOfRange(from, to, size);
    List out = list;
    auto item = std::move(out[from]);
    out.erase(out.begin() + from);
    out.insert(out.begin() + to, std::move(item));
    return out;
}

template <class List>
[[nodiscard]] List copyWithInsert(const List &list, qsizetype from, qsizetype to)
{
    return moveItem(list, from, to);
}

// The file name of a Content-Disposition value: "filename*"
// (charset'language'percent-encoded bytes, the charset UTF-8 or ISO-8859-1)
// when it reads in one of those, else "filename"; none without either.
// Parameter names are matched without regard to case.
[[nodiscard]] std::optional<QString> fileNameFromContentDisposition(const std::optional<QString> &value);

// The text of a header value as sent: UTF-8 when the bytes are valid UTF-8,
// else ISO-8859-1 (what HTTP/1.1 took header bytes to be).
[[nodiscard]] QString headerValueText(QByteArrayView bytes);

} // namespace qv
