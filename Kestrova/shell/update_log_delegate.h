// The updater's delegate: it answers four callbacks with one "updates" log line each and
// changes nothing else.
#pragma once

#include "Kestrova/shell/update_backend.h"

namespace kestrova::app {

// GUI thread only, like the callbacks it answers.
class UpdaterLogDelegate final : public UpdaterDelegate {
public:
    void didFindValidUpdate(const UpdateItem& item) override;
    void willDownloadUpdate(const std::optional<QUrl>& downloadUrl) override;
    void didNotFindUpdate() override;
    void didAbortWithError(const UpdateError& error) override;
};

} // namespace kestrova::app
