#!/usr/bin/python3
"""Fails when an application source spells a user text where a widget gets it.

User texts live in the *_texts.h headers (and their .cpp files). This reads every other .cpp
under the given source folder and reports a string literal handed straight to a call that shows
text to the user (setText, setToolTip, setAccessibleName, a QLabel or QPushButton title, a menu
or alert button, tr(), the queue's notice and notifications, ...), either side of a choice in
such a call, a literal put into a shown field (an alert's title, an action's help, a row's clip
label, a failed item's message), and a constant named as a text. A literal counts only when it
holds a letter: separators such as " · " or "%" are formatting, not wording. allowed_literals.txt
names the few literals in such calls that are not user texts, as `path<TAB>literal`.

Usage: inline_texts_guard.py SOURCE_ROOT [ALLOW_LIST]
"""
import pathlib
import re
import sys

# Calls and constructors whose (first) argument is shown to the user.
SINKS = (
    r"tr|setText|setWindowTitle|setToolTip|setStatusTip|setWhatsThis|setAccessibleName|setAccessibleDescription"
    r"|setPlaceholderText|setInformativeText|setDetailedText|setLabelText|setTitle|setPrefix|setSuffix"
    r"|addAction|addMenu|addItem|addTab|addButton|insertItem|setItemText|setTabText|setAction"
    r"|QLabel|QPushButton|QCheckBox|QRadioButton|QGroupBox|QAction|QToolBar|QMenu|QFileDialog|QMessageBox"
    r"|HelpRow|chooseFolder|setNameFilter|QUndoCommand"
    # the views' own helpers that put a title on a control
    r"|addCommand|addShared|labelled|stepper|explain|decorate|infoButton"
    # the queue's notice under the drop area and the desktop notifications of finished jobs
    r"|appendIntakeNotice|setIntakeNotice|notify|postLocalNotification"
)
# Fields of alerts, actions and queue rows that are shown as they stand.
FIELDS = (
    r"title|informativeText|chipName|displayName|help|accessibilityLabel|rowSubtitle|disabledReason"
    r"|clipLabel|trimLabel|phaseLabel|warningNote|framesSummary|transcriptSaveError"
)
# The literal may come wrapped; the label-taking QFileDialog::setLabelText has an enum first.
WRAPPERS = r"(?:QStringLiteral|QString::fromUtf8|QString::fromLatin1|QLatin1String|QString|std::string|u8)?\s*\(?\s*"
CALL = re.compile(
    r"\b(?P<sink>" + SINKS + r")\s*\(\s*(?:[A-Za-z_:]+::[A-Za-z_]+\s*,\s*)?(?:[^(),\"]*?,\s*)?" + WRAPPERS
    + r"(?P<literal>\"(?:[^\"\\\n]|\\.)*\")"
)
# A shown field given a literal: item.clipLabel = "Clip 1", or .title = QStringLiteral("…") in a braced initialiser.
ASSIGNMENT = re.compile(r"(?:\.|->)\s*(?:" + FIELDS + r")\s*=(?!=)\s*" + WRAPPERS + r"(?P<literal>\"(?:[^\"\\\n]|\\.)*\")")
# A failed item's message, the third member after the step's name and the exit code: Failed{{"step", code, "…"}}.
FAILURE = re.compile(
    r"\bFailed\s*\{\s*\{\s*\"[^\"\n]*\"\s*,\s*[^,{}\"]*,\s*" + WRAPPERS + r"(?P<literal>\"(?:[^\"\\\n]|\\.)*\")"
)
# A sink whose first argument picks between texts: notify(done ? "Finished" : "Failed", …).
CHOICE = re.compile(
    r"\b(?:" + SINKS + r")\s*\(\s*(?P<argument>(?:\"(?:[^\"\\\n]|\\.)*\"|[^\"(),;])*\?(?:\"(?:[^\"\\\n]|\\.)*\"|[^\"(),;])*)"
)
# A constant named as a text (kSavedNotice, kOpenTitle, ...) spelled in a source of its own.
NAMED = re.compile(
    r"\bconstexpr\s+(?:const\s+char\s*\*|std::string_view|char)\s+k\w*(?:Text|Notice|Title|Label|Help|Message|Warning)"
    r"(?:\[\])?\s*=\s*(?P<literal>\"(?:[^\"\\\n]|\\.)*\")"
)
# Braced lists of alert buttons: .buttons = {QStringLiteral("Add"), ...} or {"Enable All", "Cancel"}.
BUTTONS = re.compile(r"buttons\s*=\s*\{(?P<body>[^}]*)\}")
LITERAL = re.compile(r"\"(?:[^\"\\\n]|\\.)*\"")
LETTER = re.compile(r"[A-Za-z]")
ESCAPE = re.compile(r"\\(?:u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|x[0-9A-Fa-f]{1,2}|.)")


def is_texts_file(path):
    return path.stem.endswith("_texts")


def findings(root, allowed):
    found = []
    for path in sorted(root.rglob("*.cpp")):
        if is_texts_file(path):
            continue
        relative = path.relative_to(root).as_posix()
        text = path.read_text(encoding="utf-8")
        hits = [(m.start("literal"), m.group("literal")) for pattern in (CALL, ASSIGNMENT, FAILURE, NAMED)
                for m in pattern.finditer(text)]
        for choice in CHOICE.finditer(text):
            hits += [(choice.start("argument") + m.start(), m.group(0)) for m in LITERAL.finditer(choice.group("argument"))]
        for block in BUTTONS.finditer(text):
            hits += [(block.start("body") + m.start(), m.group(0)) for m in LITERAL.finditer(block.group("body"))]
        for offset, literal in sorted(set(hits)):
            if not LETTER.search(ESCAPE.sub("", literal[1:-1])):
                continue
            if (relative, literal) in allowed:
                continue
            line = text.count("\n", 0, offset) + 1
            found.append(f"{relative}:{line}: {literal}")
    return found


def read_allowed(path):
    allowed = set()
    if path is None:
        return allowed
    for raw in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        if not raw.strip() or raw.startswith("#"):
            continue
        where, literal = raw.split("\t", 1)
        allowed.add((where, literal))
    return allowed


def main():
    root = pathlib.Path(sys.argv[1])
    allowed = read_allowed(sys.argv[2] if len(sys.argv) > 2 else None)
    found = findings(root, allowed)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} user text(s) spelled outside the *_texts headers")
        return 1
    print("no user text outside the *_texts headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
