// HLS playlists through the download component, against a loopback host
// that serves playlists, keys and segments.

#include "download/curl_downloader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/download_notices.h"
#include "tests/support/hls_test_host.h"
#include "tests/support/range_test_host.h"

namespace quenda {
namespace {

using testing::DownloadRecorder;
using testing::Heard;
using testing::HeardNotice;
using testing::HlsHost;
using testing::PumpEventsFor;
using testing::PumpEventsUntil;
using testing::WholeFile;
using Heards = std::vector<Heard>;
using Iv = std::array<unsigned char, 16>;

// The cap handed to every request. Each test also checks it afterwards against the most requests
// the host ever saw open at once.
constexpr int kConnections = 5;  // what the engine hands over
// The bound given to PumpEventsUntil. A row that never ends fails its ASSERT instead of hanging
// the run.
constexpr int kWaitMs = 30000;   // generous: machines are shared
// Sixteen characters, so it is the 16-byte key AES-128 needs. The host serves these same bytes as
// the key file, and Encrypted seals with them.
const std::string kKey = "0123456789abcdef";

// Puts the sequence number big-endian into the last eight bytes and leaves the first eight zero.
// For example, 1234567 (0x12D687) gives iv[13]=0x12, iv[14]=0xD6 and iv[15]=0x87.
Iv SequenceIv(unsigned long long sequence)
{
    Iv iv{};
    for (int i = 0; i < 8; ++i)
        iv[std::size_t(15 - i)] = static_cast<unsigned char>(sequence >> (8 * i));
    return iv;
}

// Seals with AES-128-CBC under the EVP default padding, so the result grows to the next whole
// block. A 23001-byte segment (1437 blocks and 9 bytes) comes out as 23008 bytes.
std::string Encrypted(const std::string& plain, const std::string& key, const Iv& iv)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Padding adds at most one block, so plain.size() + 16 bytes is always enough room for update
    // and final together.
    std::string sealed(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), iv.data());
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(sealed.data()), &written,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(sealed.data()) + written, &last);
    EVP_CIPHER_CTX_free(context);
    // Cuts the spare room back to what update and final actually wrote.
    sealed.resize(std::size_t(written + last));
    return sealed;
}

// Segments of different sizes, none a multiple of the cipher's block.
std::vector<std::string> Segments(int count, unsigned seed)
{
    // Sizes run 20000, 23001, 26002 and so on, and each segment gets a seed of its own. The same
    // count and seed always rebuild the same bodies, which the stop test relies on.
    std::vector<std::string> segments;
    for (int i = 0; i < count; ++i)
        segments.push_back(testing::MakeBody(20000 + 3001 * i, seed + unsigned(i)));
    return segments;
}

// Concatenates in order. This gives the bytes a finished transfer must have written.
std::string Joined(const std::vector<std::string>& parts)
{
    std::string whole;
    for (const std::string& part : parts)
        whole += part;
    return whole;
}

// "#EXTINF" lines for the segment addresses, with the end tag.
std::string MediaPlaylist(const std::vector<std::string>& addresses, const std::string& head = "",
                          bool ended = true)
{
    // The head tags go between the target duration and the first segment. With ended false the end
    // tag is left out, which is what makes a playlist live.
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n" + head;
    for (const std::string& address : addresses)
        text += "#EXTINF:4.0,\n" + address + "\n";
    return ended ? text + "#EXT-X-ENDLIST\n" : text;
}

// What a row puts on the host and expects of the transfer.
struct Arranged {
    std::string start;        // the path the transfer starts at
    std::string joined;       // what the file must hold once finished
    int segments = 0;         // the pieces a finished transfer reports
    qint64 sizeNotice = -1;   // the size announced; -1 for none
    // A count of 0 asserts that the path was never fetched at all.
    std::map<std::string, int> requests;  // how often a path is asked for
};

// One row of the parameterized test. The switch in the test reads cause and detail only for a
// Failed ending, and lastHttpStatus only for BrokeOff.
struct HlsCase {
    const char* name;
    std::function<Arranged(HlsHost&)> arrange;
    Heard ending;
    DownloadFailure cause = DownloadFailure::HttpStatus;  // of a failure
    qint64 detail = 0;                                    // of a failure
    int lastHttpStatus = 0;                               // of a break-off
};

// Lets gtest print a row by its name, instead of by the bytes of the struct, when a check fails.
void PrintTo(const HlsCase& row, std::ostream* out)
{
    *out << row.name;
}

// Nine segments at absolute paths, each expected to be fetched exactly once. Only the playlist and
// the first and last segments are counted.
Arranged PlainTs(HlsHost& host)
{
    const auto segments = Segments(9, 100);
    host.PutSegments("/ts/s", segments);
    // A byte order mark, white space and an address that looks like a clip.
    host.Put("/video.flv", "\xEF\xBB\xBF\r\n" + MediaPlaylist({"/ts/s0.ts", "/ts/s1.ts", "/ts/s2.ts",
                                                               "/ts/s3.ts", "/ts/s4.ts", "/ts/s5.ts",
                                                               "/ts/s6.ts", "/ts/s7.ts", "/ts/s8.ts"}));
    // A sizeNotice of -1 means no size is announced, so the only notice expected is the ending.
    return {"/video.flv", Joined(segments), 9, -1, {{"/video.flv", 1}, {"/ts/s0.ts", 1}, {"/ts/s8.ts", 1}}};
}

// All four segments are sealed with one IV. The key address "../keys/one.key" resolves from /aes/
// to /keys/one.key, which must be fetched only once for all the segments.
Arranged AesWithExplicitIv(HlsHost& host)
{
    const auto plain = Segments(4, 200);
    // The bytes 0xA0 through 0xAF, the same value the IV attribute below spells out.
    Iv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<unsigned char>(0xA0 + i);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        host.Put("/aes/e" + std::to_string(i) + ".ts", Encrypted(plain[i], kKey, iv));
        names.push_back("e" + std::to_string(i) + ".ts");
    }
    host.Put("/keys/one.key", kKey);
    host.Put("/aes/index.m3u8",
             MediaPlaylist(names, "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/one.key\","
                                  "IV=0xA0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n"));
    return {"/aes/index.m3u8", Joined(plain), 4, -1, {{"/keys/one.key", 1}}};
}

// The media sequence numbers the IVs; METHOD=NONE ends the encryption.
Arranged AesWithSequenceIv(HlsHost& host)
{
    const auto plain = Segments(5, 300);
    // Matches EXT-X-MEDIA-SEQUENCE, so segment i is sealed with SequenceIv(kFirst + i). Segment 2,
    // for instance, uses 1234569.
    constexpr unsigned long long kFirst = 1234567;
    std::string list = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1234567\n"
                       "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/seq.key\"\n";
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::string name = "/seq/" + std::to_string(i) + ".ts";
        const bool sealed = i < 3;
        // The NONE tag goes before segment 3's EXTINF, so segments 3 and 4 are served unencrypted.
        if (i == 3)
            list += "#EXT-X-KEY:METHOD=NONE\n";
        host.Put(name, sealed ? Encrypted(plain[i], kKey, SequenceIv(kFirst + i)) : plain[i]);
        list += "#EXTINF:4.0,\n" + name + "\n";
    }
    host.Put("/keys/seq.key", kKey);
    host.Put("/seq/index.m3u8", list + "#EXT-X-ENDLIST\n");
    return {"/seq/index.m3u8", Joined(plain), 5, -1, {{"/keys/seq.key", 1}}};
}

// fhd and uhd tie at 6000000 bits per second, and uhd wins by its larger picture. The other
// variants serve "not this one", which would spoil the file if read, and their zero counts prove
// neither playlist was loaded.
Arranged MasterToBestVariant(HlsHost& host)
{
    const auto best = Segments(3, 400);
    host.PutSegments("/uhd/s", best);
    // Segment names are relative, so they resolve against /uhd/.
    host.Put("/uhd/index.m3u8", MediaPlaylist({"s0.ts", "s1.ts", "s2.ts"}));
    for (const char* other : {"low", "fhd"}) {
        host.Put(std::string("/") + other + "/s0.ts", "not this one");
        host.Put(std::string("/") + other + "/index.m3u8", MediaPlaylist({"s0.ts"}));
    }
    host.Put("/master.m3u8",
             "#EXTM3U\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nlow/index.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080\nfhd/index.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=3840x2160\nuhd/index.m3u8\n");
    return {"/master.m3u8",
            Joined(best),
            3,
            -1,
            {{"/master.m3u8", 1},
             {"/uhd/index.m3u8", 1},
             {"/low/index.m3u8", 0},
             {"/fhd/index.m3u8", 0},
             {"/low/s0.ts", 0},
             {"/fhd/s0.ts", 0}}};
}

// The map's init section must come first in the file, ahead of the four segments.
Arranged Fmp4WithMap(HlsHost& host)
{
    const std::string init = testing::MakeBody(1500, 500);
    const auto segments = Segments(4, 510);
    host.Put("/mp4/init.mp4", init);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        host.Put("/mp4/p" + std::to_string(i) + ".m4s", segments[i]);
        names.push_back("p" + std::to_string(i) + ".m4s");
    }
    host.Put("/mp4/index.m3u8",
             MediaPlaylist(names, "#EXT-X-VERSION:7\n#EXT-X-MAP:URI=\"init.mp4\"\n"));
    return {"/mp4/index.m3u8", init + Joined(segments), 4, -1, {{"/mp4/init.mp4", 1}}};
}

// The init section and the segments are stretches of one file.
Arranged ByteRanges(HlsHost& host)
{
    // The host holds one 90000-byte file, and the playlist below points at stretches of it.
    const std::string file = testing::MakeBody(90000, 600);
    host.Put("/one/all.mp4", file);
    host.Put("/one/index.m3u8",
             "#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"1000@0\"\n"
             "#EXTINF:4,\n#EXT-X-BYTERANGE:30000@1000\nall.mp4\n"
             "#EXTINF:4,\n#EXT-X-BYTERANGE:25000\nall.mp4\n"
             "#EXTINF:4,\n#EXT-X-BYTERANGE:20000@70000\nall.mp4\n"
             "#EXT-X-ENDLIST\n");
    // The map covers bytes 0–999, then 1000–30999, then 25000 bytes with no offset that follow on
    // from 31000, then 70000–89999. That makes 0–55999 plus 70000–89999, 76000 bytes in all, which
    // is also the size announced. There are four requests on all.mp4, one per range, and the map
    // is not counted among the 3 pieces.
    return {"/one/index.m3u8",
            file.substr(0, 56000) + file.substr(70000, 20000),
            3,
            76000,
            {{"/one/all.mp4", 4}}};
}

Arranged SegmentMissing(HlsHost& host)
{
    // Fail without a count answers every request with the status, which the 502 row's four hits
    // bear out.
    host.PutSegments("/gone/s", Segments(4, 700));
    host.Fail("/gone/s2.ts", 404);
    host.Put("/gone/index.m3u8",
             MediaPlaylist({"/gone/s0.ts", "/gone/s1.ts", "/gone/s2.ts", "/gone/s3.ts"}));
    // A 404 is asked for only once, so it is not retried the way the 502 is. The row expects
    // Failed with detail 404.
    return {"/gone/index.m3u8", {}, 0, -1, {{"/gone/s2.ts", 1}}};
}

Arranged KeyMissing(HlsHost& host)
{
    host.PutSegments("/nokey/s", Segments(2, 750));
    host.Fail("/nokey/k.key", 403);
    // The row expects the 403 and a single fetch, so the refusal stands even though a key body is
    // also put at that path.
    host.Put("/nokey/k.key", kKey);
    host.Put("/nokey/index.m3u8",
             MediaPlaylist({"s0.ts", "s1.ts"}, "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"));
    return {"/nokey/index.m3u8", {}, 0, -1, {{"/nokey/k.key", 1}}};
}

Arranged SegmentBreaksOffOnce(HlsHost& host)
{
    const auto segments = Segments(4, 800);
    host.PutSegments("/once/s", segments);
    // The count of 1 makes only the first request get 503. The retry gets the body, so s1 is hit
    // twice and the file is still complete.
    host.Fail("/once/s1.ts", 503, 1);
    host.Put("/once/index.m3u8",
             MediaPlaylist({"/once/s0.ts", "/once/s1.ts", "/once/s2.ts", "/once/s3.ts"}));
    return {"/once/index.m3u8", Joined(segments), 4, -1, {{"/once/s0.ts", 1}, {"/once/s1.ts", 2}}};
}

Arranged SegmentBreaksOffForGood(HlsHost& host)
{
    host.PutSegments("/down/s", Segments(3, 850));
    // Every request gets 502, so the row ends as a BrokeOff carrying 502 rather than as a Failed.
    host.Fail("/down/s1.ts", 502);
    host.Put("/down/index.m3u8", MediaPlaylist({"/down/s0.ts", "/down/s1.ts", "/down/s2.ts"}));
    // Asked for once and again three times.
    return {"/down/index.m3u8", {}, 0, -1, {{"/down/s1.ts", 4}}};
}

Arranged LivePlaylist(HlsHost& host)
{
    host.PutSegments("/live/s", Segments(2, 900));
    // With ended false there is no end tag. The playlist is refused after its one fetch, and no
    // segment is ever requested.
    host.Put("/live/index.m3u8", MediaPlaylist({"s0.ts", "s1.ts"}, "", false));
    return {"/live/index.m3u8", {}, 0, -1, {{"/live/index.m3u8", 1}, {"/live/s0.ts", 0}, {"/live/s1.ts", 0}}};
}

// SAMPLE-AES is refused as protected before any segment or key is fetched.
Arranged SampleAes(HlsHost& host)
{
    host.PutSegments("/drm/s", Segments(2, 950));
    host.Put("/drm/k.key", kKey);
    host.Put("/drm/index.m3u8",
             MediaPlaylist({"s0.ts", "s1.ts"}, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n"));
    return {"/drm/index.m3u8", {}, 0, -1, {{"/drm/s0.ts", 0}, {"/drm/s1.ts", 0}, {"/drm/k.key", 0}}};
}

// A DASH manifest served under a clip-like name. It is fetched once and refused, and the BaseURL
// it names is never fetched.
Arranged DashManifest(HlsHost& host)
{
    host.Put("/dash/clip.mp4",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n"
             "<Period><AdaptationSet><Representation id=\"1\"><BaseURL>v.mp4</BaseURL>"
             "</Representation></AdaptationSet></Period></MPD>\n");
    host.Put("/dash/v.mp4", "not this one");
    return {"/dash/clip.mp4", {}, 0, -1, {{"/dash/clip.mp4", 1}, {"/dash/v.mp4", 0}}};
}

// Every level answers from elsewhere: addresses in it count from there.
Arranged RelativeBehindRedirects(HlsHost& host)
{
    // /watch leads to the master. Its variant "high/index.m3u8?sig=1" resolves under /edge/hls/
    // and is redirected again to /store/x/y/media.m3u8. From there part0 resolves to /store/x/y/,
    // ../part1 to /store/x/, /root/part2 stays absolute, and the key to /store/x/y/k/key.bin.
    const auto plain = Segments(3, 1000);
    host.Redirect("/watch", "/edge/hls/master.m3u8");
    host.Put("/edge/hls/master.m3u8",
             "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100\nhigh/index.m3u8?sig=1\n");
    host.Redirect("/edge/hls/high/index.m3u8", "/store/x/y/media.m3u8");
    host.Put("/store/x/y/media.m3u8",
             MediaPlaylist({"part0.ts", "../part1.ts", "/root/part2.ts"},
                           "#EXT-X-KEY:METHOD=AES-128,URI=\"k/key.bin\",IV=0x1\n"));
    // IV=0x1 in the playlist is the 16-byte block whose only nonzero byte is the last, set to 1.
    Iv one{};
    one[15] = 1;
    host.Put("/store/x/y/k/key.bin", kKey);
    host.Put("/store/x/y/part0.ts", Encrypted(plain[0], kKey, one));
    host.Put("/store/x/part1.ts", Encrypted(plain[1], kKey, one));
    host.Put("/root/part2.ts", Encrypted(plain[2], kKey, one));
    return {"/watch",
            Joined(plain),
            3,
            -1,
            {{"/store/x/y/media.m3u8", 1},
             {"/store/x/y/k/key.bin", 1},
             {"/store/x/y/part0.ts", 1},
             {"/store/x/part1.ts", 1},
             {"/root/part2.ts", 1}}};
}

class HlsDownloadTest : public ::testing::TestWithParam<HlsCase> {};

// Each row gets a fresh host and a fresh temporary folder, so hit counts and the in-flight peak
// belong to that row alone.
TEST_P(HlsDownloadTest, ThePlaylistEndsAsItMust)
{
    const HlsCase& row = GetParam();
    HlsHost host;
    ASSERT_GT(host.port(), 0);
    const Arranged arranged = row.arrange(host);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A non-ASCII file name, given to the downloader as the target.
    const QString file = dir.filePath(QStringLiteral("原视频.flv"));

    CurlDownloader downloader;
    DownloadRecorder recorder;
    QByteArray fileAtFinish;
    // Takes a copy of the file at the moment Finished is heard. The check then sees what was
    // written by that notice, not whatever the file holds later.
    recorder.onNotice = [&](Heard heard) {
        if (heard == Heard::Finished)
            fileAtFinish = WholeFile(file);
    };
    DownloadRequest request;
    request.sourceAddress = host.Address(arranged.start);
    request.targetFile = file;
    request.maxConnections = kConnections;
    downloader.start(request, recorder);
    // Notices must arrive later through the event loop, never from inside start().
    EXPECT_TRUE(recorder.notices.empty()) << "a notice came inside start()";
    ASSERT_TRUE(PumpEventsUntil([&] { return recorder.ended(); }, kWaitMs));
    // Keeps pumping after the ending so that any stray notice following it would show up in
    // heard() and fail the exact comparison.
    PumpEventsFor(200);

    // A playlist transfer hears either its ending alone, or SizeKnown first when the row expects a
    // size.
    Heards expected;
    if (arranged.sizeNotice >= 0)
        expected.push_back(Heard::SizeKnown);
    expected.push_back(row.ending);
    ASSERT_EQ(recorder.heard(), expected);
    const HeardNotice& last = recorder.notices.back();
    EXPECT_TRUE(last.onCallerThread);
    if (arranged.sizeNotice >= 0) {
        EXPECT_EQ(recorder.notices.front().total, arranged.sizeNotice);
    }
    switch (row.ending) {
    case Heard::Finished:
        EXPECT_EQ(fileAtFinish.toStdString(), arranged.joined)
            << "the file is not the segments joined in order";
        EXPECT_EQ(downloader.received(), qint64(arranged.joined.size()));
        // The first two values are the pieces done and the pieces in all, and the third is the
        // playlist's total seconds. Nine segments, for example, give {9, 9, 36.0}.
        EXPECT_EQ(downloader.pieces(), (DownloadPieces{arranged.segments, arranged.segments, 4.0 * arranged.segments}))
            << "every segment of these playlists lasts 4 s";
        break;
    case Heard::Failed:
        EXPECT_EQ(last.cause, row.cause);
        EXPECT_EQ(last.detail, row.detail);
        break;
    case Heard::BrokeOff:
        EXPECT_EQ(last.lastHttpStatus, row.lastHttpStatus);
        break;
    case Heard::SizeKnown:
        break;
    }
    // Zero counts here assert that the path was never requested.
    for (const auto& [path, times] : arranged.requests)
        EXPECT_EQ(host.Hits(path), times) << path;
    // Concurrency stays within the request's connection cap.
    EXPECT_LE(host.InFlightAtMost(), kConnections);
}

// Failed rows pass a cause and a detail, and the every-time break-off also passes 502 as its last
// HTTP status. The name lambda turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Playlists, HlsDownloadTest,
    ::testing::Values(
        HlsCase{"plainTs", PlainTs, Heard::Finished},
        HlsCase{"aes128WithExplicitIv", AesWithExplicitIv, Heard::Finished},
        HlsCase{"aes128WithSequenceIvThenNone", AesWithSequenceIv, Heard::Finished},
        HlsCase{"masterToHighestVariantTiesByResolution", MasterToBestVariant, Heard::Finished},
        HlsCase{"fmp4WithMap", Fmp4WithMap, Heard::Finished},
        HlsCase{"byteRangesOfOneFile", ByteRanges, Heard::Finished},
        HlsCase{"segmentMissingForGood", SegmentMissing, Heard::Failed,
                DownloadFailure::HttpStatus, 404},
        HlsCase{"keyRefused", KeyMissing, Heard::Failed, DownloadFailure::HttpStatus, 403},
        HlsCase{"segmentBreaksOffOnce", SegmentBreaksOffOnce, Heard::Finished},
        HlsCase{"segmentBreaksOffEveryTime", SegmentBreaksOffForGood, Heard::BrokeOff,
                DownloadFailure::HttpStatus, 0, 502},
        HlsCase{"livePlaylist", LivePlaylist, Heard::Failed, DownloadFailure::LivePlaylist, 0},
        HlsCase{"sampleAes", SampleAes, Heard::Failed, DownloadFailure::ProtectedPlaylist, 0},
        HlsCase{"dashManifest", DashManifest, Heard::Failed, DownloadFailure::DashManifest, 0},
        HlsCase{"relativeAddressesBehindRedirects", RelativeBehindRedirects, Heard::Finished}),
    [](const ::testing::TestParamInfo<HlsCase>& info) { return std::string(info.param.name); });

// Every test starts with the PlainTs playlist on a fresh host. TearDown releases any held answer,
// so a test that fails before its own Release does not leave a request held.
class HlsTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(host_.port(), 0);
        ASSERT_TRUE(dir_.isValid());
        arranged_ = PlainTs(host_);
    }
    void TearDown() override { host_.Release(); }

    // A request for the plain playlist that writes to a file of the given name inside the
    // temporary folder.
    DownloadRequest request(const char* name) const
    {
        DownloadRequest request;
        request.sourceAddress = host_.Address(arranged_.start);
        request.targetFile = dir_.filePath(QString::fromUtf8(name));
        request.maxConnections = kConnections;
        return request;
    }

    HlsHost host_;
    QTemporaryDir dir_;
    Arranged arranged_;
};

// The first segment is the slowest: the others come in meanwhile over the
// other connections, yet nothing is written before it.
TEST_F(HlsTransferTest, SegmentsArriveOutOfOrderYetTheFileGrowsInPlaylistOrder)
{
    // The host keeps s0's answer back until Release.
    host_.Hold("/ts/s0.ts");
    CurlDownloader downloader;
    DownloadRecorder recorder;
    const DownloadRequest started = request("joined");
    downloader.start(started, recorder);
    // Waits until the last segment has been requested, which can only happen while s0 is still
    // held back.
    ASSERT_TRUE(PumpEventsUntil([&] { return host_.Hits("/ts/s8.ts") == 1; }, kWaitMs))
        << "the segments after a slow one were not fetched meanwhile";
    EXPECT_GE(host_.InFlightAtMost(), 2);
    // Nothing is written while s0 is missing. Pieces already know the total of 9 and the 36
    // seconds from the playlist, but none are done.
    EXPECT_EQ(downloader.received(), 0);
    EXPECT_EQ(downloader.pieces(), (DownloadPieces{0, 9, 36.0}));
    EXPECT_TRUE(recorder.notices.empty());

    host_.Release();
    ASSERT_TRUE(PumpEventsUntil([&] { return recorder.ended(); }, kWaitMs));
    EXPECT_EQ(recorder.heard(), Heards{Heard::Finished});
    EXPECT_EQ(WholeFile(started.targetFile).toStdString(), arranged_.joined);
    EXPECT_EQ(downloader.pieces(), (DownloadPieces{9, 9, 36.0}));
    EXPECT_LE(host_.InFlightAtMost(), kConnections);
}

TEST_F(HlsTransferTest, StopEndsThePlaylistTransferAndNothingOfItIsHeardAgain)
{
    // Holding s3 lets s0–s2 complete and write, and then the transfer stops waiting for s3.
    host_.Hold("/ts/s3.ts");
    CurlDownloader downloader;
    DownloadRecorder stopped;
    downloader.start(request("stopped"), stopped);
    ASSERT_TRUE(PumpEventsUntil([&] { return downloader.pieces().done == 3; }, kWaitMs));
    // Segments(3, 100) rebuilds exactly the first three of PlainTs's nine bodies, because the
    // sizes and seeds are the same for i below 3.
    EXPECT_EQ(downloader.received(), qint64(Joined(Segments(3, 100)).size()));
    downloader.stop();
    // stop() clears the pieces and the byte count at once, without waiting for events.
    EXPECT_EQ(downloader.pieces(), DownloadPieces{});
    EXPECT_EQ(downloader.received(), 0);
    // Lets s3's answer go after the stop. In the 500 ms that follow, nothing of it may reach the
    // stopped recorder.
    host_.Release();
    PumpEventsFor(500);
    EXPECT_TRUE(stopped.notices.empty());

    // A clip after a playlist is one body again.
    host_.Put("/clip.flv", "FLV and the rest of a clip");
    // The same downloader is reused. A plain file hears SizeKnown and then Finished, its pieces
    // stay empty, and the stopped recorder stays silent.
    DownloadRecorder clip;
    DownloadRequest next = request("clip");
    next.sourceAddress = host_.Address("/clip.flv");
    downloader.start(next, clip);
    ASSERT_TRUE(PumpEventsUntil([&] { return clip.ended(); }, kWaitMs));
    EXPECT_EQ(clip.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
    EXPECT_EQ(WholeFile(next.targetFile), QByteArray("FLV and the rest of a clip"));
    EXPECT_EQ(downloader.pieces(), DownloadPieces{});
    EXPECT_TRUE(stopped.notices.empty());
}

}  // namespace
}  // namespace quenda
