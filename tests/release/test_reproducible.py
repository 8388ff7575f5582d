"""The same commit gives the same bytes wherever it is built: the release built in two fresh
clones, in folders of different names and depths, the second in another time zone, with another
umask and, when the tests run as root, by another account, gives packages equal to the byte."""

import filecmp
import os
import tempfile
import unittest

from checkout import build_jobs, clone, finish, from_git, start
from packages import DEBIAN, LINUX, SOURCES, WINDOWS

# The release's packages and nothing more: no tests, and no wine prefix, which only they need
# (make's install targets then build what they install, not everything).
BUILD = ("cmake --preset release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null && "
         "cmake --build --preset release --target {targets} -j {jobs} >/dev/null && "
         "cpack --preset release >/dev/null")
TARGETS = "birthyear_shipped birthyear_win32" + (" birthyear_source" if from_git() else "")
RELEASE_FILES = [os.path.basename(path) for path in (LINUX.path, WINDOWS.path, DEBIAN)] + (
    [os.path.basename(SOURCES)] if from_git() else []) + ["SHA256SUMS"]
# The second builder: far from UTC, with a umask that keeps the group from writing and the
# world from reading, as many a build machine has it, and (only root can switch) "nobody".
ELSEWHERE = {"TZ": "IST-5:30"}
UMASK = 0o027
NOBODY = 65534


def as_another_builder(scratch, folder):
    """The options of a build in `folder`, below `scratch`, by the second builder; the folder
    becomes theirs, and the folders above it open to them."""
    if os.geteuid() != 0:
        return {"umask": UMASK}
    parent = folder
    while parent != scratch:
        parent = os.path.dirname(parent)
        os.chmod(parent, 0o755)  # TemporaryDirectory makes its folder the owner's alone
    for top, folders, files in os.walk(folder):
        for name in [top] + [os.path.join(top, entry) for entry in folders + files]:
            os.lchown(name, NOBODY, NOBODY)
    return {"umask": UMASK, "user": NOBODY, "group": NOBODY, "extra_groups": []}


class Reproducible(unittest.TestCase):
    def test_two_fresh_clones_give_the_same_packages(self):
        with tempfile.TemporaryDirectory() as scratch:
            folders = [clone(os.path.join(scratch, "one", "birthyear")),
                       clone(os.path.join(scratch, "second-place", "deeper", "elsewhere"))]
            jobs = build_jobs(len(folders))
            builds = [start(BUILD.format(jobs=jobs, targets=TARGETS), folders[0]),
                      start(BUILD.format(jobs=jobs, targets=TARGETS), folders[1],
                            env=dict(os.environ, HOME=folders[1], **ELSEWHERE),
                            **as_another_builder(scratch, folders[1]))]
            for build in builds:
                finish(build, self)
            first, second = (os.path.join(folder, "build", "release") for folder in folders)
            equal, differ, missing = filecmp.cmpfiles(first, second, RELEASE_FILES,
                                                      shallow=False)
            self.assertEqual((differ, missing), ([], []))
            self.assertEqual(sorted(equal), sorted(RELEASE_FILES))


if __name__ == "__main__":
    unittest.main()
