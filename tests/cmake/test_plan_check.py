"""Names each registered case that asks ctest for every slot of a run of SLOTS at once.

Usage: test_plan_check.py CTEST BUILD_DIR SLOTS   (SLOTS 0: not known, nothing to check)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def registered_cases(ctest, build):
    """ctest's plan of BUILD_DIR, read from a copy of its test files: ctest writes
    Testing/Temporary/LastTest.log where it runs, even when it only lists, and the log of the
    run this check is part of must stay whole."""
    with tempfile.TemporaryDirectory(prefix="kestrova-test-plan.") as copy:
        for folder, subfolders, files in os.walk(build):
            subfolders[:] = [name for name in subfolders if name not in ("CMakeFiles", "Testing")]
            if "CTestTestfile.cmake" in files:
                target = os.path.join(copy, os.path.relpath(folder, build))
                os.makedirs(target, exist_ok=True)
                shutil.copy(os.path.join(folder, "CTestTestfile.cmake"), target)
        listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=copy, check=True, capture_output=True,
                                 text=True)
    return json.loads(listing.stdout)["tests"]


def main():
    ctest, build, slots = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cases = registered_cases(ctest, build)
    greedy = []
    for test in cases:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        processors = int(properties.get("PROCESSORS", 1))
        if slots > 1 and processors >= slots:
            greedy.append("%s asks for %d of %d slots" % (test["name"], processors, slots))
    print("\n".join(greedy + ["%d case(s) checked against %d slots" % (len(cases), slots)]))
    return 1 if greedy else 0


if __name__ == "__main__":
    sys.exit(main())
