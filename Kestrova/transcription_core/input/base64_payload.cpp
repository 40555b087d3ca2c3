// A file read as base64 in pieces, refusing a file that changes size while it is read.
#include "Kestrova/transcription_core/input/base64_payload.h"

#include "kestrova_base/files/sys_file.h"
#include "presets_model/preference_value.h"

#include <fcntl.h>

#include <algorithm>

namespace kestrova::transcription {

std::expected<std::string, TranscriptionError> readBase64Payload(const std::filesystem::path& file,
                                                                 std::optional<std::int64_t> limit,
                                                                 TranscriptionError overLimit,
                                                                 TranscriptionError failure,
                                                                 const CancellationCheck& check)
{
    try {
        runCheck(check);
        // Prepared files live in the run's work folder, where nothing is followed.
        auto opened = base::openAt(AT_FDCWD, file.string(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (!opened)
            return std::unexpected(failure);
        auto status = base::fstatFd(opened->get());
        if (!status || !S_ISREG(status->st_mode) || status->st_size < 0)
            return std::unexpected(failure);
        const auto size = static_cast<std::uint64_t>(status->st_size);
        if (limit && status->st_size > *limit)
            return std::unexpected(overLimit);

        std::string encoded;
        encoded.reserve((size + 2) / 3 * 4);
        runCheck(check);
        // Bytes read and not yet encoded: the 0 to 2 left from the last piece, then the new piece.
        presets::PreferenceValue::Data pending;
        pending.reserve(kBase64PieceBytes + 2);
        std::uint64_t total = 0;
        for (;;) {
            // One byte beyond the measured size at most, which is how growth shows.
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBase64PieceBytes, size - total + 1));
            const std::size_t carried = pending.size();
            pending.resize(carried + wanted);
            auto got = base::readFd(opened->get(), pending.data() + carried, wanted);
            if (!got)
                return std::unexpected(failure);
            pending.resize(carried + *got);
            if (*got == 0)
                break;
            total += *got;
            if (total > size)
                return std::unexpected(limit ? overLimit : failure);
            const std::size_t whole = pending.size() / 3 * 3;
            const std::size_t leftover = pending.size() - whole;
            std::uint8_t kept[2] = {};
            std::copy(pending.begin() + static_cast<std::ptrdiff_t>(whole), pending.end(), kept);
            pending.resize(whole);
            encoded += presets::encodeBase64(pending);
            pending.assign(kept, kept + leftover);
            runCheck(check);
        }
        runCheck(check);
        if (total != size)
            return std::unexpected(failure);
        encoded += presets::encodeBase64(pending);
        return encoded;
    } catch (const TranscriptionError& stopped) {
        return std::unexpected(stopped);
    }
}

} // namespace kestrova::transcription
