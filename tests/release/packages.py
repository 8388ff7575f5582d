"""The release packages: where cpack writes them, what each holds and how a user runs it.

CTest sets the environment: the project's version, the folder of the packages, the source folder
(the executables keep its paths in their symbols), the command that runs a Windows program under
wine and the cross toolchain's addr2line.
"""

import os
import shlex
import subprocess
import sys
import tarfile
import zipfile

VERSION = os.environ["BIRTHYEAR_VERSION"]
PACKAGE_DIR = os.environ["BIRTHYEAR_PACKAGE_DIR"]
SOURCE_DIR = os.environ["BIRTHYEAR_SOURCE_DIR"]
WINE_RUN = shlex.split(os.environ["BIRTHYEAR_WINE_RUN"])
MINGW_ADDR2LINE = os.environ["BIRTHYEAR_MINGW_ADDR2LINE"]
TIMEOUT = 60


class Package:
    """One platform's archive: `files` are the paths below its top folder, with the README and
    the CHANGELOG in the folder `notes`. A user starts the program through `runner` (wine, for
    the Windows one) and the symbolizer through `interpreter`, with the addr2line that reads the
    program's symbols."""

    def __init__(self, system, suffix, files, program, symbolize, notes, runner=(),
                 interpreter=(), addr2line=()):
        self.top = f"birthyear-{VERSION}-{system}"
        self.path = os.path.join(PACKAGE_DIR, self.top + suffix)
        self.files = files
        self.program, self.symbolize, self.notes = program, symbolize, notes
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

    def run_program(self, top, stdin):
        """Runs the unpacked program in `top` on `stdin`; returns the completed process."""
        return run(self.runner + [os.path.join(top, self.program)], stdin, top)

    def run_symbolize(self, top, report):
        """Runs the unpacked symbolizer in `top` on `report`; returns the completed process."""
        return run(self.interpreter + [os.path.join(top, self.symbolize)] + self.addr2line +
                   [os.path.join(top, self.program)], report, top)


def run(command, stdin, folder):
    return subprocess.run(command, input=stdin, capture_output=True, cwd=folder, timeout=TIMEOUT)


LINUX = Package(
    "linux-x86_64", ".tar.gz",
    files=["bin/birthyear", "bin/symbolize",
           "share/doc/birthyear/CHANGELOG.md", "share/doc/birthyear/README.md"],
    program="bin/birthyear", symbolize="bin/symbolize", notes="share/doc/birthyear")

WINDOWS = Package(
    "win32", ".zip",
    files=["CHANGELOG.md", "README.md", "birthyear.exe", "symbolize.py"],
    program="birthyear.exe", symbolize="symbolize.py", notes="",
    runner=WINE_RUN, interpreter=[sys.executable], addr2line=["--addr2line", MINGW_ADDR2LINE])

PACKAGES = [LINUX, WINDOWS]
