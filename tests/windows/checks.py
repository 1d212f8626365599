"""The checks of the running script, for the small Windows checks that share
one: one line per check, and the exit status as the only verdict."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from verdicts import Checks  # noqa: E402

# The checks of the running script.
checks = Checks()
check = checks.check
exit_status = checks.exit_status
