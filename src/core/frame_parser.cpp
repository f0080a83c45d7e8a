#include "core/frame_parser.h"

#include <QtEndian>

namespace qv {

QByteArray encodeFrame(const QByteArray &payload)
{
    QByteArray frame(4 + payload.size(), Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(payload.size()), frame.data());
    memcpy(frame.data() + 4, payload.constData(), size_t(payload.size()));
    return frame;
}

FrameParser::Status FrameParser::feed(const QByteArray &chunk, std::vector<QByteArray> &frames)
{
    if (m_failed)
        return Status::badLength;
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    if (m_buffer.isEmpty())
        m_buffer = chunk; // shares the chunk's data: no copy for the common case
    else
        m_buffer.append(chunk);
    for (;;) {
        const qsizetype available = m_buffer.size() - m_offset;
        if (available < 4)
            break;
        const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData() + m_offset);
        if (length == 0 || length > kMaxFrameLength) {
            m_failed = true;
            m_badLength = length;
            return Status::badLength;
        }
        if (available < qsizetype(4) + qsizetype(length)) {
            // Grow once to the announced size instead of step by step.
            m_buffer.reserve(m_offset + 4 + qsizetype(length));
            break;
        }
        if (m_offset == 0 && m_buffer.size() == qsizetype(4) + qsizetype(length)) {
            // The buffer is exactly this frame: hand it over without copying.
            QByteArray payload = std::move(m_buffer);
            payload.remove(0, 4);
            frames.push_back(std::move(payload));
            m_buffer = QByteArray();
            m_offset = 0;
            break;
        }
        frames.push_back(m_buffer.mid(m_offset + 4, length));
        m_offset += 4 + qsizetype(length);
    }
    // Drop consumed bytes once they outweigh what is left, so a long stream
    // of small frames does not keep moving the same bytes.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    return Status::ok;
}

void FrameParser::reset()
{
    m_buffer.clear();
    m_offset = 0;
    m_failed = false;
    m_badLength = 0;
}

} // namespace qv
