"""Names each registered case that asks ctest for every slot of a run of SLOTS at once.

Usage: test_plan_check.py CTEST BUILD_DIR SLOTS   (SLOTS 0: not known, nothing to check)
"""
import json
import subprocess
import sys


def main():
    ctest, build, slots = sys.argv[1], sys.argv[2], int(sys.argv[3])
    plan = json.loads(subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                                     capture_output=True, text=True).stdout)
    greedy = []
    for test in plan["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        processors = int(properties.get("PROCESSORS", 1))
        if slots > 1 and processors >= slots:
            greedy.append("%s asks for %d of %d slots" % (test["name"], processors, slots))
    print("\n".join(greedy + ["%d case(s) checked against %d slots" % (len(plan["tests"]), slots)]))
    return 1 if greedy else 0


if __name__ == "__main__":
    sys.exit(main())
