#pragma once
// Length framing towards a child core: a 4-byte little-endian length, then
// that many bytes of UTF-8 JSON. Lengths 0 and above 16 MiB are fatal.

#include <QByteArray>

#include <vector>

namespace qv {

inline constexpr quint32 kMaxFrameLength = 16u * 1024u * 1024u;

QByteArray encodeFrame(const QByteArray &payload);

class FrameParser {
public:
    enum class Status { ok, badLength };

    // Appends a chunk and takes out every complete frame, in order. After a
    // bad length the parser stays failed and takes no more frames.
    Status feed(const QByteArray &chunk, std::vector<QByteArray> &frames);
    void reset();
    [[nodiscard]] qsizetype buffered() const { return m_buffer.size() - m_offset; }
    [[nodiscard]] quint32 badLength() const { return m_badLength; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of unread bytes; compacted lazily
    bool m_failed = false;
    quint32 m_badLength = 0;
};

} // namespace qv
