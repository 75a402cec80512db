// Telling a clip from a playlist or a manifest by the first bytes of its body.

#include "download/detail/download_body_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace quenda {
namespace {

// Each row pairs the bytes seen so far with whether the body has ended. An unfinished prefix of a
// playlist or manifest header stays Undecided while more may come. Once the body is complete, the
// same prefix ("#EXT", or nothing at all) falls back to Clip.
TEST(DownloadBodySniffTest, TheFirstBytesDecideWhateverTheAddressSays)
{
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct Row {
        const char* name;
        std::string head;
        bool complete;
        BodyKind kind;
    };
    // The flv head is built with an explicit length of 9 because its zero bytes would otherwise
    // end the literal early. The row of kSniffBytes spaces shows that the sniffer settles on Clip
    // once that many bytes hold no marker, even when more could come.
    const Row rows[] = {
        {"flv clip", std::string("FLV\x01\x05\0\0\0\x09", 9), false, BodyKind::Clip},
        {"ts clip starting with a sync byte", "\x47\x40\x00\x10", false, BodyKind::Clip},
        {"playlist", "#EXTM3U\n#EXT-X-VERSION:3\n", false, BodyKind::HlsPlaylist},
        {"playlist after a byte order mark and white space", "\xEF\xBB\xBF \r\n\t#EXTM3U\n",
         false, BodyKind::HlsPlaylist},
        {"playlist header cut short so far", "\xEF\xBB\xBF#EXT", false, BodyKind::Undecided},
        {"a lone byte order mark so far", "\xEF\xBB", false, BodyKind::Undecided},
        {"playlist header cut short for good", "#EXT", true, BodyKind::Clip},
        {"a comment line of something else", "#!/bin/sh\n", false, BodyKind::Clip},
        {"manifest", "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">", false,
         BodyKind::DashManifest},
        {"manifest after a prolog and a comment",
         prolog + "<!-- made by a packager -->\n<MPD type=\"static\">", false,
         BodyKind::DashManifest},
        {"prolog alone so far", prolog, false, BodyKind::Undecided},
        {"prolog cut short so far", "<?xml version=", false, BodyKind::Undecided},
        {"another XML document", prolog + "<html>", false, BodyKind::Clip},
        {"white space for ever", std::string(kSniffBytes, ' '), false, BodyKind::Clip},
        {"empty so far", "", false, BodyKind::Undecided},
        {"empty body", "", true, BodyKind::Clip},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SniffBody(row.head, row.complete), row.kind);
    }
}

}  // namespace
}  // namespace quenda
