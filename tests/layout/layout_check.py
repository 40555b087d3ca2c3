#!/usr/bin/python3
"""Holds the product's #include lines against the link graph CMake builds.

The graph comes from the configure run (cmake/KestrovaLayout.cmake): every product target, its
sources and its direct links. A folder belongs to the one library whose .cpp files sit in it (a
folder with headers only belongs to its nearest owned ancestor); a program owns the folder of its
main when no library does. The check fails on

  - a folder whose sources build into two libraries;
  - an include of a header in another library's folder by a file whose target does not link that
    library, directly or through the libraries it links (a .cpp counts for every target that
    compiles it, a header for its folder's library);
  - a direct link from one library to another that no include of the first library's files (the
    .cpp files it compiles and the headers in its folders) uses: a link nothing includes only
    hides which library really needs the other;
  - a cycle in the links between libraries;
  - a cycle between sibling folders: when a library links another, every folder of the first
    stands above every folder of the second at the level where their paths part (so
    Kestrova/queue above Kestrova/transcription), and no two siblings may stand above each other;
  - with --readme, a README link graph that is not the real one: each product target has one
    line there naming its direct links (the engine, presets_model and kestrova_base may be
    left out).

allowed_edges.txt lists the few edges that are known and wait for other work, one a line:
  include <including file or folder, or *> -> <header or folder>: <reason>
  folders <folder> -> <folder>: <reason>
  link <library, or *> -> <library>: <reason> (a link needed without an include, e.g. one that
    provides a system library's entry points)

Usage: layout_check.py SOURCE_ROOT LINK_GRAPH ALLOWED_EDGES [--readme README]
"""
import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY"}


def read_graph(path):
    types, sources, links = {}, collections.defaultdict(list), collections.defaultdict(list)
    for line in pathlib.Path(path).read_text().splitlines():
        kind, name, value = line.split(" ", 2)
        if kind == "target":
            types[name] = value
        elif kind == "source":
            sources[name].append(value)
        elif kind == "link":
            links[name].append(value)
    # Only links to product targets matter; Qt, system libraries and the like are outside.
    links = {name: [to for to in links[name] if to in types] for name in types}
    return types, sources, links


def read_allowed(path):
    allowed = []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        match = re.fullmatch(r"(include|folders|link)\s+(\S+)\s+->\s+(\S+?):\s*(\S.*)", line)
        if not match:
            sys.exit(f"{path}:{number}: expected '<include|folders|link> <from> -> <to>: <reason>'")
        allowed.append({"kind": match[1], "from": match[2], "to": match[3], "used": False})
    return allowed


def covers(pattern, path):
    return pattern == "*" or path == pattern or path.startswith(pattern.rstrip("/") + "/")


def is_allowed(allowed, kind, source, target):
    for entry in allowed:
        if entry["kind"] == kind and covers(entry["from"], source) and covers(entry["to"], target):
            entry["used"] = True
            return True
    return False


def closure(links, name):
    seen, pending = set(), [name]
    while pending:
        current = pending.pop()
        for to in links.get(current, []):
            if to not in seen:
                seen.add(to)
                pending.append(to)
    return seen


def find_cycle(edges):
    """One cycle in a directed graph given as {node: set(successors)}, or None."""
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for successor in sorted(edges.get(node, ())):
            if state.get(successor) == "open":
                return stack[stack.index(successor):] + [successor]
            if successor not in state:
                found = visit(successor)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


# Links every library above the engine has; the README's graph may leave them out.
FLOOR = {"converter_engine", "presets_model", "kestrova_base"}


def check_readme(readme, types, links):
    """The README's graph: one line per target, `name (folders)  ─►  its direct links`."""
    problems = []
    text = pathlib.Path(readme).read_text()
    block = re.search(r"```\n([^`]*?─►[^`]*?)```", text)
    listed = {}
    for line in (block[1] if block else "").splitlines():
        if "─►" not in line:
            continue
        left, right = line.split("─►", 1)
        name = left.split()[0] if left.split() else ""
        right = re.sub(r"\([^)]*\)", "", right)
        listed.setdefault(name, set()).update(re.findall(r"[\w.-]+", right))
    checked = {name for name, kind in types.items() if kind != "OBJECT_LIBRARY"}
    for name in sorted(checked):
        real = {to for to in links[name] if to in checked}
        if name not in listed:
            problems.append(f"{readme}: the link graph has no line for {name}")
            continue
        said = listed[name] - {"nothing"}
        missing = sorted((real - FLOOR) - said)
        extra = sorted(said - real)
        if missing:
            problems.append(f"{readme}: the link graph leaves out that {name} links {', '.join(missing)}")
        if extra:
            problems.append(f"{readme}: the link graph says {name} links {', '.join(extra)}, which it does not")
    for name in sorted(set(listed) - checked):
        problems.append(f"{readme}: the link graph names {name}, which is no product target")
    return problems


def main(argv):
    readme = None
    if "--readme" in argv:
        at = argv.index("--readme")
        readme = argv[at + 1]
        argv = argv[:at] + argv[at + 2:]
    if len(argv) != 4:
        sys.exit(__doc__)
    root = pathlib.Path(argv[1]).resolve()
    types, sources, links = read_graph(argv[2])
    allowed = read_allowed(argv[3])
    problems = []

    # Who owns each folder, and which targets compile each file.
    owners = collections.defaultdict(set)
    compiled_by = collections.defaultdict(set)
    for name, files in sources.items():
        for file in files:
            compiled_by[file].add(name)
            if types[name] in LIBRARY_TYPES:
                owners[str(pathlib.PurePosixPath(file).parent)].add(name)
    for name, files in sources.items():
        if types[name] == "EXECUTABLE":
            for file in files:
                folder = str(pathlib.PurePosixPath(file).parent)
                if folder not in owners:
                    owners[folder].add(name)
    for folder, names in sorted(owners.items()):
        if len(names) > 1:
            problems.append(f"{folder}/: its sources build into {', '.join(sorted(names))}; a folder belongs to one library")
    owner_of_folder = {folder: min(names) for folder, names in owners.items()}
    folders_of = collections.defaultdict(set)
    for folder, name in owner_of_folder.items():
        folders_of[name].add(folder)

    def owner(path):
        folder = pathlib.PurePosixPath(path).parent
        while str(folder) != ".":
            if str(folder) in owner_of_folder:
                return owner_of_folder[str(folder)]
            folder = folder.parent
        return None

    # (a) Every include of another library's header has a link behind it.
    reach = {name: closure(links, name) for name in types}
    included = collections.defaultdict(set)  # library -> the libraries whose headers its files include
    product_files = set(compiled_by)
    for folder in owner_of_folder:
        for path in (root / folder).iterdir():
            if path.suffix in (".h", ".cpp", ".c") and path.is_file():
                product_files.add(str(path.relative_to(root)))
    for file in sorted(product_files):
        includers = compiled_by.get(file) or {owner(file)}
        includers.discard(None)
        if not includers:
            continue
        text = (root / file).read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            quoted, angled = match[1], match[2]
            candidates = [root / quoted, (root / file).parent / quoted] if quoted else [root / angled]
            header = next((c.resolve() for c in candidates if c.is_file()), None)
            if header is None or not header.is_relative_to(root):
                continue
            header = str(header.relative_to(root))
            library = owner(header)
            if library is None:
                continue
            for includer in includers:
                included[includer].add(library)
            for includer in sorted(includers):
                if library == includer or library in reach[includer]:
                    continue
                if is_allowed(allowed, "include", file, header):
                    continue
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{file}:{line}: includes {header} of {library}, which {includer} does not link")

    # (b) Every direct link between two libraries is used by an include; a library that owns no
    # folder (generated resources) has nothing to include.
    for name in sorted(types):
        if types[name] not in LIBRARY_TYPES:
            continue
        for to in sorted(set(links[name])):
            if types[to] not in LIBRARY_TYPES or not folders_of[to] or to in included[name]:
                continue
            if is_allowed(allowed, "link", name, to):
                continue
            problems.append(f"{name} links {to}, though none of its files includes a header of {to}")

    # (c) Libraries link downwards only: no cycle among them, none between sibling folders.
    cycle = find_cycle({name: set(links[name]) for name in types})
    if cycle:
        problems.append("libraries link in a circle: " + " -> ".join(cycle))
    sibling_edges = collections.defaultdict(lambda: collections.defaultdict(set))
    why = {}
    for name in sorted(types):
        for to in links[name]:
            for upper in sorted(folders_of[name]):
                for lower in sorted(folders_of[to]):
                    a, b = upper.split("/"), lower.split("/")
                    depth = 0
                    while depth < min(len(a), len(b)) and a[depth] == b[depth]:
                        depth += 1
                    if depth == len(a) or depth == len(b):
                        continue  # one holds the other: a parent and its own subfolder
                    parent = "/".join(a[:depth])
                    high, low = "/".join(a[:depth + 1]), "/".join(b[:depth + 1])
                    if is_allowed(allowed, "folders", high, low):
                        continue
                    sibling_edges[parent][high].add(low)
                    why.setdefault((high, low), f"{name} ({upper}/) links {to} ({lower}/)")
    for parent in sorted(sibling_edges):
        edges = sibling_edges[parent]
        # Each pair that links both ways on its own line; a longer circle once it is all that is left.
        for high in sorted(edges):
            for low in sorted(edges[high]):
                if high < low and high in edges.get(low, ()):
                    problems.append(f"folders stand above each other: {high}/ <-> {low}/ "
                                    f"({why[(high, low)]}; {why[(low, high)]})")
                    edges[high].discard(low)
                    edges[low].discard(high)
        cycle = find_cycle(edges)
        if cycle:
            steps = "; ".join(why[(cycle[i], cycle[i + 1])] for i in range(len(cycle) - 1))
            problems.append("folders stand above each other: " + " -> ".join(f"{c}/" for c in cycle) + f" ({steps})")

    if readme:
        problems += check_readme(readme, types, links)

    for entry in allowed:
        if not entry["used"]:
            print(f"note: allowed edge no longer needed: {entry['kind']} {entry['from']} -> {entry['to']}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layout problem(s)")
        return 1
    print(f"layout holds: {sum(t in LIBRARY_TYPES for t in types.values())} libraries, {len(product_files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
