"""Fresh clones of the commit under test, for the tests that build from one as a user or a
packager would: nothing of the build folders this test run uses comes along. Built from a
source release, they are fresh copies of its sources."""

import os
import shutil
import subprocess

from packages import SOURCE_DIR

TIMEOUT = 600


def from_git():
    """True when the sources under test are a git checkout of their own; False when they are
    an unpacked source release, which has no history."""
    if shutil.which("git") is None:
        return False
    found = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--show-toplevel"],
                           capture_output=True, text=True)
    return found.returncode == 0 and os.path.samefile(found.stdout.strip(), SOURCE_DIR)


def clone(folder):
    """Clones the checkout's commit into `folder`; returns `folder`. What is not committed is
    not in it. Sources from a source release are copied instead, their build folder left
    out."""
    if not from_git():
        shutil.copytree(SOURCE_DIR, folder, symlinks=True,
                        ignore=lambda top, names: ["build"] if os.path.samefile(
                            top, SOURCE_DIR) else [])
        return folder
    commit = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "HEAD"], capture_output=True,
                            text=True, check=True).stdout.strip()
    subprocess.run(["git", "clone", "--quiet", "--no-checkout", SOURCE_DIR, folder], check=True)
    subprocess.run(["git", "-C", folder, "checkout", "--quiet", "--detach", commit], check=True)
    return folder


def build_jobs(builds_at_once=1):
    """The jobs of one build when `builds_at_once` run side by side."""
    return str(max(1, (os.cpu_count() or 2) // builds_at_once))


def start(command, folder, **options):
    """Starts `command` (a shell command) in `folder`, its output kept for a failure's
    message."""
    return subprocess.Popen(["bash", "-c", command], cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, **options)


def finish(process, test):
    """Waits for `process` and fails `test` with its output when it did not succeed; returns
    the output."""
    out, _ = process.communicate(timeout=TIMEOUT)
    test.assertEqual(process.returncode, 0, out.decode(errors="replace")[-4000:])
    return out
