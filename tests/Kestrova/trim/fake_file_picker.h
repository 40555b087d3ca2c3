// A file picker that records what was asked and answers when the test says so.
#pragma once

#include "Kestrova/trim/file_picker.h"

#include <vector>

namespace kestrova::app::fakes {

class FakeFilePicker final : public FilePicker {
public:
    void chooseFile(const FilePickerRequest& request, Done done) override
    {
        requests.push_back(request);
        saving.push_back(false);
        pending = std::move(done);
    }
    void chooseSaveFile(const FilePickerRequest& request, Done done) override
    {
        requests.push_back(request);
        saving.push_back(true);
        pending = std::move(done);
    }
    // Answers the last panel; none is Cancel.
    void answer(std::optional<std::filesystem::path> file)
    {
        Done done = std::move(pending);
        pending = nullptr;
        if (done)
            done(std::move(file));
    }
    std::vector<FilePickerRequest> requests;
    std::vector<bool> saving;
    Done pending;
};

} // namespace kestrova::app::fakes
