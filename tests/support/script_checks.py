"""What the Python tests share to report: checks that count and print what failed, and the exit
status that tells CTest a test was skipped."""

SKIP = 77  # the tests' SKIP_RETURN_CODE in CTest


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, condition, what, detail=""):
        if not condition:
            self.count += 1
            print("FAILED: %s%s" % (what, ("\n  " + str(detail)) if detail else ""))
