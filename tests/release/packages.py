"""The release packages: where cpack writes them, what each holds and how a user runs it.

CTest sets the environment: the project's version, the folder of the packages and of the build
(whose executables are the packaged ones before stripping), the source folder, the command that
runs a Windows program under wine and the cross toolchain's binutils.
"""

import os
import shlex
import subprocess
import sys
import tarfile
import zipfile

VERSION = os.environ["BIRTHYEAR_VERSION"]
PACKAGE_DIR = os.environ["BIRTHYEAR_PACKAGE_DIR"]
BUILD_DIR = os.environ["BIRTHYEAR_BUILD_DIR"]
WIN32_BUILD_DIR = os.environ["BIRTHYEAR_WIN32_BUILD_DIR"]
SOURCE_DIR = os.environ["BIRTHYEAR_SOURCE_DIR"]
WINE_RUN = shlex.split(os.environ["BIRTHYEAR_WINE_RUN"])
MINGW_ADDR2LINE = os.environ["BIRTHYEAR_MINGW_ADDR2LINE"]
MINGW_OBJDUMP = os.environ["BIRTHYEAR_MINGW_OBJDUMP"]
TIMEOUT = 60
# The template each package's README is made from.
README_TEMPLATE = os.path.join(SOURCE_DIR, "packaging", "README.md.in")


def _copyright():
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as licence:
        return next(line.strip() for line in licence if line.startswith("Copyright "))


COPYRIGHT = _copyright()  # "Copyright (c) YEAR the birthyear authors"


class Package:
    """One platform's archive: `files` are the paths below its top folder, the README, the
    licence and the notices on top, `notes` the paths of the README, the licence and the
    changelog, `debug` that of the program's debug file. A user starts the program through
    `runner` (wine, for the Windows one) and the symbolizer through `interpreter`, with the
    addr2line that reads the program's debug information, and `objdump` reads its headers.
    `built` is the program as the build linked it, before stripping."""

    def __init__(self, system, suffix, files, program, symbolize, notes, debug, built, objdump,
                 runner=(), interpreter=(), addr2line=()):
        self.top = f"birthyear-{VERSION}-{system}"
        self.path = os.path.join(PACKAGE_DIR, self.top + suffix)
        self.files = files
        self.program, self.symbolize = program, symbolize
        self.readme, self.licence, self.changelog = notes
        self.debug, self.built, self.objdump = debug, built, objdump
        self.runner, self.interpreter = list(runner), list(interpreter)
        self.addr2line = list(addr2line)

    def members(self):
        """The file names in the archive, directories left out."""
        if self.path.endswith(".zip"):
            with zipfile.ZipFile(self.path) as archive:
                return [name for name in archive.namelist() if not name.endswith("/")]
        with tarfile.open(self.path) as archive:
            return [member.name for member in archive.getmembers() if not member.isdir()]

    def unpack(self, folder):
        """Unpacks the archive into `folder` and returns the unpacked top folder."""
        if self.path.endswith(".zip"):
            with zipfile.ZipFile(self.path) as archive:
                archive.extractall(folder)
        else:
            with tarfile.open(self.path) as archive:
                # The "data" filter keeps the executable bits and refuses paths out of `folder`.
                if hasattr(tarfile, "data_filter"):
                    archive.extractall(folder, filter="data")
                else:
                    archive.extractall(folder)
        return os.path.join(folder, self.top)

    def run_program(self, top, stdin, program=None):
        """Runs the unpacked program in `top` (or `program`) on `stdin`; returns the completed
        process."""
        return run(self.runner + [program or os.path.join(top, self.program)], stdin, top)

    def run_symbolize(self, top, report, program=None, python_alone=False):
        """Runs the unpacked symbolizer in `top` on `report`, for the unpacked program or
        `program`, with the addr2line of the program's toolchain, or with Python alone and
        nothing on the PATH; returns the completed process."""
        script = os.path.join(top, self.symbolize)
        program = program or os.path.join(top, self.program)
        if python_alone:  # as its #! line cannot find it then
            return run([sys.executable, script, program], report, top, env={"PATH": ""})
        return run(self.interpreter + [script] + self.addr2line + [program], report, top)


def run(command, stdin, folder, env=None):
    return subprocess.run(command, input=stdin, capture_output=True, cwd=folder, timeout=TIMEOUT,
                          env=env)


LINUX = Package(
    "linux-x86_64", ".tar.gz",
    files=["LICENSE", "README.md", "THIRD-PARTY-NOTICES", "bin/.debug/birthyear.debug",
           "bin/birthyear", "bin/birthyear-symbolize", "share/doc/birthyear/CHANGELOG.md",
           "share/man/man1/birthyear.1.gz", "share/man/man1/birthyear-symbolize.1.gz"],
    program="bin/birthyear", symbolize="bin/birthyear-symbolize",
    notes=("README.md", "LICENSE", "share/doc/birthyear/CHANGELOG.md"),
    debug="bin/.debug/birthyear.debug", built=os.path.join(BUILD_DIR, "birthyear"),
    objdump="objdump")

WINDOWS = Package(
    "win32", ".zip",
    # The notes as Windows text files: CR LF line ends, and a suffix that opens them.
    files=["CHANGELOG.txt", "LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt",
           "birthyear.debug", "birthyear.exe", "symbolize.py"],
    program="birthyear.exe", symbolize="symbolize.py",
    notes=("README.txt", "LICENSE.txt", "CHANGELOG.txt"), debug="birthyear.debug",
    built=os.path.join(WIN32_BUILD_DIR, "birthyear.exe"), objdump=MINGW_OBJDUMP,
    runner=WINE_RUN, interpreter=[sys.executable], addr2line=["--addr2line", MINGW_ADDR2LINE])

ARCHIVES = [LINUX, WINDOWS]
DEBIAN = os.path.join(PACKAGE_DIR, f"birthyear_{VERSION}_amd64.deb")
# The source release: made from a git checkout only.
SOURCES = os.path.join(PACKAGE_DIR, f"birthyear-{VERSION}.tar.gz")
