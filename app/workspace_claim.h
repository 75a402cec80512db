#pragma once

#include <memory>

namespace quenda {

class MessageBoxes;
class WorkspaceLock;

// This copy's hold on its workspace (the working folder, where max.edb and
// manage.bat live), for the program's whole life.
class WorkspaceClaim {
public:
    // Taken before anything in the workspace is read or written. Where
    // another copy runs, `messages` (the real boxes when none is given) says
    // so and nothing in the folder is touched.
    explicit WorkspaceClaim(MessageBoxes* messages = nullptr);
    ~WorkspaceClaim();
    WorkspaceClaim(const WorkspaceClaim&) = delete;
    WorkspaceClaim& operator=(const WorkspaceClaim&) = delete;

    // False: another copy has the workspace and this one is to end.
    bool mayRun() const { return mayRun_; }

private:
    std::unique_ptr<WorkspaceLock> lock_;
    bool mayRun_ = true;
};

}  // namespace quenda
