"""The checks of a Wine test driver: each failed check is printed at once and counted, and the
driver's exit code says whether any failed."""

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)
    return condition


def report(passed_text):
    """The driver's exit code, after a line that says how the checks went."""
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print(passed_text)
    return 0
