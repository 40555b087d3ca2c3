// The smb:// addresses handed to GVfs: a server from the host name the network gave, then one
// of its shares. Outside text never shapes them beyond its own slot. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// "smb://" + host + "/", a final dot dropped; nullopt unless the host is a ".local" name of
// letters, digits, "-" and ".", longer than ".local", not starting with "." and without "..".
std::optional<std::string> smbMountURL(std::string_view host);

// A share a user may pick: not empty, not "/", no control characters, valid UTF-8.
bool isUsableShareName(std::string_view share);

// The server's shares as the user sees them: administrative ones (ending "$") and unusable
// names dropped, the rest in their order.
std::vector<std::string> listedShareNames(const std::vector<std::string>& shares);

// The server URL from smbMountURL + the share, percent-encoded; nullopt for an unusable share.
std::optional<std::string> shareMountURL(std::string_view serverURL, std::string_view share);

} // namespace kestrova::app
