#include "standin_routes.h"

#include "demo_pages.h"
#include "standin_replies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quenda::standin {

namespace {

constexpr std::size_t kChunkBytes = 32 * 1024;

std::string ClipBase(const DemoPage& page, int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/" + page.siteDomain + "/" +
           page.clipName;
}

std::string ClipAddress(const DemoPage& page, int port, OneUseTokens& tokens)
{
    const std::string base = ClipBase(page, port);
    switch (page.kind) {
    case PageKind::InParts: {
        std::string joined;
        for (int part = 1; part <= kPartCount; ++part)
            joined += (part > 1 ? "|" : "") + base + "/part-" + std::to_string(part) + ".flv";
        return joined;
    }
    case PageKind::Playlist:
        return base + "/" + kMasterPlaylistName;
    case PageKind::Expiring:
        return base + "?token=" + std::to_string(tokens.issue());
    case PageKind::Clip:
    case PageKind::DeadLink:
    case PageKind::NoClip:
        break;
    }
    return base;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path inside a clip's folder: plain names joined by "/", so that no
// request reaches beyond the folder.
bool SafeRelativePath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.back() == '/')
        return false;
    const bool plainCharacters = std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == '/';
    });
    if (!plainCharacters)
        return false;
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t to = std::min(path.find('/', from), path.size());
        const std::string_view name = path.substr(from, to - from);
        if (name.empty() || name == "." || name == "..")
            return false;
        from = to + 1;
    }
    return true;
}

const char* ContentTypeOf(const std::filesystem::path& file)
{
    const std::string extension = file.extension().string();
    if (extension == ".flv")
        return "video/x-flv";
    if (extension == ".m3u8")
        return "application/vnd.apple.mpegurl";
    if (extension == ".ts")
        return "video/mp2t";
    return "application/octet-stream";
}

// Sends the bytes in chunks; with a rate, each chunk waits until the average
// since the first byte of this answer is back under it (a range answer
// included). With `cutAt` the answer breaks off there, as a dropped link would.
void ServeBytes(httplib::Response& res, std::shared_ptr<const std::string> bytes,
                const char* contentType, long rateKbps,
                std::optional<std::size_t> cutAt = std::nullopt)
{
    struct Pacing {
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        std::optional<std::size_t> firstOffset;
    };
    auto pacing = std::make_shared<Pacing>();
    res.set_content_provider(
        bytes->size(), contentType,
        [bytes, rateKbps, cutAt, pacing](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
            if (cutAt && offset >= *cutAt)
                return false;
            if (!pacing->firstOffset)
                pacing->firstOffset = offset;
            std::size_t count = std::min(length, kChunkBytes);
            if (cutAt)
                count = std::min(count, *cutAt - offset);
            if (rateKbps > 0) {
                const std::size_t sent = offset + count - *pacing->firstOffset;
                const double seconds = double(sent) / (double(rateKbps) * 1024.0);
                std::this_thread::sleep_until(pacing->started +
                                              std::chrono::duration<double>(seconds));
            }
            return sink.write(bytes->data() + offset, count);
        });
}

void Refuse(const httplib::Request& req, httplib::Response& res, int status, const char* why)
{
    // The library cuts any answer to the request's Range, a refusal too, and
    // answers 416 where the short text has no such bytes: a refusal goes out
    // whole, with its own status.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = status;
    res.set_content(why, "text/plain");
}

// The file a request below a page's clip name asks for; none when it asks for
// nothing the page serves.
std::optional<std::filesystem::path> ServedFile(const DemoPage& page, const std::string& rest,
                                                const std::filesystem::path& clips)
{
    const std::filesystem::path own = clips / page.clipName;
    switch (page.kind) {
    case PageKind::Clip:
    case PageKind::Expiring:
        return rest.empty() ? std::optional(own) : std::nullopt;
    case PageKind::InParts:
        return SafeRelativePath(rest) ? std::optional(own / rest) : std::nullopt;
    case PageKind::Playlist:
        if (rest == kMasterPlaylistName)
            return own / kMasterPlaylistFile;
        return SafeRelativePath(rest) ? std::optional(own / rest) : std::nullopt;
    case PageKind::DeadLink:
    case PageKind::NoClip:
        break;
    }
    return std::nullopt;
}

void ServeClipRequest(const httplib::Request& req, httplib::Response& res,
                      const ServeOptions& options, OneUseTokens& tokens)
{
    const DemoPage* page = FindServedPage(req.matches[1], req.matches[2]);
    const std::string rest = req.matches[3].matched ? req.matches[3].str().substr(1) : "";
    const std::optional<std::filesystem::path> file =
        page ? ServedFile(*page, rest, options.clips) : std::nullopt;
    std::optional<std::string> bytes;
    if (file && std::filesystem::is_regular_file(*file))
        bytes = ReadWholeFile(*file);
    if (!bytes)
        return Refuse(req, res, 404, "no such clip\n");

    std::optional<std::size_t> cutAt;
    if (page->kind == PageKind::Expiring) {
        const std::string token = req.get_param_value("token");
        if (tokens.use(token) != OneUseTokens::Use::First)
            return Refuse(req, res, 403, "this address has expired\n");
        // The first address handed out breaks off halfway, so that the demo
        // shows the program going on after it meets the expired address.
        if (token == "1")
            cutAt = bytes->size() / 2;
    }
    const bool master = page->kind == PageKind::Playlist && rest == kMasterPlaylistName;
    // The master goes out as plain text: only its content says it is a playlist.
    const char* type = master ? "text/plain" : ContentTypeOf(*file);
    ServeBytes(res, std::make_shared<const std::string>(std::move(*bytes)), type,
               options.rateKbps, cutAt);
}

}  // namespace

void AddRoutes(httplib::Server& server, const ServeOptions& options, const int& port,
               OneUseTokens& tokens)
{
    server.Get("/parse.php", [&port, &tokens](const httplib::Request& req, httplib::Response& res) {
        const DemoPage* page = FindPage(req.get_param_value("kw"));
        if (!page || page->kind == PageKind::NoClip)
            return res.set_content(NotFoundReply(), kGbkHtml);
        res.set_content(FoundReply(ClipAddress(*page, port, tokens), page->title), kGbkHtml);
    });

    server.Get(R"(/([^/]+)/([^/]+)(/.+)?)",
               [&options, &tokens](const httplib::Request& req, httplib::Response& res) {
                   ServeClipRequest(req, res, options, tokens);
               });

    server.Get("/gengxin.txt", [](const httplib::Request&, httplib::Response& res) {
        // Six fields, the last one the program's own version: no update notice.
        res.set_content(Gbk("演示*x*x*x*x*1"), kGbkText);
    });

    for (const char* page : {"/morvel.php", "/xz_sm.php"}) {
        server.Get(page, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(DemoSitePage(), kGbkHtml);
        });
    }

    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::printf("%d %s %s\n", res.status, req.method.c_str(), req.target.c_str());
        std::fflush(stdout);
    });
}

}  // namespace quenda::standin
