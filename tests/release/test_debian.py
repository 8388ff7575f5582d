"""The Debian package: installed by dpkg into a scratch root and run from there, and what lintian
says of it."""

import os
import re
import subprocess
import tempfile
import unittest

from packages import DEBIAN, README_TEMPLATE, TIMEOUT
from readme import as_shown, check_command_example, command_example

FILES = ["usr/bin/birthyear", "usr/bin/birthyear-symbolize",
         "usr/lib/debug/usr/bin/birthyear.debug",
         "usr/share/doc/birthyear/README.md", "usr/share/doc/birthyear/THIRD-PARTY-NOTICES",
         "usr/share/doc/birthyear/changelog.gz", "usr/share/doc/birthyear/copyright",
         "usr/share/lintian/overrides/birthyear",
         "usr/share/man/man1/birthyear-symbolize.1.gz", "usr/share/man/man1/birthyear.1.gz"]
# dpkg looks for the tools it runs on the PATH, some of them in the system's folders.
DPKG_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.root = cls.scratch.name
        admin = os.path.join(cls.root, "var", "lib", "dpkg")
        for folder in ("info", "updates"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w", encoding="utf-8").close()
        cls.installed = subprocess.run(
            ["dpkg", f"--root={cls.root}", "--log=/dev/null", "--force-not-root", "--install",
             DEBIAN], capture_output=True, text=True, env=dict(os.environ, PATH=DPKG_PATH))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_installs_the_program_the_symbolizer_the_debug_file_and_the_notes(self):
        self.assertEqual(self.installed.returncode, 0, self.installed.stderr)
        listed = subprocess.run(["dpkg", f"--root={self.root}", "--listfiles", "birthyear"],
                                capture_output=True, text=True, check=True).stdout.split()
        files = sorted(os.path.relpath(path, "/") for path in listed
                       if not os.path.isdir(os.path.join(self.root, path.lstrip("/"))))
        self.assertEqual(files, FILES)

    def readme(self):
        readme = os.path.join(self.root, "usr", "share", "doc", "birthyear", "README.md")
        with open(readme, encoding="utf-8") as text:
            return text.read()

    def test_installed_program_symbolizes_its_report_as_its_readme_shows(self):
        # The README's command as it stands, with the scratch root's programs on the PATH.
        command, _ = command_example(self.readme(), "printf 'Ada\\n' | birthyear |")
        path = os.pathsep.join([os.path.join(self.root, "usr", "bin"), os.environ["PATH"]])
        symbolized = subprocess.run(["bash", "-c", command], capture_output=True, cwd=self.root,
                                    env=dict(os.environ, PATH=path), timeout=TIMEOUT)
        self.assertEqual(symbolized.stderr, b"")
        check_command_example(self, self.readme(), README_TEMPLATE, command,
                              as_shown(symbolized.stdout))

    def test_readme_names_the_files_of_the_package_and_its_manual_page(self):
        named = {path.rstrip("/") for path in re.findall(r"`(/usr/[^`]*)`", self.readme())}
        folder = "/usr/share/doc/birthyear"
        named |= {f"{folder}/{name}" for name in re.findall(
            r"`([^`/]+)`", self.readme().split(f"`{folder}/`", 1)[1].split("\n\n", 1)[0])}
        installed = {"/" + path for path in FILES if "lintian" not in path}
        self.assertEqual(named - {folder, "/usr/share/man/man1/birthyear-symbolize.1.gz"},
                         installed - {"/usr/share/man/man1/birthyear-symbolize.1.gz"})
        self.assertIn("`man birthyear`", self.readme())

    def test_lintian_reports_nothing_but_what_the_overrides_give_reasons_for(self):
        checked = subprocess.run(["lintian", "--pedantic", DEBIAN], capture_output=True,
                                 text=True)
        tags = [line for line in (checked.stdout + checked.stderr).splitlines()
                if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
        self.assertEqual(tags, [])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main()
