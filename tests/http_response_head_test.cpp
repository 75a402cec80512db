/*
 * Feeds HttpResponseHead one CRLF-ended header line at a time through take() and checks what it
 * derives for a ranged download. That covers the content length, the Content-Range start and
 * total, Accept-Ranges, the validator used to resume, whether the type names media, and whether
 * two heads show the same body. take() returns true only for the empty line that closes the
 * headers. A later status line discards what an earlier response in a redirect chain set.
 */
#include "download/detail/http_response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda {
namespace {

// Adds the CRLF that take() receives with each line and returns the head as the last line left it.
HttpResponseHead Read(const std::vector<std::string>& lines)
{
    HttpResponseHead head;
    for (const std::string& line : lines)
        head.take(line + "\r\n");
    return head;
}

TEST(HttpResponseHeadTest, ReadsWhatARangedDownloadNeeds)
{
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        qint64 length, rangeStart, rangeTotal;
        bool acceptsRanges;
        std::string validator;
    };
    // -1 marks a value the headers did not give. In the first row, "bytes 100-199/5000" yields
    // start 100 and total 5000, while the length comes from Content-Length alone; a "*" total
    // stays -1. Header names match in any case and values are trimmed, and acceptsRanges follows
    // the Accept-Ranges header only, so a 206 answer leaves it false. The validator is a strong
    // ETag when there is one, otherwise Last-Modified.
    const std::vector<Row> rows = {
        {"partial answer",
         {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-199/5000",
          "Content-Length: 100", "ETag: \"abc\"", "Last-Modified: Sun, 13 Dec 2026 03:00:00 GMT"},
         100, 100, 5000, false, "\"abc\""},
        {"unknown total", {"HTTP/1.1 206 Partial Content", "content-range: bytes 0-9/*"}, -1, 0, -1,
         false, ""},
        {"whole body, ranges offered",
         {"HTTP/1.1 200 OK", "ACCEPT-RANGES:  bytes ", "Content-Length: 42",
          "Last-Modified: Sun, 13 Dec 2026 03:00:00 GMT"},
         42, -1, -1, true, "Sun, 13 Dec 2026 03:00:00 GMT"},
        {"ranges refused", {"HTTP/1.1 200 OK", "Accept-Ranges: none"}, -1, -1, -1, false, ""},
        // A weak tag cannot vouch for the bytes: the date stands in for it.
        {"weak entity tag",
         {"HTTP/1.1 200 OK", "ETag: W/\"abc\"", "Last-Modified: Sun, 13 Dec 2026 03:00:00 GMT"},
         -1, -1, -1, false, "Sun, 13 Dec 2026 03:00:00 GMT"},
        // Only the headers after the last status line count.
        {"after a redirect",
         {"HTTP/1.1 302 Found", "Content-Length: 5", "ETag: \"old\"", "", "HTTP/1.1 200 OK",
          "Content-Length: 7"},
         7, -1, -1, false, ""},
        {"look-alike names", {"HTTP/1.1 200 OK", "Content-Length-Extra: 9", "X-ETag: \"x\""}, -1,
         -1, -1, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponseHead head = Read(row.lines);
        EXPECT_EQ(head.contentLength, row.length);
        EXPECT_EQ(head.rangeStart, row.rangeStart);
        EXPECT_EQ(head.rangeTotal, row.rangeTotal);
        EXPECT_EQ(head.acceptsRanges, row.acceptsRanges);
        EXPECT_EQ(head.rangeValidator(), row.validator);
    }
}

// A media type lets the size be told before the first bytes show what the body is.
TEST(HttpResponseHeadTest, AVideoOrAudioTypeNamesMediaUnlessPlaylistsComeWithIt)
{
    struct Row {
        const char* contentType;  // nullptr: no such header
        bool media;
    };
    // Type and subtype match in any case and parameters after ";" are ignored; the mpegurl types
    // are playlists, so they are not media even under video/ or audio/.
    const Row rows[] = {
        {"video/x-flv", true},
        {"Video/MP4; codecs=\"avc1\"", true},
        {"audio/aac", true},
        {"application/vnd.apple.mpegurl", false},
        {"audio/x-mpegURL", false},
        {"video/vnd.mpegurl", false},
        {"application/octet-stream", false},
        {"text/plain; charset=utf-8", false},
        {nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.contentType ? row.contentType : "none");
        // A null type sends no Content-Type line at all, which must read as not media.
        std::vector<std::string> lines = {"HTTP/1.1 200 OK"};
        if (row.contentType)
            lines.push_back(std::string("Content-Type: ") + row.contentType);
        EXPECT_EQ(Read(lines).namesMedia(), row.media);
    }
}

TEST(HttpResponseHeadTest, TheEndOfTheHeadersIsTheEmptyLine)
{
    HttpResponseHead head;
    // Neither the status line nor a header line closes the head.
    EXPECT_FALSE(head.take("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(head.take("Content-Length: 3\r\n"));
    EXPECT_TRUE(head.take("\r\n"));
}

TEST(HttpResponseHeadTest, TwoAnswersShowTheSameBodyUnlessTheirVersionsDiffer)
{
    const auto head = [](std::string tag, std::string date) {
        HttpResponseHead result;
        result.entityTag = std::move(tag);
        result.lastModified = std::move(date);
        return result;
    };
    struct Row {
        const char* name;
        HttpResponseHead a, b;
        bool same;
    };
    // The rows fix the rule: entity tags decide when both sides have one, dates decide when
    // neither has a tag, and with nothing to compare the bodies count as the same. Each row is
    // checked both ways, so the answer must not depend on which head asks.
    const std::vector<Row> rows = {
        {"same tag", head("\"1\"", ""), head("\"1\"", ""), true},
        {"other tag", head("\"1\"", "d"), head("\"2\"", "d"), false},
        {"tag decides over the date", head("\"1\"", "d1"), head("\"1\"", "d2"), true},
        {"other date without tags", head("", "d1"), head("", "d2"), false},
        {"nothing to compare", head("", ""), head("\"2\"", ""), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a.sameBodyAs(row.b), row.same);
        EXPECT_EQ(row.b.sameBodyAs(row.a), row.same);
    }
}

}  // namespace
}  // namespace quenda
