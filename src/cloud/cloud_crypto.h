#pragma once
// The few cryptographic operations of the cloud client, on libsodium:
// standard Base64, AES-256-GCM for the sealed entry bundle, Ed25519 for
// entry manifests and managed-profile envelopes, a secure random source.

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv::cloudcrypto {

// Standard Base64 with padding and nothing else (no blanks, no URL
// alphabet); none for any other text.
[[nodiscard]] std::optional<QByteArray> decodeBase64(const QString &text);
[[nodiscard]] QString encodeBase64(const QByteArray &bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] QString sha256Hex(const QByteArray &bytes);

[[nodiscard]] QByteArray randomBytes(int count);
// Overwrites the bytes in place (the array must not be shared).
void wipe(QByteArray &bytes);

// AES-256-GCM needs the processor's AES instructions in libsodium; without
// them nothing can be opened or sealed.
[[nodiscard]] bool aes256GcmAvailable();
// `sealed` is nonce (12) + ciphertext + tag (16). None when it is too short,
// the key is not 32 bytes or the tag does not match.
[[nodiscard]] std::optional<QByteArray> openAes256Gcm(const QByteArray &key, const QByteArray &sealed,
                                                      const QByteArray &associatedData);
// Seals with a fresh random nonce, in the form openAes256Gcm reads.
[[nodiscard]] QByteArray sealAes256Gcm(const QByteArray &key, const QByteArray &plaintext,
                                       const QByteArray &associatedData);

struct Ed25519KeyPair {
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes (seed and public key, libsodium's form)
};
[[nodiscard]] Ed25519KeyPair generateEd25519KeyPair();
[[nodiscard]] QByteArray signEd25519(const QByteArray &secretKey, const QByteArray &message);
// False for a key that is not 32 bytes or a signature that is not 64.
[[nodiscard]] bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace qv::cloudcrypto
