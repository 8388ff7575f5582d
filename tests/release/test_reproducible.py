"""The same commit gives the same bytes wherever it is built: the release built in two fresh
clones, in folders of different names and depths, gives packages equal to the byte."""

import filecmp
import os
import tempfile
import unittest

from checkout import build_jobs, clone, finish, start
from packages import DEBIAN, LINUX, WINDOWS

# The release's packages and nothing more: no tests, and no wine prefix, which only they need
# (make's install targets then build what they install, not everything).
BUILD = ("cmake --preset release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null && "
         "cmake --build --preset release --target birthyear_shipped birthyear_win32 -j {jobs} "
         ">/dev/null && cpack --preset release >/dev/null")
RELEASE_FILES = [os.path.basename(path) for path in (LINUX.path, WINDOWS.path, DEBIAN)] + [
    "SHA256SUMS"]


class Reproducible(unittest.TestCase):
    def test_two_fresh_clones_give_the_same_packages(self):
        with tempfile.TemporaryDirectory() as scratch:
            folders = [clone(os.path.join(scratch, "one", "birthyear")),
                       clone(os.path.join(scratch, "second-place", "deeper", "elsewhere"))]
            builds = [start(BUILD.format(jobs=build_jobs(len(folders))), folder)
                      for folder in folders]
            for build in builds:
                finish(build, self)
            first, second = (os.path.join(folder, "build", "release") for folder in folders)
            equal, differ, missing = filecmp.cmpfiles(first, second, RELEASE_FILES,
                                                      shallow=False)
            self.assertEqual((differ, missing), ([], []))
            self.assertEqual(sorted(equal), sorted(RELEASE_FILES))


if __name__ == "__main__":
    unittest.main()
