#pragma once
// Identifiers: time-based 64-bit ids for stored records, random texts for
// temporary names, and version-4 UUID texts for messages.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace qv {

// 41 bits of milliseconds since 2024-01-01 00:00:00 UTC, 10 bits of worker
// id, 12 bits of sequence within the millisecond.
class SnowflakeIdGenerator {
public:
    static constexpr qint64 kEpochMs = 1704067200000;
    static constexpr qint64 kSequenceMask = 0xFFF;
    static constexpr int kTimestampShift = 22;
    static constexpr int kWorkerShift = 12;

    // Milliseconds since 1970-01-01 UTC.
    using Clock = std::function<qint64()>;

    explicit SnowflakeIdGenerator(Clock clock = systemMillis, qint64 workerId = 1);

    // Fails with AppError "argument_error" when the clock is behind the last
    // id's time; the generator's state is then unchanged. After 4096 ids in
    // one millisecond it spins until the clock reaches the next one.
    qint64 nextId();

    [[nodiscard]] qint64 lastTimestamp() const { return m_lastTimestamp; }
    [[nodiscard]] qint64 sequence() const { return m_sequence; }

    // Microseconds of the system clock divided by 1000, rounded toward minus infinity.
    static qint64 systemMillis();

    // The process-wide generator behind generateTimeBasedId(), which also
    // serialises access to it; use it directly only to inspect its state.
    static SnowflakeIdGenerator &instance();

private:
    Clock m_clock;
    qint64 m_workerId;
    qint64 m_lastTimestamp = -1;
    qint64 m_sequence = 0;
};

// Safe to call from any thread.
[[nodiscard]] qint64 generateTimeBasedId();

// Microseconds since 1970 in decimal followed by four random letters a-z,
// e.g. "1733990400123456qkzt".
[[nodiscard]] QString randomIdText();

// Random version-4 UUID in lower-case 8-4-4-4-12 form.
[[nodiscard]] QString generateRequestId();

} // namespace qv
