#pragma once

#include <functional>
#include <memory>

namespace quenda {

// While it lives, the system's requests to end the program (a service
// manager, the session ending, an interrupt key, `kill`) reach `onRequest` in
// the event loop, also in a wait that runs the events itself, instead of
// ending the program on the spot. A signal the program inherited as ignored
// (a hang-up under nohup) stays ignored. One watcher at a time; the former
// handling comes back when it goes.
class TerminationSignals {
public:
    virtual ~TerminationSignals() = default;
};

std::unique_ptr<TerminationSignals> WatchTerminationSignals(std::function<void()> onRequest);

}  // namespace quenda
