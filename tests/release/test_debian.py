"""The Debian package: installed by dpkg into a scratch root and run from there, and what lintian
says of it."""

import os
import subprocess
import tempfile
import unittest

from packages import DEBIAN, README_TEMPLATE, TIMEOUT, run
from readme import check_command_example
from test_packages import REPORT_INPUT, manual_example, manual_section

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

    def test_installed_program_symbolizes_its_report_as_its_readme_shows(self):
        program = os.path.join(self.root, "usr", "bin", "birthyear")
        report = run([program], REPORT_INPUT, self.root)
        symbolized = run([os.path.join(self.root, "usr", "bin", "birthyear-symbolize"), program],
                         report.stdout, self.root)
        self.assertEqual(symbolized.stderr, b"")
        readme = os.path.join(self.root, "usr", "share", "doc", "birthyear", "README.md")
        with open(readme, encoding="utf-8") as text:
            check_command_example(self, text.read(), README_TEMPLATE,
                                  "printf 'Ada\\n' | bin/birthyear", symbolized.stdout.decode())

    def test_report_command_of_the_manual_page(self):
        # The manual's command as a user types it, with the scratch root in place of the root.
        usr = os.path.join(self.root, "usr")
        [command] = manual_example(manual_section(usr, "REPORTS"))
        self.assertIn(" /usr/bin/birthyear", command)
        symbolized = subprocess.run(
            ["bash", "-c", command.replace(" /usr/bin/", f" {usr}/bin/")], capture_output=True,
            cwd=self.root, timeout=TIMEOUT,
            env=dict(os.environ, PATH=os.pathsep.join([os.path.join(usr, "bin"),
                                                       os.environ.get("PATH", "")])))
        self.assertEqual(symbolized.stderr, b"")
        readme = os.path.join(usr, "share", "doc", "birthyear", "README.md")
        with open(readme, encoding="utf-8") as text:
            check_command_example(self, text.read(), README_TEMPLATE,
                                  "printf 'Ada\\n' | bin/birthyear", symbolized.stdout.decode())

    def test_lintian_reports_nothing_but_what_the_overrides_give_reasons_for(self):
        checked = subprocess.run(["lintian", "--pedantic", DEBIAN], capture_output=True,
                                 text=True)
        tags = [line for line in (checked.stdout + checked.stderr).splitlines()
                if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
        self.assertEqual(tags, [])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main()
