// Reading HLS playlists: which variant is followed, what is fetched in which
// order, with which key and IV, and which playlists are refused.

#include "download/detail/hls_playlist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quenda {
namespace {

using Refusal = HlsPlaylist::Refusal;

// Addresses resolve against this base with its query dropped. Relative names land in /video/v1/,
// "../" goes up to /video/, and a leading "/" starts at the host root.
constexpr const char* kBase = "https://cdn.example/video/v1/index.m3u8?token=abc";

// Writes high big-endian into bytes 0–7 and low into bytes 8–15. Iv(0, 44), for example, is all
// zero except a last byte of 44.
AesBlock Iv(unsigned long long high, unsigned long long low)
{
    AesBlock iv{};
    for (int i = 0; i < 8; ++i) {
        iv[std::size_t(7 - i)] = static_cast<unsigned char>(high >> (8 * i));
        iv[std::size_t(15 - i)] = static_cast<unsigned char>(low >> (8 * i));
    }
    return iv;
}

// In the rows, bandwidth wins whatever the order or picture size. On a tie, 3840x2160 beats both
// 1920x1080 and no resolution at all. Quoted commas do not split attributes, unknown tags between
// a variant and its address are passed over, and an I-frame stream is never a candidate.
TEST(HlsPlaylistTest, MasterPlaylistFollowsTheHighestBandwidthAndTiesGoToTheLargerPicture)
{
    struct Row {
        const char* name;
        const char* playlist;
        const char* chosen;
    };
    const Row rows[] = {
        {"highest bandwidth wherever it stands",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1280x720\nhigh.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1920x1080\nmid.m3u8\n",
         "https://cdn.example/video/v1/high.m3u8"},
        {"a tie goes to the larger picture",
         "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1920x1080,BANDWIDTH=3000000\nfull.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=3840x2160\nuhd.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=3000000\nnone.m3u8\n",
         "https://cdn.example/video/v1/uhd.m3u8"},
        {"quoted attributes with commas, tags between tag and address",
         "#EXTM3U\r\n#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=900000\r\n"
         "#EXT-X-SOMETHING-NEW\r\n/abs/a.m3u8\r\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=100,CODECS=\"x,y\"\r\nb.m3u8\r\n"
         "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=99999999,URI=\"iframes.m3u8\"\r\n",
         "https://cdn.example/abs/a.m3u8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HlsPlaylist playlist = ParseHlsPlaylist(row.playlist, kBase);
        ASSERT_EQ(playlist.kind, HlsPlaylist::Kind::Master);
        EXPECT_EQ(playlist.refusal, Refusal::None);
        const std::optional<HlsVariant> best = BestVariant(playlist.variants);
        ASSERT_TRUE(best.has_value());
        EXPECT_EQ(best->uri, row.chosen);
    }
}

// Media sequence 41 numbers the segments 41 to 47. seg2 takes its explicit IV, and later AES
// segments use their own sequence number. init2's tag stands before seg4, so it shares seg4's key
// and number 45. k1 coming back reuses key index 0, so only two key addresses are listed. There
// are 7 segments but 9 parts, because each map counts as a part.
TEST(HlsPlaylistTest, PartsComeInPlaylistOrderWithTheirAddressRangeKeyAndIv)
{
    // A map before the first segment and again where it changes; keys that
    // come, change, go and come back; byte ranges that follow each other.
    const HlsPlaylist playlist = ParseHlsPlaylist(
        "\xEF\xBB\xBF#EXTM3U\n"
        "#EXT-X-VERSION:7\n"
        "#EXT-X-MEDIA-SEQUENCE:41\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
        "#EXTINF:4.0,\n"
        "#EXT-X-BYTERANGE:1000@720\n"
        "all.mp4\n"
        "#EXTINF:4.0,\n"
        "#EXT-X-BYTERANGE:500\n"
        "all.mp4\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1.bin\",IV=0x0102\n"
        "#EXTINF:4.0,\n"
        "seg2.m4s\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k2.bin\"\n"
        "#EXTINF:4.0,\n"
        "seg3.m4s\n"
        "#EXT-X-MAP:URI=\"init2.mp4\"\n"
        "#EXTINF:4.0,\n"
        "https://other.example/seg4.m4s\n"
        "#EXT-X-KEY:METHOD=NONE\n"
        "#EXTINF:4.0,\n"
        "seg5.m4s\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1.bin\",KEYFORMAT=\"identity\"\n"
        "#EXTINF:4.0,\n"
        "seg6.m4s\n"
        "#EXT-X-ENDLIST\n",
        kBase);
    ASSERT_EQ(playlist.kind, HlsPlaylist::Kind::Media);
    ASSERT_EQ(playlist.refusal, Refusal::None);
    EXPECT_EQ(playlist.segments, 7);
    EXPECT_EQ(playlist.keyUris, (std::vector<std::string>{"https://cdn.example/video/keys/k1.bin",
                                                          "https://cdn.example/keys/k2.bin"}));
    struct Expected {
        const char* uri;
        qint64 offset;
        qint64 length;
        int key;
        AesBlock iv;
        bool init;
    };
    const std::string dir = "https://cdn.example/video/v1/";
    // Offset and length of -1 mean the whole resource. The second range, 500 bytes with no offset,
    // starts where the previous one ended: 720 + 1000 = 1720.
    const std::vector<Expected> expected = {
        {"init.mp4", 0, 720, -1, {}, true},
        {"all.mp4", 720, 1000, -1, {}, false},
        {"all.mp4", 1720, 500, -1, {}, false},  // follows the range before it
        {"seg2.m4s", -1, -1, 0, Iv(0, 0x0102), false},
        {"seg3.m4s", -1, -1, 1, Iv(0, 44), false},  // the media sequence number
        {"init2.mp4", -1, -1, 1, Iv(0, 45), true},  // under the key where its tag stands
        {"https://other.example/seg4.m4s", -1, -1, 1, Iv(0, 45), false},
        {"seg5.m4s", -1, -1, -1, {}, false},
        {"seg6.m4s", -1, -1, 0, Iv(0, 47), false},
    };
    ASSERT_EQ(playlist.parts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const HlsPart& part = playlist.parts[i];
        const std::string uri = expected[i].uri;
        // Relative names are expected under the playlist's folder, while full https addresses are
        // kept as given.
        EXPECT_EQ(part.uri, uri.rfind("https:", 0) == 0 ? uri : dir + uri);
        EXPECT_EQ(part.offset, expected[i].offset);
        EXPECT_EQ(part.length, expected[i].length);
        EXPECT_EQ(part.key, expected[i].key);
        // IVs are compared only where a key applies. After METHOD=NONE the key is -1 and the IV is
        // not checked.
        if (part.key >= 0) {
            EXPECT_EQ(part.iv, expected[i].iv);
        }
        EXPECT_EQ(part.initSection, expected[i].init);
    }
}

// A VOD type with no end tag counts as whole, but EVENT still counts as live. Protection is
// reported ahead of liveness, one SAMPLE-AES tag anywhere refuses the whole playlist, and every
// row still parses as a media playlist.
TEST(HlsPlaylistTest, LiveProtectedAndMalformedPlaylistsAreRefused)
{
    const std::string segment = "#EXTINF:4.0,\nseg.ts\n";
    const std::string end = "#EXT-X-ENDLIST\n";
    struct Row {
        const char* name;
        std::string playlist;
        Refusal refusal;
    };
    const Row rows[] = {
        {"no end tag: live", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n" + segment, Refusal::Live},
        {"event playlist still growing", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n" + segment,
         Refusal::Live},
        {"VOD type without end tag is whole", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n" + segment,
         Refusal::None},
        {"SAMPLE-AES", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n" + segment + end,
         Refusal::Protected},
        {"SAMPLE-AES-CTR", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n" + segment + end,
         Refusal::Protected},
        {"unknown method", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n" + segment + end,
         Refusal::Protected},
        {"another key format",
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
             + segment + end,
         Refusal::Protected},
        {"protected and live", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n" + segment,
         Refusal::Protected},
        {"a key method only for later segments",
         "#EXTM3U\n" + segment + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n" + segment + end,
         Refusal::Protected},
        {"no segments", "#EXTM3U\n" + end, Refusal::Malformed},
        {"not a playlist", "<html>\n" + segment + end, Refusal::Malformed},
        {"AES-128 without a key address", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n" + segment + end,
         Refusal::Malformed},
        {"an IV that is no number",
         "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n" + segment + end,
         Refusal::Malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HlsPlaylist playlist = ParseHlsPlaylist(row.playlist, kBase);
        EXPECT_EQ(playlist.kind, HlsPlaylist::Kind::Media);
        EXPECT_EQ(playlist.refusal, row.refusal);
    }
}

}  // namespace
}  // namespace quenda
