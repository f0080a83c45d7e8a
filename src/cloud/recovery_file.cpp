/*
 * Reads a file into memory in chunks under a fixed size limit and returns it as text, or throws
 * with the reason.
 */
#include "cloud/recovery_file.h"

#include "cloud/cloud_errors.h"
#include "model/json.h"
#include "model/util_error.h"

#include <QFile>
#include <QStringDecoder>

namespace qv {

QString readRecoveryFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("recovery_file_unreadable"), file.errorString());
    if (file.size() > kRecoveryFileMaxBytes)
        throw EntryManifestException(QStringLiteral("manifest_too_large"));
    QByteArray bytes;
    while (!file.atEnd()) {
        // The limit is tested after each append, so eight full chunks (65,536 bytes) pass, and the
        // buffer never exceeds 65,536 + 8,192 bytes.
        const QByteArray chunk = file.read(8192);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            throw AppError(QStringLiteral("recovery_file_unreadable"), file.errorString());
        bytes += chunk;
        // A file that grew after its size was taken is refused as well.
        if (bytes.size() > kRecoveryFileMaxBytes)
            throw EntryManifestException(QStringLiteral("manifest_too_large"));
        // An empty read without an error ends the loop even if atEnd stays false, which would
        // otherwise spin forever.
        if (chunk.isEmpty())
            break;
    }
    // Stateless turns a character cut off at the end of the file into an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw formatError(QStringLiteral("Recovery file is not UTF-8"));
    return text;
}

} // namespace qv
