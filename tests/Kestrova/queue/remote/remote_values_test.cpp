// The pure rules of saving to another computer: which names are listed, the smb:// addresses,
// the failure sentences and how GVfs's errors are reported.
#include "Kestrova/queue/remote/discovered_computer.h"
#include "Kestrova/queue/remote/gio_mount_status.h"
#include "Kestrova/queue/remote/remote_computer_error.h"
#include "Kestrova/queue/remote/smb_mount_url.h"

// GLib names a struct member `signals`, which Qt's headers define away; another file compiled
// in the same unit may have included them.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <gtest/gtest.h>

#include <errno.h>

namespace kestrova::app {
namespace {

// Each row pairs a candidate name with whether isSafeServiceName accepts it. The rows cover plain
// text, a typographic apostrophe, the DEL byte, empty input, tab and newline controls,
// bidirectional embedding, override and isolate characters, a neighbouring format character that
// is accepted, and bytes that are not valid UTF-8.
TEST(ServiceName, RefusesControlsAndDirectionOverrides)
{
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"Studio", true},
        {"Anna’s computer", true},
        {"with\x7f" "delete", true}, // U+007F passes
        {"", false},
        {"tab\there", false},
        {"line\nbreak", false},
        {"right\u202Eleft", false},
        {"embed\u202Ax", false},
        {"isolate\u2066x", false},
        {"isolate\u2069x", false},
        {"after\u206Ax", true},
        {std::string("bad\xff utf8"), false},
    };
    for (const Case& c : cases) {
        // The trace names the row in any failure, so one wrong name among the loop's rows can be
        // found at once.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeServiceName(c.name), c.safe);
    }
}

TEST(ListedComputers, OneEntryPerServiceSortedWithoutRegardToCase)
{
    const std::vector<ServiceSighting> sightings{
        {"gamma", "local", {2}},
        {"Beta", "local", {2, 3}}, // two interfaces: any interface
        {"alpha", "local", {}},
        {"beta", "local", {4}}, // differs only in case: its own entry
        {"Beta", "local", {5}}, // the same service again: dropped
        {"evil\u202E", "local", {2}},
        {"Beta", "other", {6}}, // another domain: another identity
    };
    // A single interface in a sighting is kept (gamma 2, beta 4, other-domain Beta 6), while no
    // interface or several becomes 0.
    const std::vector<DiscoveredComputer> expected{
        {"alpha", "local", 0}, {"Beta", "local", 0}, {"beta", "local", 4}, {"Beta", "other", 6}, {"gamma", "local", 2}};
    EXPECT_EQ(listedComputers(sightings), expected);
    // The id joins name and domain around a NUL byte, so the string is built with an explicit
    // length of 7; the interface index 3 does not appear in it.
    EXPECT_EQ(DiscoveredComputer({"a", "local", 3}).id(), std::string("a\0local", 7));
}

// Only names ending in the local domain pass, with an optional trailing dot that the URL drops and
// with letter case kept. Empty labels, underscores, non-ASCII bytes, other domains, a slash, an at
// sign and empty input give nullopt.
TEST(SmbMountURL, AcceptsOnlyPlainLocalHostNames)
{
    struct Case {
        const char* host;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"studio.local", "smb://studio.local/"},
        {"studio.local.", "smb://studio.local/"},
        {"Studio-2.LOCAL", "smb://Studio-2.LOCAL/"},
        {"a.local", "smb://a.local/"},
        {".local", std::nullopt},
        {"x..local", std::nullopt},
        {".x.local", std::nullopt},
        {"under_score.local", std::nullopt},
        {"caf\xc3\xa9.local", std::nullopt},
        {"studio.example.com", std::nullopt},
        {"studio.local/evil", std::nullopt},
        {"user@studio.local", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(smbMountURL(c.host), c.url);
    }
}

// The IPC$ and ADMIN$ shares, the empty name, a bare slash and a name with a tab are dropped, and
// the remaining names keep their order.
TEST(ShareNames, DropsAdministrativeAndUnusableShares)
{
    EXPECT_EQ(listedShareNames({"Media", "IPC$", "ADMIN$", "", "/", "bad\tname", "Public Files"}),
              (std::vector<std::string>{"Media", "Public Files"}));
    // The share name becomes one percent-encoded path segment with a trailing slash, so the space
    // in "Public Files" turns into %20.
    EXPECT_EQ(shareMountURL("smb://studio.local/", "Public Files"), "smb://studio.local/Public%20Files/");
    // Slashes become %2F, so "a/../b" stays a single segment instead of a relative path under the
    // server.
    EXPECT_EQ(shareMountURL("smb://studio.local/", "a/../b"), "smb://studio.local/a%2F..%2Fb/");
    // "?" and "#" are encoded so they are not read as a query or a fragment.
    EXPECT_EQ(shareMountURL("smb://studio.local/", "x?y#z"), "smb://studio.local/x%3Fy%23z/");
    // Names that listedShareNames would drop (empty, bare slash, a control character) yield no
    // URL.
    EXPECT_EQ(shareMountURL("smb://studio.local/", ""), std::nullopt);
    EXPECT_EQ(shareMountURL("smb://studio.local/", "/"), std::nullopt);
    EXPECT_EQ(shareMountURL("smb://studio.local/", "new\nline"), std::nullopt);
}

// Known statuses get advice (EACCES a sign-in sentence, EHOSTUNREACH a reachability sentence). Any
// other status, including 0 and negatives, gets the generic sentence with the number in
// parentheses, and OtherRemoteError gets it without a number.
TEST(RemoteComputerErrorMessage, OneSentencePerFailure)
{
    struct Case {
        AnyRemoteError error;
        const char* text;
    };
    const Case cases[] = {
        {RemoteComputerError::resolveFailed(),
         "Couldn’t find that computer on the network. Check it’s awake and SMB file sharing is on."},
        {RemoteComputerError::mountFailed(EACCES), "Sign-in was declined. Check the account and password."},
        {RemoteComputerError::mountFailed(EHOSTUNREACH),
         "That computer isn’t reachable. Check it’s awake and SMB file sharing is on."},
        {RemoteComputerError::mountFailed(0), "Couldn’t connect to that computer (error 0)."},
        {RemoteComputerError::mountFailed(-5), "Couldn’t connect to that computer (error -5)."},
        {RemoteComputerError::mountFailed(EIO), "Couldn’t connect to that computer (error 5)."},
        {OtherRemoteError{}, "Couldn’t connect to that computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(remoteComputerErrorMessage(c.error), c.text);
    }
    // Only a mount failure carrying ECANCELED counts as a cancel; a resolution failure never does.
    EXPECT_TRUE(RemoteComputerError::mountFailed(ECANCELED).isCancel());
    EXPECT_FALSE(RemoteComputerError::resolveFailed().isCancel());
}

// Each row gives a GIO error code, the refused flag and the errno expected from
// mountStatusForGioError.
TEST(GioMountStatus, MapsGVfsErrorsToStatuses)
{
    struct Case {
        int code;
        bool refused;
        int status;
    };
    const Case cases[] = {
        {G_IO_ERROR_CANCELLED, false, ECANCELED},
        {G_IO_ERROR_FAILED_HANDLED, false, ECANCELED},
        {G_IO_ERROR_FAILED_HANDLED, true, EACCES},
        {G_IO_ERROR_PERMISSION_DENIED, false, EACCES},
        {G_IO_ERROR_HOST_NOT_FOUND, false, EHOSTUNREACH},
        {G_IO_ERROR_HOST_UNREACHABLE, false, EHOSTUNREACH},
        {G_IO_ERROR_CONNECTION_REFUSED, false, EHOSTUNREACH},
        {G_IO_ERROR_TIMED_OUT, false, EHOSTUNREACH},
        {G_IO_ERROR_NOT_FOUND, false, EHOSTUNREACH},
        {G_IO_ERROR_NOT_SUPPORTED, false, EOPNOTSUPP},
        {G_IO_ERROR_FAILED, false, EIO},
        {-1, false, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(mountStatusForGioError(c.code, c.refused), c.status);
    }

    // GVfs's SMB backends give a generic failure naming the socket error.
    struct Worded {
        std::string_view message;
        int status;
    };
    // With the generic code the message decides: refused, timed out, no route and unreachable
    // network give EHOSTUNREACH, and any other wording or an empty message gives EIO.
    const Worded worded[] = {
        {"Failed to retrieve share list from server: Connection refused", EHOSTUNREACH},
        {"Failed to mount Windows share: Connection timed out", EHOSTUNREACH},
        {"Failed to retrieve share list from server: No route to host", EHOSTUNREACH},
        {"Failed to retrieve share list from server: Network is unreachable", EHOSTUNREACH},
        {"Failed to mount Windows share: Invalid argument", EIO},
        {"", EIO},
    };
    for (const Worded& w : worded) {
        SCOPED_TRACE(w.message);
        EXPECT_EQ(mountStatusForGioError(G_IO_ERROR_FAILED, false, w.message), w.status);
        // The refused flag outweighs the wording, so every message gives EACCES when it is set.
        EXPECT_EQ(mountStatusForGioError(G_IO_ERROR_FAILED, true, w.message), EACCES);
    }
    // A specific code is not overridden by its message: PERMISSION_DENIED stays EACCES even when
    // the text mentions a refused connection.
    EXPECT_EQ(mountStatusForGioError(G_IO_ERROR_PERMISSION_DENIED, false, "Connection refused"), EACCES);
}

} // namespace
} // namespace kestrova::app
