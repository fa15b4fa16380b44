#!/usr/bin/env python3
"""Runs scripts/install-dependencies.sh against stand-ins for dpkg-query,
apt-get, sudo and python3 put first on PATH, so nothing is installed: every
package reads as missing, and apt-get records its arguments and answers as
the case says.

    install-dependencies_test.py [<checkout root>]
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.abspath(
    sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else os.path.join(
        os.path.dirname(__file__), ".."))
SCRIPT = os.path.join(ROOT, "scripts", "install-dependencies.sh")

STUBS = {
    "dpkg-query": "exit 1\n",
    "sudo": 'exec "$@"\n',
    # No package lock holders to report.
    "python3": "exit 0\n",
    # FAKE_APT_ANSWER: "ok", "locked" (another package manager holds a lock),
    # "broken" (an error of apt's own) or "slow" (a download that takes its
    # time).
    "apt-get": """printf '%s\\n' "$*" >>"$FAKE_APT_LOG"
case "$FAKE_APT_ANSWER" in
  slow) sleep 30 ;;
  locked) echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4321 (unattended-upgr)" >&2
          exit 100 ;;
  broken) echo "E: Unable to locate package libnothing-dev" >&2; exit 100 ;;
esac
""",
}


class InstallDependencies(unittest.TestCase):
    def run_script(self, lock_wait, answer="ok", interrupt=False):
        """The script's exit status, its standard error, the timeouts it gave
        apt-get and what it left in its TMPDIR. An interrupted run gets Ctrl-C's
        SIGINT once apt-get runs."""
        with tempfile.TemporaryDirectory() as folder:
            stubs = os.path.join(folder, "bin")
            tmp = os.path.join(folder, "tmp")
            os.mkdir(stubs)
            os.mkdir(tmp)
            for name, body in STUBS.items():
                path = os.path.join(stubs, name)
                with open(path, "w") as stub:
                    stub.write("#!/bin/bash\n" + body)
                os.chmod(path, 0o755)
            log = os.path.join(folder, "apt.log")
            env = {"PATH": stubs + ":/usr/bin:/bin", "TMPDIR": tmp, "FAKE_APT_LOG": log, "FAKE_APT_ANSWER": answer,
                   "LC_ALL": "C"}
            if lock_wait is not None:
                env["KELMIRO_PACKAGE_LOCK_WAIT"] = lock_wait
            with subprocess.Popen(["bash", SCRIPT], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  start_new_session=True) as script:
                if interrupt:
                    deadline = time.monotonic() + 30
                    while not os.path.exists(log) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    os.killpg(script.pid, signal.SIGINT)
                try:
                    _, stderr = script.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    os.killpg(script.pid, signal.SIGKILL)
                    raise
            timeouts = []
            if os.path.exists(log):
                with open(log) as runs:
                    for run in runs:
                        option = run.split()[1]
                        self.assertTrue(option.startswith("DPkg::Lock::Timeout="), run)
                        timeouts.append(int(option.split("=", 1)[1]))
            return script.returncode, stderr, timeouts, os.listdir(tmp)

    def test_lock_wait_is_read_as_decimal_seconds(self):
        cases = [
            (None, 300, "unset: the default"),
            ("", 300, "empty: the default"),
            ("0", 0, "no wait"),
            ("08", 8, "a leading zero before 8 is no octal digit"),
            ("09", 9, "nor before 9"),
            ("010", 10, "decimal, not octal 8"),
            ("0000", 0, "only zeros"),
            ("45", 45, "a plain number"),
        ]
        for lock_wait, seconds, why in cases:
            with self.subTest(why=why):
                status, errors, timeouts, left = self.run_script(lock_wait)
                self.assertEqual(status, 0, errors)
                self.assertNotIn("value too great", errors)
                self.assertEqual(len(timeouts), 2, "update and install")
                # Seconds may pass between the deadline's start and a run
                # on a loaded machine; the wait never grows.
                for timeout in timeouts:
                    self.assertLessEqual(timeout, seconds, why)
                    self.assertGreaterEqual(timeout, max(seconds - 5, 0), why)
                self.assertEqual(left, [], "the temporary file is removed")

    def test_a_lock_wait_that_is_no_number_is_refused(self):
        for lock_wait in ["abc", "-5", "1.5", " 8", "0x10"]:
            with self.subTest(lock_wait=lock_wait):
                status, errors, timeouts, left = self.run_script(lock_wait)
                self.assertEqual(status, 2, errors)
                self.assertIn('KELMIRO_PACKAGE_LOCK_WAIT must be a number of seconds, not "%s"' % lock_wait, errors)
                self.assertEqual(timeouts, [])
                self.assertEqual(left, [])

    def test_a_failed_install_says_why_and_leaves_no_temporary_file(self):
        status, errors, timeouts, left = self.run_script("0", answer="locked")
        self.assertEqual(status, 100)
        self.assertIn("E: Could not get lock /var/lib/dpkg/lock-frontend", errors)
        self.assertIn("Another package manager held /var/lib/dpkg/lock-frontend for longer than the 0 s", errors)
        self.assertEqual(timeouts, [0])
        self.assertEqual(left, [])

        status, errors, timeouts, left = self.run_script("08", answer="broken")
        self.assertEqual(status, 100)
        self.assertIn("E: Unable to locate package libnothing-dev", errors)
        self.assertEqual(len(timeouts), 1, "no install after a failed update")
        self.assertEqual(left, [])

    def test_an_interrupted_install_leaves_no_temporary_file(self):
        status, errors, timeouts, left = self.run_script("300", answer="slow", interrupt=True)
        self.assertNotEqual(status, 0)
        self.assertEqual(len(timeouts), 1)
        self.assertIn(timeouts[0], (300, 299))
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
