// What the tool prints about files: one line each, whatever a name or a tool's words hold.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::cli {

// A file name or path as printed. Unchanged when it holds only printable text; otherwise quoted
// as the shell's $'…' with control characters (C0, DEL, C1) and bytes that are not UTF-8
// escaped, so it stays on its line, cannot drive the terminal and can be pasted into a shell.
std::string printableName(std::string_view name);

// A text on one line: its lines joined with "; ", blank ones dropped, and control characters and
// bytes that are not UTF-8 escaped.
std::string oneLine(std::string_view text);

// A failure's text as printed: its first paragraph on one line. The engine puts the sentence
// first and the tool's own lines after a blank line; the sentence is what the user acts on.
std::string failureLine(std::string_view text);

} // namespace kestrova::cli
