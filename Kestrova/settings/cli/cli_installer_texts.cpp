/*
 * Builds the sentences the user reads for each installer refusal and file error by joining fixed
 * pieces with the product's name.
 */
#include "Kestrova/settings/cli/cli_installer_texts.h"

#include "kestrova_base/log/sys_error.h"
#include "presets_model/product_identity.h"

namespace kestrova::app::cli_installer_texts {

namespace {

using presets::ProductIdentity;

// Where the administrator-managed copy lives on this system.
constexpr std::string_view kSystemCopyPlace = "/usr (the system package)";

// Joins the parts in order with no separator, so each piece carries its own spaces and
// punctuation.
std::string join(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view part : parts)
        out += part;
    return out;
}

} // namespace

std::string sourceMissingText(std::string_view path)
{
    return join({"The bundled CLI was not found at ", path, ". Install ", ProductIdentity::productName, " to ",
                 kSystemCopyPlace, " and run it from there."});
}

std::string occupiedByFileText(std::string_view path)
{
    // kMoveItAsideText starts with a space, so it follows the product name directly.
    return join({"A file already exists at ", path, ". ", ProductIdentity::productName, kMoveItAsideText});
}

std::string notOurSymlinkText(std::string_view destination)
{
    return join({"The symlink points to ", destination, ", which is not a ", ProductIdentity::productName,
                 " CLI \u2014 it was left untouched."});
}

std::string unsafeSystemSourceText()
{
    return join({"Install for all users requires an administrator-managed copy of ", ProductIdentity::productName,
                 " in ", kSystemCopyPlace, ". Use Install for this account instead."});
}

std::string fileErrorText(std::string_view path, int code)
{
    // base::errnoText supplies the system's wording for the errno.
    return join({path, ": ", base::errnoText(code)});
}

} // namespace kestrova::app::cli_installer_texts
