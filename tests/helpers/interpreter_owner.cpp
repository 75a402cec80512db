// A second running copy of the program, as far as converter interpreters go:
// it starts one script through the real facility, then takes orders from
// standard input so that a test in another process can watch the two side by
// side.
//
//   interpreter-owner REGISTRY SCRIPT
//     prints the interpreter's id, then reads lines:
//       end    ends this copy's interpreters and leftovers; prints "ended"
//       quit   leaves without ending anything
#include <QCoreApplication>
#include <QString>

#include <iostream>
#include <string>

#include "platform/linux/linux_interpreter_processes.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: interpreter-owner REGISTRY SCRIPT\n";
        return 2;
    }
    // The facility watches its interpreters with the event dispatcher, which
    // the application sets up; its exit reports are never needed here.
    QCoreApplication app(argc, argv);
    quenda::LinuxInterpreterProcesses interpreters(QString::fromLocal8Bit(argv[1]));
    std::cout << interpreters.runHidden(QString::fromLocal8Bit(argv[2]), {}) << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "end") {
            quenda::TerminateAll(interpreters);
            std::cout << "ended" << std::endl;
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
