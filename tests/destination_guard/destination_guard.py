#!/usr/bin/python3
"""Fails when job code reaches a destination folder by its path after the job opened it.

Others may write in a destination (a team's folder) and rename anything there, the folder itself
included, between two calls. A job therefore opens its destination once, at its start
(base::DestinationFolder), and from then on makes, links, renames, sweeps and removes there only
through that descriptor and the descriptors of what it made. This reads every .cpp under the given
source folders and reports:

- a call that makes, links, renames or removes something, or tells whether a name is taken, given
  AT_FDCWD as its folder (mkdirAt, unlinkAt, renameAt, renameNoReplaceAt, removeTreeAt, linkFdAt,
  nameTakenAt, utimensAt), an openAt(AT_FDCWD, …) that creates or writes, and the standard
  library's own ways to do so (std::filesystem's rename, remove, create_directory, copy_file, …);
- a destination's path (a name ending in "destination" or "Destination" that is not the opened
  folder) handed to a call that opens, makes, sweeps or publishes in a folder.

allowed_paths.txt names the few such calls that work elsewhere (the private work root, a folder
reached through a held descriptor's path) or that are themselves the start, as
`path<TAB>text of the call<TAB>why`; an entry that matches nothing fails too, so the list stays true.

Usage: destination_guard.py ALLOW_LIST ROOT SOURCE_FOLDER_OR_FILE…
"""
import pathlib
import re
import sys

MUTATING = r"mkdirAt|unlinkAt|renameAt|renameNoReplaceAt|removeTreeAt|linkFdAt|nameTakenAt|utimensAt"
MUTATING_CALL = re.compile(r"\b(?:" + MUTATING + r")\s*\(")
OPEN_CALL = re.compile(r"\bopenAt\s*\(\s*AT_FDCWD\b")
WRITING_FLAGS = re.compile(r"\bO_(?:CREAT|TMPFILE|WRONLY|RDWR|TRUNC)\b")
STD_FS = re.compile(
    r"\b(?:fs|std::filesystem)::(?:rename|remove|remove_all|create_directory|create_directories|copy_file|copy"
    r"|create_symlink|create_directory_symlink|create_hard_link|resize_file|permissions)\s*\(")
POSIX = re.compile(r"(?<![\w.>])::(?:rename|renameat2?|unlink|unlinkat|mkdir|mkdirat|rmdir|link|linkat|symlink)\s*\(")
# Calls that open, make, sweep or publish in the folder they are given.
REACHING = re.compile(
    r"\b(?:openAt|statAt|openPublication|makePublicationNamespace|publishOutput|removeStale\w+|HeldFolder::make"
    r"|claimFolderOwnership|copyIntoStaging|checkShareCanPublish|writeFileAtomically|realPath|listDirectory"
    r"|makeWorkDirectory|createPrivateDirectory)\s*\(")
# A destination's path: the opened folder's own members are the door, not the path.
DESTINATION_PATH = re.compile(
    r"\b(?:\w+\.|\w+->)?\w*[dD]estination\b(?!Folder\b)(?!\s*(?:\.|->)\s*(?:fd|reach|shownPath|nameTaken|stillAtItsPath"
    r"|opened|makeFolder|duplicate|removeOwnFile|isOpen)\s*\()")

DECLARATION = re.compile(r"\bconst\s+[\w:]+(?:<[^<>]*>)?\s*[&*]\s*\w+")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def call_text(text, open_at):
    """The call from its name to its closing parenthesis (or the line's end)."""
    depth = 0
    for i in range(open_at, len(text)):
        c = text[i]
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[open_at:i + 1]
    return text[open_at:text.find("\n", open_at)]


def findings(path, text):
    code = strip_comments(text)
    found = []

    def add(match, reason):
        line = code.count("\n", 0, match.start()) + 1
        start = match.start()
        paren = code.find("(", start)
        call = " ".join(code[start:paren].split()) + " ".join(call_text(code, paren).split())
        found.append((line, call, reason))

    for m in MUTATING_CALL.finditer(code):
        call = call_text(code, code.find("(", m.start()))
        if re.match(r"\(\s*AT_FDCWD\b", call) or (m.group(0).startswith("linkFdAt") and "AT_FDCWD" in call):
            add(m, "by path")
    for m in OPEN_CALL.finditer(code):
        if WRITING_FLAGS.search(call_text(code, code.find("(", m.start()))):
            add(m, "by path")
    for regex in (STD_FS, POSIX):
        for m in regex.finditer(code):
            add(m, "by path")
    for m in REACHING.finditer(code):
        call = call_text(code, code.find("(", m.start()))
        arguments = call[1:-1]
        # A declaration or definition names parameters, not what a call hands on.
        if DECLARATION.search(arguments):
            continue
        if DESTINATION_PATH.search(arguments):
            add(m, "destination's path")
    return sorted(found)


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    allow_file, root = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    allowed = []
    for row in allow_file.read_text(encoding="utf-8").splitlines():
        if not row.strip() or row.startswith("#"):
            continue
        parts = row.split("\t")
        if len(parts) != 3 or not parts[2].strip():
            print(f"{allow_file.name}: every entry needs a path, a call and a reason: {row!r}")
            return 1
        allowed.append([parts[0], parts[1], False])
    failures = 0
    for folder in argv[3:]:
        start = root / folder
        for path in [start] if start.is_file() else sorted(start.rglob("*.cpp")):
            relative = path.relative_to(root).as_posix()
            for line, call, reason in findings(relative, path.read_text(encoding="utf-8")):
                entry = next((a for a in allowed if a[0] == relative and a[1] in call), None)
                if entry:
                    entry[2] = True
                    continue
                print(f"{relative}:{line}: {reason}: {call}")
                failures += 1
    for path, call, used in allowed:
        if not used:
            print(f"{allow_file.name}: nothing at {path} matches {call!r}")
            failures += 1
    if failures:
        print(f"{failures} place(s) reach a folder by its path")
        return 1
    print("every destination is reached through the folder the job opened")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
