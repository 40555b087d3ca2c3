// Files handed to the application from outside (command line, file manager, second launch).
#pragma once

#include <filesystem>
#include <vector>

namespace kestrova::app {

// GUI thread. The queue's intake of an external batch takes them once it is wired in.
class OpenedFilesIntake {
public:
    virtual ~OpenedFilesIntake() = default;
    // True when the batch was taken.
    virtual bool openFiles(const std::vector<std::filesystem::path>& files) = 0;
};

// Until the queue is part of the application: keeps the files so the window can say they
// arrived, and converts nothing.
class HeldOpenedFiles final : public OpenedFilesIntake {
public:
    bool openFiles(const std::vector<std::filesystem::path>& files) override;
    const std::vector<std::filesystem::path>& files() const { return m_files; }

private:
    std::vector<std::filesystem::path> m_files;
};

} // namespace kestrova::app
