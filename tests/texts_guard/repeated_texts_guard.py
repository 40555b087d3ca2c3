#!/usr/bin/python3
"""Fails when one sentence is spelled in two places among the texts files.

A sentence (a text of four words or more) lives in one *_texts.h or *_texts.cpp; a second area
that shows it refers to that constant instead of spelling it again, so the two cannot drift
apart. This reads every texts file under the given folders, joins adjacent literals, reads their
escapes (so "\\u2026" and "…" are the same text), and reports each sentence spelled more than
once with every place it stands. Comments and #include lines are not texts.

Usage: repeated_texts_guard.py FOLDER…
"""
import collections
import pathlib
import re
import sys

sys.dont_write_bytecode = True  # no cache beside the sources
from inline_texts_guard import LITERAL, report  # noqa: E402

RUN = re.compile(r"(?:(?:u8)?\"(?:[^\"\\\n]|\\.)*\"\s*)+")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/|^\s*#\s*include[^\n]*", re.S | re.M)
ESCAPE = re.compile(r"\\(?:u([0-9A-Fa-f]{4})|U([0-9A-Fa-f]{8})|x([0-9A-Fa-f]{1,2})|(.))")
SIMPLE = {"n": "\n", "t": "\t", "\\": "\\", "\"": "\"", "'": "'"}
WORD = re.compile(r"[A-Za-z]+(?:['\u2019][A-Za-z]+)?")
MINIMUM_WORDS = 4


def unescaped(body):
    """The text a literal's body spells; \\x bytes are read as UTF-8."""
    out = bytearray()
    position = 0
    for m in ESCAPE.finditer(body):
        out += body[position:m.start()].encode("utf-8")
        if m.group(1) or m.group(2):
            out += chr(int(m.group(1) or m.group(2), 16)).encode("utf-8")
        elif m.group(3):
            out.append(int(m.group(3), 16))
        else:
            out += SIMPLE.get(m.group(4), m.group(4)).encode("utf-8")
        position = m.end()
    out += body[position:].encode("utf-8")
    return out.decode("utf-8", errors="replace")


def texts_files(folder):
    return sorted(path for path in folder.rglob("*")
                  if path.is_file() and path.name.endswith(("_texts.h", "_texts.cpp")))


def places(folders):
    found = collections.defaultdict(list)
    for folder in folders:
        root = pathlib.Path(folder)
        for path in texts_files(root):
            text = path.read_text(encoding="utf-8")
            # Blank out comments, keeping line numbers.
            text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
            for run in RUN.finditer(text):
                sentence = "".join(unescaped(piece[1:-1]) for piece in LITERAL.findall(run.group(0)))
                if len(WORD.findall(sentence)) < MINIMUM_WORDS:
                    continue
                line = text.count("\n", 0, run.start()) + 1
                found[sentence].append(f"{(root.name + '/' + path.relative_to(root).as_posix())}:{line}")
    return {sentence: where for sentence, where in found.items() if len(where) > 1}


def main():
    repeated = sorted(places(sys.argv[1:]).items(), key=lambda item: item[1])
    return report([f"{ascii(sentence)} is spelled at {', '.join(where)}" for sentence, where in repeated],
                  "sentence(s) spelled more than once in the texts files",
                  "each sentence is spelled once in the texts files")


if __name__ == "__main__":
    sys.exit(main())
