#!/usr/bin/python3
"""Fails when an application source spells a user text where a widget gets it.

User texts live in the *_texts.h headers (and their .cpp files). This reads every other .cpp and
.h under the given source folder and reports a string literal handed straight to a call that shows
text to the user (setText, setToolTip, setAccessibleName, a QLabel or QPushButton title, a menu
or alert button, tr(), the queue's notice and notifications, ...), either side of a choice in
such a call, a literal put into a shown field (an alert's title, an action's help, a row's clip
label, a failed item's message), and a constant named as a text. A literal counts only when it
holds a letter: separators such as " · " or "%" are formatting, not wording.

The engine's failures reach the user as the text of a JobFailure: a literal of two words or more
anywhere after the step's name in fail(…), failure(…), a JobFailure construction or a call of the
file's own failure helper (a function returning a JobFailure or std::unexpected<JobFailure>, such as
failJob) counts, as does one in a braced return of a function that returns a JobFailure. A helper that returns a sentence
(a literal of two words or more that begins with a capital letter) hands it to whoever shows it,
so that counts too.

What a command-line program prints is shown too: a literal handed to std::unexpected (a refusal
its caller prints), to fputs or fprintf, or to the program's own printing helpers (printError,
...) counts, unless it holds only formatting (printf conversions, terminal control sequences).
Sentences reach the user through tables and variables as well: a sentence (two words or more,
a capital first) directly in a braced return (return {"Word", "Help sentence."}), in a row of a
constant table (kFormats[] = {{…, "Label (.txt)", "Help."}}), as either side of a choice
(cond ? "Quality (…)" : "CRF (…)"), added to a text variable's end (return text + "is
missing, …") or starting one that is built on (std::string text = "ffmpeg not found.
Checked:\n"); a label that starts with a capitalised word and is numbered at run time
("Part " + formatInt(i)); and the text of an update check's failure (UpdateError{domain, code,
text}). Enum message tables (MessageText) are their own kind and not judged here.

allowed_literals.txt names the few literals in such places that are not user
texts, as `path<TAB>literal`.

Usage: inline_texts_guard.py SOURCE_ROOT [ALLOW_LIST]
       inline_texts_guard.py --folders TREE GUARDED_FOLDER… (fails on a product folder left out)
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
    # a job's warnings, shown beside its result
    r"|onWarning|warn"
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
# What a command-line program prints: its refusals, its standard error and output.
STREAM_CALL = re.compile(r"\b(?:std::unexpected|unexpected|printError|printFramesError|fputs|fprintf|puts|printf"
                         r"|writeToStandardError)\s*\(")
# Formatting only: printf conversions and terminal control sequences (clear the line, ...).
FORMATTING = re.compile(r"%[-+ #0-9.*]*[a-zA-Z]|\\(?:x1b|033|e)\[[0-9;?]*[A-Za-z]")
# A table of constant rows, other than an enum's message table.
TABLE = re.compile(r"\b(?P<type>[\w:<>]+)\s+k\w*\s*\[\s*\w*\s*\]\s*=\s*\{")
# Either side of a choice.
CHOSEN = re.compile(r"(?:\?|(?<![:?])\s:)\s*" + WRAPPERS + r"(?P<literal>\"(?:[^\"\\\n]|\\.)*\")")
# A text variable started with words and built on before it is handed on:
# std::string text = "ffmpeg not found. Checked:\n"; text += …; return text.
STARTED = re.compile(r"\b(?:std::string|QString|auto)\s+\w*(?:text|Text|message|Message)\s*(?:=\s*|\{\s*)" + WRAPPERS
                     + r"(?P<literal>\"(?:[^\"\\\n]|\\.)*\")")
# A sentence given to a text variable later: description = "The update feed names no …";.
ASSIGNED = re.compile(r"(?<![\w.>:])\w*(?:text|Text|message|Message|description|Description)\s*=\s*" + WRAPPERS
                      + r"(?P<literal>\"(?:[^\"\\\n]|\\.)*\")")
# A text variable chosen between words at its start: std::string prefix = network ? "could not … for the
# network copy: " : "could not … GIF work folder: ".
INITIALISED_CHOICE = re.compile(r"\b(?:std::string|QString|auto)\s+\w+\s*=\s*(?P<expr>[^;{}]*\?[^;{}]*);")
# A text variable's end: return text + " was refused …".
APPENDED = re.compile(r"\breturn\s+\w*(?:text|Text|message|Message)\s*\+\s*(?P<literal>\"(?:[^\"\\\n]|\\.)*\")")
# A label numbered at run time: "Suggested " + std::to_string(i + 1).
NUMBERED = re.compile(r"(?P<literal>\"[A-Z][a-z](?:[^\"\\\n]|\\.)* \")\s*\+\s*(?:\w+::)*(?:formatInt|to_string)\s*\(")
# An update check's failure: UpdateError{"HTTP", status, "The update feed answered …"}.
UPDATE_ERROR = re.compile(r"\bUpdateError\s*[({]")
# A constant named as a text (kSavedNotice, kOpenTitle, ...) spelled in a source of its own.
NAMED = re.compile(
    r"\bconstexpr\s+(?:const\s+char\s*\*|std::string_view|char)\s+k\w*(?:Text|Notice|Title|Label|Help|Message|Warning)"
    r"(?:\[\])?\s*=\s*(?P<literal>\"(?:[^\"\\\n]|\\.)*\")"
)
# The engine's failure values: fail("step", text), failure(step, code, text, cancelled), JobFailure{…}.
FAILURE_CALL = re.compile(r"\b(?:fail|failure)\s*\(|\bJobFailure\s*[({]")
# A function returning a JobFailure, whose braced returns are failures too; a call of it (failJob,
# copyFailure, ...) is one more failure construction.
FAILURE_FUNCTION = re.compile(r"\b(?:std::unexpected<\s*JobFailure\s*>|JobFailure)\s+(?P<name>[A-Za-z_]\w*)\s*\(")
BRACED_RETURN = re.compile(r"\breturn\s*\{")
# A helper's returned sentence: return "The path is too long…" + …;
RETURNED = re.compile(r"\breturn\s+" + WRAPPERS + r"(?P<literal>\"(?:[^\"\\\n]|\\.)*\")")
SENTENCE_START = re.compile(r"^\"[A-Z]")
TWO_WORDS = re.compile(r"[A-Za-z]\s+[A-Za-z]")
WORD = re.compile(r"[A-Za-z]+")
CHARACTER = re.compile(r"'(?:[^'\\\n]|\\.)*'")
# Braced lists of alert buttons: .buttons = {QStringLiteral("Add"), ...} or {"Enable All", "Cancel"}.
BUTTONS = re.compile(r"buttons\s*=\s*\{(?P<body>[^}]*)\}")
LITERAL = re.compile(r"\"(?:[^\"\\\n]|\\.)*\"")
LETTER = re.compile(r"[A-Za-z]")
ESCAPE = re.compile(r"\\(?:u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|x[0-9A-Fa-f]{1,2}|.)")


def is_texts_file(path):
    return path.stem.endswith("_texts")


def closing(text, opening):
    """The arguments of the call or braced list opened at `opening`, as (start, end) spans."""
    depth = 0
    start = opening + 1
    spans = []
    i = opening
    while i < len(text):
        quoted = LITERAL.match(text, i) or CHARACTER.match(text, i)
        if quoted:
            i = quoted.end()
            continue
        if text[i] in "([{":
            depth += 1
        elif text[i] in ")]}":
            depth -= 1
            if depth == 0:
                spans.append((start, i))
                return spans, i
        elif text[i] == "," and depth == 1:
            spans.append((start, i))
            start = i + 1
        i += 1
    return spans, len(text)


def failure_texts(text, opening):
    """The literals of a failure's text: every argument after the step's name, or the only one."""
    spans, _ = closing(text, opening)
    if len(spans) > 1:
        spans = spans[1:]
    return [(m.start(), m.group(0)) for start, end in spans for m in LITERAL.finditer(text, start, end)
            if TWO_WORDS.search(ESCAPE.sub(" ", m.group(0)[1:-1]))]


def is_sentence(literal):
    return SENTENCE_START.match(literal) and TWO_WORDS.search(ESCAPE.sub(" ", literal[1:-1]))


def top_level_literals(text, opening):
    """The literals directly in the call or braced list opened at `opening`, not in a nested one."""
    _, end = closing(text, opening)
    found = []
    depth = 0
    i = opening
    while i < end:
        quoted = LITERAL.match(text, i)
        if quoted:
            if depth == 1:
                found.append((i, quoted.group(0)))
            i = quoted.end()
            continue
        character = CHARACTER.match(text, i)
        if character:
            i = character.end()
            continue
        if text[i] in "([{":
            depth += 1
        elif text[i] in ")]}":
            depth -= 1
        i += 1
    return found


def printed_findings(text):
    hits = []
    for call in STREAM_CALL.finditer(text):
        hits += [(offset, literal) for offset, literal in top_level_literals(text, call.end() - 1)
                 if LETTER.search(ESCAPE.sub("", FORMATTING.sub("", literal[1:-1])))]
    return hits


def table_findings(text):
    hits = []
    for braced in BRACED_RETURN.finditer(text):
        hits += [hit for hit in top_level_literals(text, braced.end() - 1) if is_sentence(hit[1])]
    for table in TABLE.finditer(text):
        if re.sub(r"^(?:\w+::)*", "", table.group("type")).startswith("MessageText"):
            continue
        _, end = closing(text, table.end() - 1)
        hits += [(m.start(), m.group(0)) for m in LITERAL.finditer(text, table.end(), end) if is_sentence(m.group(0))]
    hits += [(m.start("literal"), m.group("literal")) for m in NUMBERED.finditer(text)]
    # A chosen label may be words around figures: "CRF (lower = better)".
    hits += [(m.start("literal"), m.group("literal")) for m in CHOSEN.finditer(text)
             if SENTENCE_START.match(m.group("literal")) and len(WORD.findall(ESCAPE.sub(" ", m.group("literal")))) > 1]
    hits += [(m.start("literal"), m.group("literal")) for pattern in (APPENDED, STARTED, ASSIGNED) for m in pattern.finditer(text)
             if TWO_WORDS.search(ESCAPE.sub(" ", m.group("literal")[1:-1]))]
    for chosen in INITIALISED_CHOICE.finditer(text):
        hits += [(chosen.start("expr") + m.start(), m.group(0)) for m in LITERAL.finditer(chosen.group("expr"))
                 if TWO_WORDS.search(ESCAPE.sub(" ", m.group(0)[1:-1]))]
    for error in UPDATE_ERROR.finditer(text):
        hits += failure_texts(text, error.end() - 1)
    return hits


def failure_findings(text):
    hits = []
    helpers = {m.group("name") for m in FAILURE_FUNCTION.finditer(text)} - {"fail", "failure"}
    calls = [FAILURE_CALL]
    if helpers:
        calls.append(re.compile(r"\b(?:" + "|".join(sorted(helpers)) + r")\s*\("))
    for pattern in calls:
        for call in pattern.finditer(text):
            hits += failure_texts(text, call.end() - 1)
    for function in FAILURE_FUNCTION.finditer(text):
        _, end = closing(text, function.end() - 1)
        body = re.compile(r"\s*(?:const\s*)?(?:noexcept\s*)?\{").match(text, end + 1)
        if not body:
            continue  # a declaration or a call
        _, body_end = closing(text, body.end() - 1)
        for braced in BRACED_RETURN.finditer(text, body.end(), body_end):
            hits += failure_texts(text, braced.end() - 1)
    for returned in RETURNED.finditer(text):
        literal = returned.group("literal")
        if SENTENCE_START.match(literal) and TWO_WORDS.search(ESCAPE.sub(" ", literal[1:-1])):
            hits.append((returned.start("literal"), literal))
    return hits


def findings(root, allowed):
    found = []
    for path in sorted([*root.rglob("*.cpp"), *root.rglob("*.h")]):
        if is_texts_file(path):
            continue
        relative = path.relative_to(root).as_posix()
        text = path.read_text(encoding="utf-8")
        hits = [(m.start("literal"), m.group("literal")) for pattern in (CALL, ASSIGNMENT, FAILURE, NAMED)
                for m in pattern.finditer(text)]
        for choice in CHOICE.finditer(text):
            hits += [(choice.start("argument") + m.start(), m.group(0)) for m in LITERAL.finditer(choice.group("argument"))]
        hits += failure_findings(text)
        hits += printed_findings(text)
        hits += table_findings(text)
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


def report(problems, counted, clean):
    """Prints each problem and a last line; the exit status: 1 when there was any."""
    for line in problems:
        print(line)
    print(f"{len(problems)} {counted}" if problems else clean)
    return 1 if problems else 0


# Top-level folders with a CMakeLists.txt that are not the product.
NOT_PRODUCT = {"tests", "bench", "fuzz"}


def unguarded_folders(tree, guarded):
    return [f"{folder.name}: a product folder the texts guard does not read"
            for folder in sorted(pathlib.Path(tree).iterdir())
            if (folder / "CMakeLists.txt").is_file() and folder.name not in NOT_PRODUCT | set(guarded)]


def main():
    if sys.argv[1] == "--folders":
        return report(unguarded_folders(sys.argv[2], sys.argv[3:]), "product folder(s) not guarded",
                      "every product folder is guarded")
    root = pathlib.Path(sys.argv[1])
    allowed = read_allowed(sys.argv[2] if len(sys.argv) > 2 else None)
    return report(findings(root, allowed), "user text(s) spelled outside the *_texts headers",
                  "no user text outside the *_texts headers")


if __name__ == "__main__":
    sys.exit(main())
