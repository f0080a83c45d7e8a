#pragma once
// Bodies compressed as servers send them, made with zlib: gzip, deflate in
// the zlib format, and deflate without its header (which servers also send).

#include <QByteArray>

#include <zlib.h>

namespace qv::test {

enum class Compression { gzip, zlib, rawDeflate };

// `data` given `times` times in a row, compressed; a large repeat of a small
// piece makes a small answer that inflates to a large body.
inline QByteArray compressed(const QByteArray &data, Compression kind = Compression::gzip, qint64 times = 1)
{
    const int windowBits = kind == Compression::gzip ? 16 + MAX_WBITS : kind == Compression::zlib ? MAX_WBITS : -MAX_WBITS;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    char buffer[64 * 1024];
    for (qint64 i = 0; i < times; ++i) {
        const bool last = i + 1 == times;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        z.avail_in = uInt(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || (last && z.avail_in > 0));
    }
    deflateEnd(&z);
    return out;
}

} // namespace qv::test
