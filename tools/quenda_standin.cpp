// quenda-standin: a loopback stand-in for the parsing service, the clip host
// and the vendor server, so that the program can be tried without any of them.
//
//   quenda-standin --clips DIR [--port N] [--port-file FILE] [--rate KBPS]
//   quenda-standin --list-pages     (the demo page addresses, in queue order)
//   quenda-standin --list-clips     (FILE<TAB>STRIP<TAB>LABEL for each clip to make)

#include "platform/text_codec.h"

#include <httplib.h>

#include <QString>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using quenda::EncodeGbk;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr char kHost[] = "127.0.0.1";
constexpr char kGbkHtml[] = "text/html; charset=gbk";
constexpr char kGbkText[] = "text/plain; charset=gbk";
constexpr std::size_t kChunkBytes = 32 * 1024;

enum class PageKind {
    Clip,      // resolves to a clip that is served
    DeadLink,  // resolves to a clip address that answers 404
    NoClip,    // the reply carries no clip at all
};

struct DemoPage {
    const char* address;
    PageKind kind;
    const char* siteDomain;
    const char* clipFile;
    const char* title;  // UTF-8 here, GBK on the wire
    int stripHeight;    // the strip the program will cut for this site
};

// Queue order: the dead link sits between working entries so that the queue
// visibly goes on after the skip.
const std::vector<DemoPage>& DemoPages()
{
    static const std::vector<DemoPage> pages = {
        {"http://demo.example/brtn-news-1.html", PageKind::Clip, "news.brtn.cn", "brtn-news-1.flv",
         "演示一 新闻片段 裁顶80像素", 80},
        {"http://demo.example/v1-travel-2.html", PageKind::Clip, "www.v1.cn", "v1-travel-2.flv",
         "演示二 旅行片段 裁顶100像素", 100},
        {"http://demo.example/dead-link-3.html", PageKind::DeadLink, "gone.demo.example",
         "dead-link-3.flv", "演示三 失效链接", 0},
        {"http://demo.example/zol-review-4.html", PageKind::Clip, "v.zol.com.cn", "zol-review-4.flv",
         "演示四 评测片段 裁顶80像素", 80},
        {"http://demo.example/no-clip-5.html", PageKind::NoClip, "", "", "", 0},
        {"http://demo.example/plain-clip-6.html", PageKind::Clip, "clips.demo.example",
         "plain-clip-6.flv", "演示六 普通片段 裁顶50像素", 50},
    };
    return pages;
}

std::string Gbk(const char* utf8)
{
    return EncodeGbk(QString::fromUtf8(utf8)).toStdString();
}

const DemoPage* FindPage(const std::string& address)
{
    for (const DemoPage& page : DemoPages()) {
        if (address == page.address)
            return &page;
    }
    return nullptr;
}

const DemoPage* FindClip(const std::string& siteDomain, const std::string& clipFile)
{
    for (const DemoPage& page : DemoPages()) {
        if (page.kind == PageKind::Clip && siteDomain == page.siteDomain && clipFile == page.clipFile)
            return &page;
    }
    return nullptr;
}

// The reply form the program reads: "var clipurl =", one space, the quoted
// address; "document.title = ", the quoted title.
std::string ParseReply(const DemoPage& page, int port)
{
    const std::string clipAddress = "http://127.0.0.1:" + std::to_string(port) + "/" +
                                    page.siteDomain + "/" + page.clipFile;
    return Gbk("<html><head><meta charset=\"gbk\"><title>解析结果</title></head><body>\n"
               "<script type=\"text/javascript\">\n") +
           "var clipurl = \"" + clipAddress + "\";\n" +
           "document.title = \"" + Gbk(page.title) + "\";\n" +
           Gbk("</script>\n<p>演示解析服务：已找到视频。</p>\n</body></html>\n");
}

std::string NotFoundReply()
{
    return Gbk("<html><head><meta charset=\"gbk\"><title>解析结果</title></head><body>\n"
               "<p>演示解析服务：没有找到这个页面的视频。</p>\n</body></html>\n");
}

std::string DemoSitePage()
{
    return Gbk("<html><head><meta charset=\"gbk\"><title>演示</title></head><body>\n"
               "<p>这是演示用的本地替身服务器，没有真正的网站。</p>\n</body></html>\n");
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends the clip in chunks; with a rate, each chunk waits until the average
// since the start of the answer is back under it.
void ServeClip(httplib::Response& res, std::shared_ptr<const std::string> bytes, long rateKbps)
{
    const auto started = std::chrono::steady_clock::now();
    res.set_content_provider(
        bytes->size(), "video/x-flv",
        [bytes, rateKbps, started](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t count = std::min(length, kChunkBytes);
            if (rateKbps > 0) {
                const double seconds = double(offset + count) / (double(rateKbps) * 1024.0);
                std::this_thread::sleep_until(started + std::chrono::duration<double>(seconds));
            }
            return sink.write(bytes->data() + offset, count);
        });
}

struct Options {
    std::filesystem::path clips;
    int port = 0;
    std::string portFile;
    long rateKbps = 0;
};

int Usage()
{
    std::fputs("usage: quenda-standin --clips DIR [--port N] [--port-file FILE] [--rate KBPS]\n"
               "       quenda-standin --list-pages\n"
               "       quenda-standin --list-clips\n",
               stderr);
    return kExitUsage;
}

// The whole text must be the number.
template <typename Number>
bool ParseNumber(std::string_view text, Number& number)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end;
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    bool haveClips = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string_view value = argv[i + 1];
        bool ok = true;
        if (name == "--clips") {
            options.clips = std::filesystem::path(value);
            haveClips = true;
        } else if (name == "--port") {
            ok = ParseNumber(value, options.port);
        } else if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--rate") {
            ok = ParseNumber(value, options.rateKbps);
        } else {
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    if (argc % 2 == 0 || !haveClips || options.port < 0 || options.port > 65535 ||
        options.rateKbps < 0)
        return std::nullopt;
    return options;
}

void ListPages()
{
    for (const DemoPage& page : DemoPages())
        std::printf("%s\n", page.address);
}

void ListClips()
{
    for (const DemoPage& page : DemoPages()) {
        if (page.kind == PageKind::Clip)
            std::printf("%s\t%d\t%s\n", page.clipFile, page.stripHeight, page.title);
    }
}

// Written under a temporary name first, so a reader never sees half a number.
bool WritePortFile(const std::string& file, int port)
{
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!(out << port << '\n'))
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return !error;
}

void Routes(httplib::Server& server, const Options& options, const int& port)
{
    server.Get("/parse.php", [&port](const httplib::Request& req, httplib::Response& res) {
        const DemoPage* page = FindPage(req.get_param_value("kw"));
        const bool found = page && page->kind != PageKind::NoClip;
        res.set_content(found ? ParseReply(*page, port) : NotFoundReply(), kGbkHtml);
    });

    server.Get(R"(/([^/]+)/([^/]+\.flv))", [&options](const httplib::Request& req,
                                                      httplib::Response& res) {
        const DemoPage* page = FindClip(req.matches[1], req.matches[2]);
        std::optional<std::string> bytes;
        if (page)
            bytes = ReadWholeFile(options.clips / page->clipFile);
        if (!bytes) {
            res.status = 404;
            res.set_content("no such clip\n", "text/plain");
            return;
        }
        ServeClip(res, std::make_shared<const std::string>(std::move(*bytes)), options.rateKbps);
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

// Waits on a thread of its own for the end signals, which every other thread
// has blocked, and ends the server from there.
std::thread StopOnSignal(httplib::Server& server, const sigset_t& endSignals)
{
    return std::thread([&server, endSignals] {
        int received = 0;
        sigwait(&endSignals, &received);
        if (received == SIGUSR1)
            return;
        std::printf("quenda-standin: stopping\n");
        std::fflush(stdout);
        // A signal right at start-up may come before the server listens.
        for (int i = 0; i < 100 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--list-pages") {
        ListPages();
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--list-clips") {
        ListClips();
        return 0;
    }
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options)
        return Usage();

    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGUSR1);  // our own wake-up when listening fails
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    httplib::Server server;
    // Without the library's SO_REUSEPORT a second stand-in cannot quietly
    // share a port that is already taken.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    int port = 0;
    Routes(server, *options, port);
    port = options->port == 0 ? server.bind_to_any_port(kHost) : options->port;
    if (port <= 0 || (options->port != 0 && !server.bind_to_port(kHost, port))) {
        std::fprintf(stderr, "quenda-standin: cannot listen on %s:%d\n", kHost, options->port);
        return kExitFailure;
    }
    if (!options->portFile.empty() && !WritePortFile(options->portFile, port)) {
        std::fprintf(stderr, "quenda-standin: cannot write %s\n", options->portFile.c_str());
        return kExitFailure;
    }
    std::printf("quenda-standin: listening on %s:%d, clips from %s\n", kHost, port,
                options->clips.c_str());
    std::fflush(stdout);

    std::thread stopper = StopOnSignal(server, endSignals);
    const bool listened = server.listen_after_bind();
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    return listened ? 0 : kExitFailure;
}
