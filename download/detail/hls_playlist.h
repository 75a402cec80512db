#pragma once

#include <QtGlobal>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

using AesBlock = std::array<unsigned char, 16>;

// One variant stream of a master playlist.
struct HlsVariant {
    std::string uri;  // absolute
    qint64 bandwidth = 0;
    qint64 resolutionArea = 0;  // width times height; 0 when not given
};

// What is fetched and written into the file, in this order: init sections
// and media segments alike.
struct HlsPart {
    std::string uri;  // absolute
    qint64 offset = -1;  // of a byte range; -1: the whole resource
    qint64 length = -1;
    int key = -1;  // into HlsPlaylist::keyUris; -1: not encrypted
    AesBlock iv{};
    bool initSection = false;
};

struct HlsPlaylist {
    enum class Kind { Master, Media };
    // Why a media playlist is not to be followed.
    enum class Refusal { None, Live, Protected, Malformed };

    Kind kind = Kind::Media;
    Refusal refusal = Refusal::None;
    std::vector<HlsVariant> variants;  // of a master playlist
    std::vector<HlsPart> parts;        // of a media playlist
    std::vector<std::string> keyUris;  // each fetched once
    int segments = 0;                  // parts that are no init section
    double seconds = 0;                // the sum of the segments' durations
};

// Reads a playlist fetched from `baseUrl` (its address after redirects), to
// which relative addresses in it are resolved.
HlsPlaylist ParseHlsPlaylist(std::string_view text, const std::string& baseUrl);

// The variant with the highest bandwidth, a tie going to the larger picture;
// nullopt for a playlist without variants.
std::optional<HlsVariant> BestVariant(const std::vector<HlsVariant>& variants);

}  // namespace quenda
