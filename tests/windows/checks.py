"""The pass/fail bookkeeping shared by the Windows file checks."""

passed = 0
failed = 0


def check(name, actual, expected):
    global passed, failed
    if actual == expected:
        passed += 1
        print(f"  ok    {name}")
    else:
        failed += 1
        print(f"  FAIL  {name}: expected {expected!r}, got {actual!r}")


def summary():
    """Prints the closing line and gives the exit status."""
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1
