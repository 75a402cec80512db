/*
 * Decrypts one HLS segment with OpenSSL's EVP AES-128-CBC in a single update-and-final pass,
 * returning nullopt at the first step that fails.
 */
#include "download/detail/hls_segment_cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace quenda {

std::optional<std::string> DecryptHlsSegment(std::string_view sealed, std::string_view key,
                                             const AesBlock& iv)
{
    // The limit keeps sealed.size() + 16 within int, the length type EVP takes, so neither the
    // buffer size nor the cast below can overflow.
    if (key.size() != 16 || sealed.size() > std::size_t(INT_MAX) - 16)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context
        || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()), iv.data())
               != 1)
        return std::nullopt;
    // One spare block of room covers whatever update and final write together.
    std::string plain(sealed.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(sealed.data()), int(sealed.size()))
        != 1)
        return std::nullopt;
    int last = 0;
    if (EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    // Final strips the PKCS7 padding, so written + last is the plain length.
    plain.resize(std::size_t(written + last));
    return plain;
}

}  // namespace quenda
