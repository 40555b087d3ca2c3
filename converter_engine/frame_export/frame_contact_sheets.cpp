/*
 * Splits the kept stills into sheets of at most 36 tiles, names them, and writes them one at a
 * time through the injected renderer and the atomic writer. Each sheet shows the frames whose
 * manifest index falls in its page's range. A failure on any sheet unlinks the sheets this call
 * created and returns an empty, skipped run.
 */
#include "converter_engine/frame_export/frame_contact_sheets.h"

#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/number_text.h"

#include <fcntl.h>

namespace kestrova::engine {

namespace sys = kestrova::base;

std::vector<std::pair<std::int64_t, std::int64_t>> contactSheetPages(std::int64_t keptFrames)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> pages;
    if (keptFrames < 1)
        return pages;
    // Ceiling division: 36 frames give 1 sheet, 72 give 2, 73 give 3.
    const std::int64_t count = (keptFrames + kContactSheetMaximumTiles - 1) / kContactSheetMaximumTiles;
    for (std::int64_t i = 0; i < count; ++i)
        pages.emplace_back(i * keptFrames / count + 1, (i + 1) * keptFrames / count);
    return pages;
}

std::string contactSheetFileName(std::int64_t page, std::int64_t pageCount)
{
    if (pageCount == 1)
        return "contact-sheet.jpg";
    std::string number = base::formatInt(page);
    // Padded to two digits, so page 3 becomes 03; 100 and above keep every digit.
    if (number.size() < 2)
        number.insert(0, 2 - number.size(), '0');
    return "contact-sheet-" + number + ".jpg";
}

ContactSheetRun writeContactSheets(const std::vector<FrameManifest::Frame>& frames, int folderFd, bool ownerOnly,
                                   const ContactSheetRenderer& render)
{
    ContactSheetRun run;
    const auto pages = contactSheetPages(std::int64_t(frames.size()));
    sys::AtomicWriteOptions writeOptions;
    writeOptions.mode = ownerOnly ? 0600 : 0644;
    writeOptions.replaceExisting = false;
    // The folder by its descriptor: the writer opens it again through /proc.
    const std::filesystem::path folder = sys::procFdPath(folderFd);
    std::vector<std::string> created;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto [first, last] = pages[i];
        std::vector<FrameManifest::Frame> shown;
        for (const auto& frame : frames) {
            // Frames are matched by index, not by position, so a missing index only makes a sheet
            // smaller.
            if (frame.index >= first && frame.index <= last)
                shown.push_back(frame);
        }
        const std::string name = contactSheetFileName(std::int64_t(i) + 1, std::int64_t(pages.size()));
        const std::optional<std::string> bytes = render(shown);
        // Written whole under a name nothing had, or not at all.
        if (!bytes || !sys::writeFileAtomically(folder / name, *bytes, writeOptions)) {
            // NOTE: only files this run created are removed; a name that was taken is left alone.
            for (const std::string& file : created)
                (void)sys::unlinkAt(folderFd, file, 0);
            // Sheets listed in run so far are dropped too, so the caller sees none written.
            return ContactSheetRun{{}, true};
        }
        created.push_back(name);
        run.written.push_back({name, first, last});
    }
    return run;
}

} // namespace kestrova::engine
