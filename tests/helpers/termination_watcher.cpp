// A program that asks to be told of the system's end requests the way the
// program does, for a test in another process to signal.
//
//   termination-watcher
//     prints "ready" once it watches, then reads lines:
//       ping   prints "pong" and how each end request is handled now:
//              "HUP=ignored INT=caught TERM=caught" and so on
//     an end request prints "end requested" and ends with code 0.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/termination_signals.h"

namespace {

const char* Handling(int signal)
{
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN)
        return "ignored";
    return current.sa_handler == SIG_DFL ? "default" : "caught";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto watcher = quenda::WatchTerminationSignals([] {
        std::printf("end requested\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&pending] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::exit(3);
            return;
        }
        pending.append(buffer, std::size_t(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            if (pending.compare(0, end, "ping") == 0) {
                std::printf("pong HUP=%s INT=%s TERM=%s\n", Handling(SIGHUP), Handling(SIGINT), Handling(SIGTERM));
                std::fflush(stdout);
            }
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
