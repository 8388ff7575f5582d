"""The source release: the commit's sources below a top folder birthyear-VERSION, with the
commit's time in them; unpacked elsewhere, as a distribution builds from a tarball, the release
workflow passes from it, its own tests included, and makes the packages of a build from a clone
of the checkout, to the byte."""

import filecmp
import os
import subprocess
import tarfile
import tempfile
import unittest

from checkout import build_jobs, clone, finish, from_git, start
from packages import DEBIAN, LINUX, SOURCE_DIR, SOURCES, VERSION, WINDOWS
from test_reproducible import BUILD

TOP = f"birthyear-{VERSION}"
PACKAGES = [os.path.basename(path) for path in (LINUX.path, WINDOWS.path, DEBIAN)]


def git(*arguments):
    return subprocess.run(["git", "-C", SOURCE_DIR, *arguments], capture_output=True, text=True,
                          check=True).stdout


class SourceRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not from_git():
            raise unittest.SkipTest("built from a source release: there is no history to "
                                    "export one from, nor a checkout to compare it with")

    def test_holds_the_committed_files_below_its_top_folder_and_the_commit_time(self):
        committed = git("ls-tree", "-r", "--name-only", "HEAD").splitlines()
        with tarfile.open(SOURCES) as tarball:
            files = [member.name for member in tarball.getmembers() if not member.isdir()]
            recorded = tarball.extractfile(f"{TOP}/packaging/commit-time").read()
        self.assertEqual(sorted(files), sorted(f"{TOP}/{name}" for name in committed))
        self.assertEqual(recorded.decode().strip(), git("log", "-1", "--format=%ct").strip())

    def test_is_made_from_a_checkout_reached_through_a_symbolic_link(self):
        # git names the checkout's top folder by its real path, CMake by the path it was given.
        with tempfile.TemporaryDirectory() as scratch:
            link, build = os.path.join(scratch, "link"), os.path.join(scratch, "build")
            os.symlink(SOURCE_DIR, link)
            subprocess.run(["cmake", "-S", link, "--preset", "release", "-B", build],
                           capture_output=True, check=True)
            targets = subprocess.run(["cmake", "--build", build, "--target", "help"],
                                     capture_output=True, text=True, check=True).stdout
            self.assertIn("birthyear_source", targets)

    def test_release_workflow_passes_from_it_and_gives_the_packages_of_a_checkout(self):
        with tempfile.TemporaryDirectory() as scratch:
            with tarfile.open(SOURCES) as tarball:
                # The "data" filter refuses members out of the folder, where Python has it.
                options = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
                tarball.extractall(os.path.join(scratch, "unpacked"), **options)
            unpacked = os.path.join(scratch, "unpacked", TOP)
            checkout = clone(os.path.join(scratch, "checkout", "birthyear"))
            jobs = build_jobs(2)
            builds = [start("cmake --workflow --preset release", unpacked),
                      start(BUILD.format(jobs=jobs, targets="birthyear_shipped birthyear_win32"),
                            checkout)]
            try:
                workflow = finish(builds[0], self).decode(errors="replace")
            finally:  # the other build waited for, not left running in a removed folder
                finish(builds[1], self)
            self.assertRegex(workflow, r"\n100% tests passed, 0 tests failed out of \d+\n")
            equal, differ, missing = filecmp.cmpfiles(
                os.path.join(unpacked, "build", "release"),
                os.path.join(checkout, "build", "release"), PACKAGES, shallow=False)
            self.assertEqual((sorted(equal), differ, missing), (sorted(PACKAGES), [], []))


if __name__ == "__main__":
    unittest.main()
