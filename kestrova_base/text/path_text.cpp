/*
 * Shortens paths for user-facing sentences by keeping a head and a tail around an ellipsis,
 * cutting only at UTF-8 character boundaries. The string and filesystem overloads forward to the
 * string_view one, and diskFullText builds its sentence on that result with the default limit.
 */
#include "kestrova_base/text/path_text.h"

#include "kestrova_base/text/base_texts.h"

namespace kestrova::base {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string pathText(std::string_view path, std::size_t limit)
{
    if (path.size() <= limit)
        return std::string(path);
    // Room is the byte budget left after the ellipsis. When the limit is no larger than the
    // ellipsis, room is 0 and only the ellipsis is returned.
    const std::size_t room = limit > kEllipsis.size() ? limit - kEllipsis.size() : 0;
    // For example, room 9 gives a head of 3 bytes and a tail of the last 6 bytes.
    std::size_t head = room / 3;
    // Backing off continuation bytes moves the cut to a lead byte, so the head can come out
    // shorter than a third.
    while (head > 0 && isContinuationByte(path[head]))
        --head;
    std::size_t tail = path.size() - (room - room / 3);
    // Moving forward past continuation bytes starts the tail on a lead byte, so the result can end
    // up below the limit.
    while (tail < path.size() && isContinuationByte(path[tail]))
        ++tail;
    return std::string(path.substr(0, head)) + std::string(kEllipsis) + std::string(path.substr(tail));
}

std::string pathText(const std::string& path, std::size_t limit)
{
    return pathText(std::string_view(path), limit);
}

std::string pathText(const std::filesystem::path& path, std::size_t limit)
{
    return pathText(std::string_view(path.native()), limit);
}

std::string diskFullText(const std::filesystem::path& folder)
{
    return std::string(kDiskFullText) + pathText(folder) + ".";
}

} // namespace kestrova::base
