// quenda-standin: a loopback stand-in for the parsing service, the clip hosts
// and the vendor server, so that the program can be tried without any of them.
//
//   quenda-standin --clips DIR [--port N] [--port-file FILE] [--rate KBPS]
//   quenda-standin --list-pages     (the demo page addresses, in queue order)
//   quenda-standin --list-clips     (NAME<TAB>STRIP<TAB>TITLE<TAB>KIND for each clip to make,
//                                    KIND flv, short-flv, parts or hls: see
//                                    scripts/make-demo-clips.sh)
//
// Besides plain clips it serves a clip in three parts (the reply's address is
// the parts' addresses joined by "|"), an HLS master playlist whose address
// does not end in .m3u8, with AES-128 segments and their keys, and an address
// that is good for one request only (?token=N, a fresh one in every reply;
// the first one handed out breaks off halfway, so that the program meets the
// expired address when it goes on). --rate limits every answer the clip
// hosts give.

#include "standin/demo_pages.h"
#include "standin/one_use_tokens.h"
#include "standin/standin_routes.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace quenda::standin;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr char kHost[] = "127.0.0.1";

struct Options {
    ServeOptions serve;
    int port = 0;
    std::string portFile;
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
            options.serve.clips = std::filesystem::path(value);
            haveClips = true;
        } else if (name == "--port") {
            ok = ParseNumber(value, options.port);
        } else if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--rate") {
            ok = ParseNumber(value, options.serve.rateKbps);
        } else {
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    if (argc % 2 == 0 || !haveClips || options.port < 0 || options.port > 65535 ||
        options.serve.rateKbps < 0)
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
        if (const std::string line = ClipListLine(page); !line.empty())
            std::printf("%s\n", line.c_str());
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
    OneUseTokens tokens;
    AddRoutes(server, options->serve, port, tokens);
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
                options->serve.clips.c_str());
    std::fflush(stdout);

    std::thread stopper = StopOnSignal(server, endSignals);
    const bool listened = server.listen_after_bind();
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    return listened ? 0 : kExitFailure;
}
