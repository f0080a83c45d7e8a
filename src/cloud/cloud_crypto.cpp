/*
 * Wraps libsodium for Base64 decoding, hashing, random bytes, authenticated encryption and
 * signatures. Sealing draws its nonce from randomBytes and lays out its output the way opening
 * slices it, so the two must change together. Malformed input to decoding, opening or verifying
 * comes back as none or false, whereas sealing and signing throw AppError for a key of the wrong
 * size.
 */
#include "cloud/cloud_crypto.h"

#include "model/util_error.h"

#include <sodium.h>

namespace qv::cloudcrypto {

namespace {
void ensureSodium()
{
    // The static runs sodium_init once, even with several threads arriving together. It returns 0
    // the first time and 1 if already initialised, so only a negative value is a failure, and that
    // result is kept for later calls.
    static const int ready = sodium_init();
    if (ready < 0)
        throw AppError(QStringLiteral("crypto_unavailable"), QStringLiteral("libsodium could not be initialised"));
}
} // namespace

std::optional<QByteArray> decodeBase64(const QString &text)
{
    ensureSodium();
    const QByteArray ascii = text.toUtf8();
    if (ascii.isEmpty())
        return QByteArray();
    // Four characters carry at most three bytes, so a buffer as long as the text is big enough: 8
    // characters give at most 6 bytes.
    QByteArray out(ascii.size(), Qt::Uninitialized);
    size_t length = 0;
    const char *end = nullptr;
    // With an end pointer supplied, libsodium can stop at a foreign character and still return 0.
    // For "QUJD!" it decodes "ABC" and leaves end after the fourth character, so the comparison is
    // what refuses the rest.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), ascii.constData(),
                          size_t(ascii.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != ascii.constData() + ascii.size())
        return std::nullopt;
    out.truncate(qsizetype(length));
    return out;
}

QString encodeBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString sha256Hex(const QByteArray &bytes)
{
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

QByteArray randomBytes(int count)
{
    ensureSodium();
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(count));
    return out;
}

void wipe(QByteArray &bytes)
{
    // data() detaches a shared array, so the zeros would go to a new copy and leave the original
    // bytes in memory.
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
}

bool aes256GcmAvailable()
{
    ensureSodium();
    return crypto_aead_aes256gcm_is_available() == 1;
}

std::optional<QByteArray> openAes256Gcm(const QByteArray &key, const QByteArray &sealed,
                                        const QByteArray &associatedData)
{
    constexpr qsizetype nonceBytes = crypto_aead_aes256gcm_NPUBBYTES;
    constexpr qsizetype tagBytes = crypto_aead_aes256gcm_ABYTES;
    if (!aes256GcmAvailable() || key.size() != crypto_aead_aes256gcm_KEYBYTES
        || sealed.size() < nonceBytes + tagBytes)
        return std::nullopt;
    // The length test above keeps this from going negative. A sealed input of 33 bytes has 33 - 12
    // - 16 = 5 bytes of ciphertext at offset 12 and its tag at offset 17; one of 28 bytes opens to
    // an empty array, which is not none.
    const qsizetype cipherBytes = sealed.size() - nonceBytes - tagBytes;
    const auto *base = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray plain(cipherBytes, Qt::Uninitialized);
    if (crypto_aead_aes256gcm_decrypt_detached(
            reinterpret_cast<unsigned char *>(plain.data()), nullptr, base + nonceBytes, size_t(cipherBytes),
            base + nonceBytes + cipherBytes, reinterpret_cast<const unsigned char *>(associatedData.constData()),
            size_t(associatedData.size()), base, reinterpret_cast<const unsigned char *>(key.constData()))
        != 0) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

QByteArray sealAes256Gcm(const QByteArray &key, const QByteArray &plaintext, const QByteArray &associatedData)
{
    if (!aes256GcmAvailable())
        throw AppError(QStringLiteral("aes_gcm_unavailable"),
                       QStringLiteral("This processor lacks the AES instructions libsodium needs for AES-256-GCM"));
    if (key.size() != crypto_aead_aes256gcm_KEYBYTES)
        throw AppError(QStringLiteral("invalid_key"), QStringLiteral("AES-256-GCM needs a 32-byte key"));
    // GCM loses both secrecy and authenticity when a nonce repeats under one key, so each call
    // draws a new one.
    const QByteArray nonce = randomBytes(crypto_aead_aes256gcm_NPUBBYTES);
    QByteArray cipher(plaintext.size(), Qt::Uninitialized);
    QByteArray tag(crypto_aead_aes256gcm_ABYTES, Qt::Uninitialized);
    unsigned long long tagLength = 0;
    crypto_aead_aes256gcm_encrypt_detached(
        reinterpret_cast<unsigned char *>(cipher.data()), reinterpret_cast<unsigned char *>(tag.data()), &tagLength,
        reinterpret_cast<const unsigned char *>(plaintext.constData()), size_t(plaintext.size()),
        reinterpret_cast<const unsigned char *>(associatedData.constData()), size_t(associatedData.size()), nullptr,
        reinterpret_cast<const unsigned char *>(nonce.constData()),
        reinterpret_cast<const unsigned char *>(key.constData()));
    return nonce + cipher + tag;
}

Ed25519KeyPair generateEd25519KeyPair()
{
    ensureSodium();
    Ed25519KeyPair pair{QByteArray(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized),
                        QByteArray(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized)};
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

QByteArray signEd25519(const QByteArray &secretKey, const QByteArray &message)
{
    ensureSodium();
    // libsodium gets a bare pointer and reads 64 bytes from it, so a shorter key has to be stopped
    // here.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw AppError(QStringLiteral("invalid_key"), QStringLiteral("An Ed25519 secret key has 64 bytes"));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    ensureSodium();
    // Both sizes are checked first because the verify call takes no lengths for them and would
    // read past a shorter array.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       size_t(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

} // namespace qv::cloudcrypto
