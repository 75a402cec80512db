#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "download/detail/hls_playlist.h"

namespace quenda {

// AES-128-CBC with PKCS7 padding, as HLS encrypts whole segments. nullopt
// when the key is not 16 bytes or the padding does not check out: a wrong
// key, a wrong IV or a segment cut short.
std::optional<std::string> DecryptHlsSegment(std::string_view sealed, std::string_view key,
                                             const AesBlock& iv);

}  // namespace quenda
