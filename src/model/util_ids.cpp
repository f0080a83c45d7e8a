#include "model/util_ids.h"

#include "model/util_error.h"

#include <QRandomGenerator>

#include <array>
#include <chrono>
#include <mutex>

namespace qv {

namespace {
qint64 systemMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

SnowflakeIdGenerator::SnowflakeIdGenerator(Clock clock, qint64 workerId)
    : m_clock(std::move(clock)), m_workerId(workerId)
{
}

qint64 SnowflakeIdGenerator::systemMillis() { return floorDiv(systemMicros(), 1000); }

SnowflakeIdGenerator &SnowflakeIdGenerator::instance()
{
    static SnowflakeIdGenerator generator;
    return generator;
}

qint64 SnowflakeIdGenerator::nextId()
{
    qint64 now = m_clock();
    if (now < m_lastTimestamp) {
        throw AppError(QStringLiteral("argument_error"),
                       QStringLiteral("Clock moved backwards. Refusing to generate id for %1 milliseconds")
                           .arg(m_lastTimestamp - now));
    }
    if (now == m_lastTimestamp) {
        m_sequence = (m_sequence + 1) & kSequenceMask;
        if (m_sequence == 0) {
            // The millisecond is used up; the wait is shorter than one millisecond.
            while (now <= m_lastTimestamp)
                now = m_clock();
        }
    } else {
        m_sequence = 0;
    }
    m_lastTimestamp = now;
    return ((now - kEpochMs) << kTimestampShift) | (m_workerId << kWorkerShift) | m_sequence;
}

qint64 generateTimeBasedId()
{
    // Ids are mostly made on the UI thread, but record migrations may run on
    // a worker; the lock keeps the sequence consistent across both.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    return SnowflakeIdGenerator::instance().nextId();
}

QString randomIdText()
{
    QString text = QString::number(systemMicros());
    // The four letters from one draw (26^4 values): each is as uniform as
    // from a draw of its own, for a quarter of the generator's work.
    quint32 letters = QRandomGenerator::global()->bounded(quint32(26 * 26 * 26 * 26));
    text.reserve(text.size() + 4);
    for (int i = 0; i < 4; ++i, letters /= 26)
        text += QChar(u'a' + char16_t(letters % 26));
    return text;
}

QString generateRequestId()
{
    std::array<quint8, 16> bytes{};
    auto *random = QRandomGenerator::global();
    for (auto &b : bytes)
        b = quint8(random->bounded(256));
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);

    static constexpr char16_t hex[] = u"0123456789abcdef";
    QString text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += u'-';
        text += QChar(hex[bytes[i] >> 4]);
        text += QChar(hex[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace qv
