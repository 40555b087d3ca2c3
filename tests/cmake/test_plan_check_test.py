"""test_plan_check.py on a small test tree of its own: it names the cases that ask for every slot,
also in a subfolder, and leaves the log of the run it is part of as it was.

Usage: test_plan_check_test.py CTEST
"""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_plan_check.py")
RUN_LOG = "Start testing: a run still going\n1/2 Test: narrow\nPassed\n"

# (wide case's PROCESSORS, slots, exit status, what the check prints)
CASES = [
    (2, 4, 0, "2 case(s) checked against 4 slots\n"),
    (4, 4, 1, "wide asks for 4 of 4 slots\n2 case(s) checked against 4 slots\n"),
    (4, 0, 0, "2 case(s) checked against 0 slots\n"),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(text)


def main():
    ctest = sys.argv[1]
    failures = []
    for processors, slots, status, output in CASES:
        with tempfile.TemporaryDirectory() as build:
            write(os.path.join(build, "CTestTestfile.cmake"),
                  'add_test(narrow /bin/true)\nsubdirs("part")\n')
            write(os.path.join(build, "part", "CTestTestfile.cmake"),
                  "add_test(wide /bin/true)\nset_tests_properties(wide PROPERTIES PROCESSORS %d)\n" % processors)
            log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
            write(log, RUN_LOG)
            checked = subprocess.run([sys.executable, CHECK, ctest, build, str(slots)], capture_output=True,
                                     text=True)
            with open(log) as file:
                after = file.read()
        name = "PROCESSORS %d of %d slots" % (processors, slots)
        if (checked.returncode, checked.stdout) != (status, output):
            failures.append("%s: exit %d, printed %r%s" % (name, checked.returncode, checked.stdout, checked.stderr))
        if after != RUN_LOG:
            failures.append("%s: the run's LastTest.log became %r" % (name, after))
    print("\n".join(failures) or "%d case(s) passed" % len(CASES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
