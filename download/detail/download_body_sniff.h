#pragma once

#include <cstddef>
#include <string_view>

namespace quenda {

// What the first bytes of a body show it to be, whatever its address ends in.
enum class BodyKind {
    Undecided,     // too few bytes yet
    Clip,          // anything that is neither of the below
    HlsPlaylist,   // "#EXTM3U", after a byte order mark or white space
    DashManifest,  // "<MPD", after an XML prolog, comments or white space
};

// Bytes enough to decide; a body still undecided by then is a clip.
constexpr std::size_t kSniffBytes = 1024;

// `complete` says that no more bytes follow, which decides the undecided.
BodyKind SniffBody(std::string_view head, bool complete);

}  // namespace quenda
