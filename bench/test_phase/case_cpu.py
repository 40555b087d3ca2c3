#!/usr/bin/env python3
"""Ranks a ctest run's cases by CPU and by waiting, from case_rusage.c's log.

    ctest --show-only=json-v1 > tests.json        (in the built tree)
    case_cpu.py run.log tests.json Testing/Temporary/LastTest.log [--top 30]

A case's CPU is its own process's user + system time plus that of every child it waited for;
its wall time is LastTest.log's; waiting is wall minus CPU (sleeps, polls, time spent queued
behind other processes on a busy machine). Then the same by test binary, and every logged
process by program name (its own time only), which says which programs the time goes to.
"""
import argparse
import collections
import json
import os
import re


def read_log(path):
    rows = []
    with open(path, errors="replace") as log:
        for line in log:
            f = line.rstrip("\n").split("\t")
            if len(f) < 16:
                continue
            rows.append({"pid": int(f[0]), "ppid": int(f[1]), "wall": float(f[3]) - float(f[2]),
                         "user": float(f[4]), "sys": float(f[5]), "minflt": int(f[6]),
                         "child_user": float(f[11]), "child_sys": float(f[12]), "argv": f[15].strip()})
    return rows


def test_commands(tests_json):
    commands = {}
    for test in json.load(open(tests_json))["tests"]:
        if "command" in test:
            commands[" ".join(test["command"]).strip()] = test["name"]
    return commands


def wall_times(last_test_log):
    times, name = {}, None
    with open(last_test_log, errors="replace") as log:
        for line in log:
            started = re.match(r"^\d+/\d+ Test: (.*)$", line)
            if started:
                name = started.group(1).strip()
            took = re.match(r"^Test time =\s+([0-9.]+) sec", line)
            if took and name:
                times[name] = float(took.group(1))
    return times


def case_of(argv, commands):
    if argv in commands:
        return commands[argv]
    # A script case runs as "bash script.sh ..." or "/usr/bin/python3 -W ... file.py ...".
    words = argv.split(" ", 1)
    if len(words) == 2 and words[1] in commands:
        return commands[words[1]]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("tests_json")
    parser.add_argument("last_test_log")
    parser.add_argument("--top", type=int, default=30)
    arguments = parser.parse_args()
    rows = read_log(arguments.log)
    commands = test_commands(arguments.tests_json)
    walls = wall_times(arguments.last_test_log)

    # ctest's own line is written only when it ends; its children are known by their commands.
    parents = collections.Counter(r["ppid"] for r in rows if case_of(r["argv"], commands))
    ctest = parents.most_common(1)[0][0] if parents else None
    cases = {}
    for r in rows:
        name = case_of(r["argv"], commands) if r["ppid"] == ctest else None
        if name is None:
            continue
        c = cases.setdefault(name, {"user": 0.0, "sys": 0.0, "wall": 0.0})
        c["user"] += r["user"] + r["child_user"]
        c["sys"] += r["sys"] + r["child_sys"]
        c["wall"] = walls.get(name, r["wall"])
    for c in cases.values():
        c["cpu"] = c["user"] + c["sys"]
        c["wait"] = c["wall"] - c["cpu"]

    total = {k: sum(c[k] for c in cases.values()) for k in ("user", "sys", "wall")}
    print("%d cases: user %.0f s, system %.0f s, wall summed %.0f s" % (len(cases), total["user"], total["sys"],
                                                                     total["wall"]))
    for title, key in (("CPU (user + system)", "cpu"), ("system", "sys"), ("waiting (wall - CPU)", "wait")):
        print("\n## cases by %s\n%8s %7s %7s %7s  case" % (title, key, "wall", "user", "sys"))
        for name, c in sorted(cases.items(), key=lambda kv: -kv[1][key])[:arguments.top]:
            print("%8.1f %7.1f %7.1f %7.1f  %s" % (c[key], c["wall"], c["user"], c["sys"], name))

    binaries = collections.defaultdict(lambda: collections.Counter())
    for command, name in commands.items():
        if name not in cases:
            continue
        words = command.split(" ")
        binary = next((os.path.basename(w) for w in words if "/tests/" in w and not w.endswith((".sh", ".py"))),
                      os.path.basename(words[0]))
        if name.startswith("installed_app."):
            binary = "installed_app"
        for key in ("user", "sys", "wall", "wait"):
            binaries[binary][key] += cases[name][key]
        binaries[binary]["cases"] += 1
    print("\n## binaries by CPU\n%7s %7s %7s %7s %5s  binary" % ("user", "sys", "wall", "wait", "cases"))
    for binary, b in sorted(binaries.items(), key=lambda kv: -(kv[1]["user"] + kv[1]["sys"]))[:arguments.top]:
        print("%7.0f %7.0f %7.0f %7.0f %5d  %s" % (b["user"], b["sys"], b["wall"], b["wait"], b["cases"], binary))

    programs = collections.defaultdict(lambda: collections.Counter())
    for r in rows:
        words = r["argv"].split(" ")
        program = os.path.basename(words[0]) if words[0] else "?"
        if program in ("bash", "sh", "python3") and len(words) > 1:
            program += " " + os.path.basename(words[1])
        p = programs[program]
        p["user"] += r["user"]
        p["sys"] += r["sys"]
        p["count"] += 1
        p["minflt"] += r["minflt"]
    print("\n## programs by their own CPU\n%7s %7s %6s %10s  program" % ("user", "sys", "runs", "minflt"))
    for program, p in sorted(programs.items(), key=lambda kv: -(kv[1]["user"] + kv[1]["sys"]))[:arguments.top]:
        print("%7.0f %7.0f %6d %10d  %s" % (p["user"], p["sys"], p["count"], p["minflt"], program))
    print("\nevery logged process: user %.0f s, system %.0f s, %d processes" % (
        sum(r["user"] for r in rows), sum(r["sys"] for r in rows), len(rows)))


if __name__ == "__main__":
    main()
