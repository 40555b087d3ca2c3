// The words of saving to another computer: the sheet, the sign-in and the failures. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kRemoteSheetTitle = "Save to another computer";
inline constexpr std::string_view kRemoteSheetHint =
    "Pick a computer with SMB file sharing turned on. You’ll sign in when asked; the converted files are saved "
    "to its shared folder.";
inline constexpr std::string_view kRemoteSheetShareRule =
    "A shared folder that can’t save a file without risking one already there is refused when a conversion "
    "starts.";
// The busy bar while the list is still being filled, as screen readers name it.
inline constexpr std::string_view kSearchingForComputersName = "Searching for computers";
inline constexpr std::string_view kNoComputersFoundText = "No computers found yet. Make sure SMB file sharing is on.";
inline constexpr std::string_view kConnectingText = "Connecting…";
inline constexpr std::string_view kRemoteCancelTitle = "Cancel";
inline constexpr std::string_view kBrowseFailedText = "Couldn’t search the local network.";

inline constexpr std::string_view kResolveFailedText =
    "Couldn’t find that computer on the network. Check it’s awake and SMB file sharing is on.";
inline constexpr std::string_view kSignInDeclinedText = "Sign-in was declined. Check the account and password.";
inline constexpr std::string_view kUnreachableText =
    "That computer isn’t reachable. Check it’s awake and SMB file sharing is on.";
inline constexpr std::string_view kCouldNotConnectText = "Couldn’t connect to that computer.";

inline constexpr std::string_view kSignInUserLabel = "User name:";
inline constexpr std::string_view kSignInDomainLabel = "Domain:";
inline constexpr std::string_view kSignInPasswordLabel = "Password:";
inline constexpr std::string_view kSignInDefaultDomain = "WORKGROUP";
inline constexpr std::string_view kRememberInKeyringTitle = "Remember in keyring";
inline constexpr std::string_view kSignInButtonTitle = "Sign In";
inline constexpr std::string_view kChooseShareText = "Choose a shared folder:";
inline constexpr std::string_view kUseShareButtonTitle = "Use Folder";

// "Couldn’t connect to that computer (error N)."
std::string couldNotConnectText(int status);
// "Sign in to <server>" with the server's own words kept as they are.
std::string signInTitleText(std::string_view server);

} // namespace kestrova::app
