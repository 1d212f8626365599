"""One line per check, and the exit status as the only verdict: CTest counts
the tests, the test scripts do not count their checks."""


class Checks:
    def __init__(self):
        self.ran = False
        self.failed = False

    def expect(self, condition, what):
        self.ran = True
        if condition:
            print(f"ok    {what}", flush=True)
        else:
            self.failed = True
            print(f"FAIL  {what}", flush=True)
        return condition

    def check(self, name, actual, expected):
        if actual == expected:
            return self.expect(True, name)
        return self.expect(False, f"{name}: expected {expected!r}, got {actual!r}")

    def exit_status(self):
        """0 when at least one check ran and none failed."""
        return 0 if self.ran and not self.failed else 1
