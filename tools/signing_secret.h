#pragma once
// The Ed25519 signing secrets of the local tools: libsodium's 64-byte secret
// key, base64 on one line, in a file only its owner can read.

#include "cloud/cloud_crypto.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace qv::tools {

// Creates `path` (it must not exist yet) owner-only from the start, so the
// secret is never readable by others, and writes `secret` to it.
inline bool writeSigningSecret(const QString &path, const QByteArray &secret)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return file.write(secret.toBase64() + '\n') >= 0 && file.flush();
}

// None when the file cannot be read or holds no 64-byte key.
inline std::optional<QByteArray> readSigningSecret(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QByteArray> secret = cloudcrypto::decodeBase64(QString::fromLatin1(file.readAll().trimmed()));
    if (!secret || secret->size() != 64)
        return std::nullopt;
    return secret;
}

} // namespace qv::tools
