/*
 * Seals and opens byte arrays with AES-256-GCM under a key derived from a key text by
 * PBKDF2-HMAC-SHA256, with a fresh random salt and nonce for each seal. The sealed array holds a
 * 33-byte header, then a ciphertext as long as the plaintext, then a 16-byte tag, so a 10-byte
 * plaintext seals to 59 bytes. Any failure gives an empty array when sealing and no value when
 * opening. A wrong key text and an altered byte both fail at the tag check.
 */
#include "platform/data_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

namespace quenda {

namespace {

// Sealed layout: magic, version, salt, nonce, ciphertext, tag. Everything
// before the ciphertext is authenticated as associated data, so a changed
// header byte fails like a changed ciphertext byte.
constexpr char kMagic[] = {'Q', 'N', 'D', 'A'};
constexpr unsigned char kLayoutVersion = 1;
constexpr int kSaltSize = 16;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kKeySize = 32;
constexpr int kKeyIterations = 100000;
// 4 magic bytes, 1 version byte, 16 salt bytes and 12 nonce bytes: 33.
constexpr qsizetype kHeaderSize = sizeof kMagic + 1 + kSaltSize + kNonceSize;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Holds the derived key and wipes it when it goes.
class DerivedKey {
public:
    DerivedKey(const QByteArray& keyText, const unsigned char* salt)
    {
        // Because the salt is random for each seal, every sealed array gets its own key, even
        // under the same key text.
        valid_ = PKCS5_PBKDF2_HMAC(keyText.constData(), static_cast<int>(keyText.size()), salt,
                                   kSaltSize, kKeyIterations, EVP_sha256(), kKeySize, bytes_.data())
                 == 1;
    }
    ~DerivedKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    DerivedKey(const DerivedKey&) = delete;
    DerivedKey& operator=(const DerivedKey&) = delete;

    bool valid() const { return valid_; }
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::array<unsigned char, kKeySize> bytes_{};
    bool valid_ = false;
};

const unsigned char* Bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

// Calls the non-const data(), which detaches a shared array before it is written.
unsigned char* Bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

}  // namespace

QByteArray EncryptData(const QByteArray& plain, int algorithm, const QByteArray& keyText)
{
    // Keeps header, text and tag within int, the length type of the EVP calls.
    if (algorithm != kSiteCipherAlgorithm
        || plain.size() > std::numeric_limits<int>::max() - kHeaderSize - kTagSize)
        return {};

    QByteArray sealed(kHeaderSize + plain.size() + kTagSize, '\0');
    std::copy_n(kMagic, sizeof kMagic, sealed.data());
    sealed[sizeof kMagic] = static_cast<char>(kLayoutVersion);
    unsigned char* salt = Bytes(sealed) + sizeof kMagic + 1;
    unsigned char* nonce = salt + kSaltSize;
    // Salt and nonce are written straight into the header they will be read back from.
    if (RAND_bytes(salt, kSaltSize) != 1 || RAND_bytes(nonce, kNonceSize) != 1)
        return {};

    const DerivedKey key(keyText, salt);
    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!key.valid() || !context)
        return {};
    int length = 0;
    unsigned char* cipherText = Bytes(sealed) + kHeaderSize;
    // The first update with no output buffer feeds the header as associated data. In GCM the final
    // step adds no bytes, and the tag is written right after the ciphertext.
    const bool ok =
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(sealed), kHeaderSize) == 1
        && EVP_EncryptUpdate(context.get(), cipherText, &length, Bytes(plain),
                             static_cast<int>(plain.size())) == 1
        && EVP_EncryptFinal_ex(context.get(), cipherText + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                               cipherText + plain.size()) == 1;
    return ok ? sealed : QByteArray();
}

std::optional<QByteArray> DecryptData(const QByteArray& sealed, int algorithm,
                                      const QByteArray& keyText)
{
    // Anything shorter than header and tag, a wrong magic or version, or another algorithm is
    // refused before any key is derived.
    if (algorithm != kSiteCipherAlgorithm || sealed.size() < kHeaderSize + kTagSize
        || !sealed.startsWith(QByteArrayView(kMagic, sizeof kMagic))
        || static_cast<unsigned char>(sealed[sizeof kMagic]) != kLayoutVersion)
        return std::nullopt;

    const unsigned char* salt = Bytes(sealed) + sizeof kMagic + 1;
    const unsigned char* nonce = salt + kSaltSize;
    const unsigned char* cipherText = Bytes(sealed) + kHeaderSize;
    const qsizetype cipherSize = sealed.size() - kHeaderSize - kTagSize;
    // GCM wants a writable tag buffer.
    std::array<unsigned char, kTagSize> tag{};
    // The tag is the last 16 bytes; the ciphertext is everything between header and tag, possibly
    // nothing.
    std::copy_n(cipherText + cipherSize, kTagSize, tag.begin());

    const DerivedKey key(keyText, salt);
    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!key.valid() || !context)
        return std::nullopt;
    QByteArray plain(cipherSize, '\0');
    int length = 0;
    // Decrypted bytes are written out before the final step checks the tag, so they are not to be
    // used unless every step succeeds.
    const bool ok =
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(sealed), kHeaderSize) == 1
        && EVP_DecryptUpdate(context.get(), Bytes(plain), &length, cipherText,
                             static_cast<int>(cipherSize)) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), Bytes(plain) + length, &length) == 1;
    if (!ok) {
        // Bytes decrypted before the tag check failed are wiped before the buffer goes.
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
    return plain;
}

}  // namespace quenda
