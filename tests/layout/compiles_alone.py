#!/usr/bin/python3
"""Compiles every product .cpp on its own, as a build without unity batches would.

In a unity build a file that lacks an include still compiles when a batch-mate ahead of it
includes the header; a new file sorting in front of it then breaks a file the change never
touched. This check reads the build's compile database: a target's batch entries
(CMakeFiles/<target>.dir/Unity/unity_*.cxx) carry the flags of its sources (with the autogen
folders of an AUTOMOC target), and the link graph (cmake/KestrovaLayout.cmake) names the
target of each product source. Each .cpp that only builds inside a batch is run through
`<compiler> <flags> -fsyntax-only`; a source with a compile entry of its own is already
compiled alone by the build. Run it after the build, so the generated headers exist.

With --stamp, a file that passed is skipped while nothing it read changed: its own text, every
header the compiler opened for it, the compiler and its flags (a changed header can break a file
whose text did not change). A header newly placed ahead of another on the include path goes
unseen, as it does for the build itself; without a stamp every file is checked.

With --trust-batch-heads, the first file of each batch is left to the build: nothing stands ahead
of it in its batch, so the build compiled it alone with the same flags (unless a precompiled
header is put in front). Only for a tree that was built after its last change, as ctest's is.

Usage: compiles_alone.py COMPILE_COMMANDS LINK_GRAPH SOURCE_ROOT [--jobs N] [--nice N] [--stamp FILE]
                         [--trust-batch-heads]
A database whose "directory" is relative is read relative to the database's own folder.
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

UNITY = re.compile(r"/CMakeFiles/([^/]+)\.dir/Unity/unity_[^/]*\.cxx$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def command_of(entry, database):
    directory = pathlib.Path(database).parent / entry["directory"]
    if "arguments" in entry:
        arguments = list(entry["arguments"])
    else:
        arguments = shlex.split(entry["command"])
    return directory.resolve(), arguments


def flags_without_source(arguments):
    """The compiler and its flags, without the output, the input and a precompiled header."""
    kept, skip = [], False
    for index, argument in enumerate(arguments):
        if skip:
            skip = False
            continue
        following = arguments[index + 1] if index + 1 < len(arguments) else ""
        if argument in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
        elif argument == "-include" and following.endswith(("cmake_pch.hxx", "cmake_pch.hxx.cxx")):
            skip = True
        elif argument in ("-Winvalid-pch", "-MD", "-MMD"):
            pass
        else:
            kept.append(argument)
    return kept


def batch_head(batch, arguments):
    """The file a batch compiles first when nothing (no precompiled header, no code) stands
    ahead of it, else None."""
    if any(argument.startswith(("-include", "-imacros")) for argument in arguments):
        return None
    try:
        text = batch.read_text()
    except OSError:
        return None
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    for line in text.splitlines():
        if not line.strip() or line.strip().startswith("//"):
            continue
        match = INCLUDE.match(line)
        return (batch.parent / match[1]).resolve() if match else None
    return None


def read_database(path, root, trust_batch_heads=False):
    """Target -> (directory, flags) from its batches; the set of sources compiled alone; the
    (source, target) pairs whose batch compiles the source first (with trust_batch_heads)."""
    targets, alone, heads = {}, set(), set()
    for entry in json.loads(pathlib.Path(path).read_text()):
        directory, arguments = command_of(entry, path)
        file = (directory / entry["file"]).resolve()
        match = UNITY.search(file.as_posix())
        if match:
            targets.setdefault(match[1], (directory, flags_without_source(arguments)))
            head = batch_head(file, arguments) if trust_batch_heads else None
            if head is not None and head.is_relative_to(root):
                heads.add((head.relative_to(root).as_posix(), match[1]))
        elif file.is_relative_to(root):
            alone.add(file.relative_to(root).as_posix())
    return targets, alone, heads


def read_sources(graph):
    """Product .cpp -> the targets that compile it."""
    sources = {}
    for line in pathlib.Path(graph).read_text().splitlines():
        kind, name, value = line.split(" ", 2)
        if kind == "source" and value.endswith(".cpp"):
            sources.setdefault(value, []).append(name)
    return sources


def first_error(output, root):
    for line in output.splitlines():
        if ": error: " in line or ": fatal error: " in line:
            return line.replace(root.as_posix() + "/", "")
    lines = output.strip().splitlines()
    return lines[0] if lines else "(no message)"


class Stamp:
    """What each file read when it last compiled alone: the file is checked again only when one
    of those files (the compiler included) changed size or time, or its flags changed, as the
    build decides what to compile again. A file that failed is always checked again."""

    def __init__(self, path):
        self.path = pathlib.Path(path) if path else None
        self.passed = {}
        if self.path and self.path.exists():
            try:
                self.passed = json.loads(self.path.read_text())
            except ValueError:
                self.passed = {}

    @staticmethod
    def key(source, directory, flags):
        return json.dumps([source, directory.as_posix(), flags])

    @staticmethod
    def state(paths):
        state = {}
        for path in paths:
            try:
                status = os.stat(path)
                state[path] = [status.st_mtime_ns, status.st_size]
            except OSError:
                state[path] = None
        return state

    def unchanged(self, key):
        read = self.passed.get(key)
        return self.path is not None and read is not None and self.state(read) == read

    def record(self, key, paths):
        self.passed[key] = self.state(paths)

    def forget(self, key):
        self.passed.pop(key, None)

    def save(self):
        if self.path:
            partial = self.path.with_name(self.path.name + ".partial")
            partial.write_text(json.dumps(self.passed))
            os.replace(partial, self.path)


def read_depfile(text, directory):
    """The files a make-style dependency file names, absolute."""
    words = re.split(r"(?<!\\)\s+", text.replace("\\\n", " ").strip())
    paths = [word.replace("\\ ", " ") for word in words[1:] if word]
    return [(directory / path).resolve().as_posix() for path in paths]


def check(source, target, directory, flags, root, niceness, stamp):
    key = Stamp.key(source, directory, flags)
    if stamp.unchanged(key):
        return None, True
    with tempfile.TemporaryDirectory() as scratch:
        depfile = pathlib.Path(scratch) / "deps"
        command = ["nice", "-n", str(niceness)] + flags + [
            "-fsyntax-only", "-MD", "-MF", depfile.as_posix(), (root / source).as_posix()]
        # The compiler's messages in English, whatever the test locale.
        environment = dict(os.environ, LC_ALL="C")
        result = subprocess.run(command, cwd=directory, env=environment, capture_output=True, text=True)
        if result.returncode == 0:
            compiler = shutil.which(flags[0]) or flags[0]
            stamp.record(key, read_depfile(depfile.read_text(), directory) + [os.path.realpath(compiler)])
            return None, False
    stamp.forget(key)
    return f"{source}: compiles only beside its batch-mates ({target})\n  {first_error(result.stderr, root)}", False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("compile_commands")
    parser.add_argument("link_graph")
    parser.add_argument("source_root")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--nice", type=int, default=0, help="niceness of the compilers")
    parser.add_argument("--stamp", help="file that remembers what passed, to skip it while unchanged")
    parser.add_argument("--trust-batch-heads", action="store_true",
                        help="leave the first file of each batch to the build, which compiled it alone")
    args = parser.parse_args()
    root = pathlib.Path(args.source_root).resolve()
    targets, alone, heads = read_database(args.compile_commands, root, args.trust_batch_heads)
    problems, work = [], []
    for source, names in sorted(read_sources(args.link_graph).items()):
        if source in alone:
            continue
        # A source of several targets is checked once per set of flags.
        seen = set()
        for name in names:
            if (source, name) in heads:
                continue
            if name not in targets:
                problems.append(f"{source}: no compile command for {name} in {args.compile_commands}")
                continue
            directory, flags = targets[name]
            if (directory, tuple(flags)) not in seen:
                seen.add((directory, tuple(flags)))
                work.append((source, name, directory, flags))
    stamp = Stamp(args.stamp)
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        results = list(pool.map(lambda item: check(*item, root, args.nice, stamp), work))
    stamp.save()
    problems += [problem for problem, _ in results if problem]
    for problem in problems:
        print(problem)
    unchanged = sum(1 for _, skipped in results if skipped)
    summary = f"{len(problems)} problem(s), {len(work) - unchanged} file(s) compiled alone"
    if args.stamp:
        summary += f", {unchanged} unchanged since they last passed"
    print(summary)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
