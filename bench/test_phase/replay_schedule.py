#!/usr/bin/env python3
"""Replays how ctest 3.25 would schedule a test run, from each test's measured time.

    ctest --show-only=json-v1 > tests.json        (in a built tree)
    replay_schedule.py tests.json Testing/Temporary/CTestCostData.txt [-j 8] [--fresh] [--profile]

Durations come from the cost file (a test it lacks counts 0.2 s). --fresh orders as a fresh clone
does, by the COST property alone; otherwise measured costs fill in where COST is unset, as ctest
does. The scheduler follows ctest's: a list sorted by cost (fixture setups first), walked on
every finish; a test needing N processors starts only when N slots are free at that moment; a
RUN_SERIAL test only when nothing runs. It ignores load, so it shows the order's effect only.
"""
import argparse
import collections
import heapq
import json


def load(tests_json, cost_file):
    measured = {}
    with open(cost_file) as f:
        for line in f:
            parts = line.split()
            if line.startswith("---"):
                break
            if len(parts) == 3:
                measured[parts[0]] = float(parts[2])
    tests, setups = [], collections.defaultdict(list)
    for index, test in enumerate(json.load(open(tests_json))["tests"]):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests.append({"name": test["name"], "seconds": measured.get(test["name"], 0.2),
                      "measured": measured.get(test["name"], 0.0), "cost": float(props.get("COST", 0.0)),
                      "processors": int(props.get("PROCESSORS", 1)), "serial": bool(props.get("RUN_SERIAL", False)),
                      "requires": props.get("FIXTURES_REQUIRED", [])})
        for fixture in props.get("FIXTURES_SETUP", []):
            setups[fixture].append(index)
    for index, test in enumerate(tests):
        test["depends"] = {s for f in test["requires"] for s in setups[f] if s != index}
    return tests


def replay(tests, slots, fresh):
    for t in tests:
        t["key"] = t["cost"] if t["cost"] or fresh else t["measured"]
        t["held"] = min(t["processors"], slots)
    waiting = {i: set(t["depends"]) for i, t in enumerate(tests)}
    # Deepest dependency level first, each level sorted by cost (stable).
    levels = [set(range(len(tests)))]
    while levels[-1]:
        deeper = set().union(*(waiting[i] for i in levels[-1]))
        levels[-1] -= deeper
        levels.append(deeper)
    order = [i for level in reversed(levels[:-1]) for i in sorted(sorted(level), key=lambda i: -tests[i]["key"])]
    now, used, serial, events, started = 0.0, 0, False, [], []

    def start_next():
        nonlocal used, serial
        free = slots - used
        for i in list(order):
            if serial or free == 0:
                break
            t = tests[i]
            if (t["serial"] and used) or waiting[i] or t["held"] > free:
                continue
            order.remove(i)
            used += t["held"]
            free -= t["held"]
            serial = t["serial"]
            heapq.heappush(events, (now + t["seconds"], i))
            started.append((now, i))

    start_next()
    while events:
        now, i = heapq.heappop(events)
        used -= tests[i]["held"]
        serial = False
        for w in waiting.values():
            w.discard(i)
        start_next()
    return now, started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tests_json")
    parser.add_argument("cost_file")
    parser.add_argument("-j", type=int, default=8)
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--profile", action="store_true", help="tests running and slots held per 20 s")
    args = parser.parse_args()
    tests = load(args.tests_json, args.cost_file)
    end, started = replay(tests, args.j, args.fresh)
    total = sum(t["seconds"] for t in tests)
    held = sum(t["seconds"] * t["held"] for t in tests)
    print(f"{len(tests)} tests, {total:.0f} s summed, {held / args.j:.0f} s if every slot were always held; "
          f"replayed: {end:.0f} s at -j {args.j}")
    if args.profile:
        running, holding = collections.Counter(), collections.Counter()
        for begin, i in started:
            t = begin
            while t < begin + tests[i]["seconds"]:
                bucket = int(t // 20)
                step = min(begin + tests[i]["seconds"], (bucket + 1) * 20) - t
                running[bucket] += step
                holding[bucket] += step * tests[i]["held"]
                t += step
        for bucket in sorted(running):
            print(f"{bucket * 20:5d} s  tests {running[bucket] / 20:4.1f}  slots held {holding[bucket] / 20:4.1f}")


if __name__ == "__main__":
    main()
