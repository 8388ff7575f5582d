"""The calls a Windows program makes into the system DLLs, as wine's relay trace shows them: only
calls whose return address lies in the program's own image count, so the DLLs' calls among
themselves stay out. Wine's default RelayExclude hides the thread-local, last-error and
critical-section calls; the prefix given gets an exclusion list that hides none of them.

usage: relay_calls.py PREFIX PROGRAM INPUT_FILE
Prints the calls before the first WriteFile one per line (DLL.routine), then the count of every
routine over the whole run.
"""

import collections
import os
import re
import struct
import subprocess
import sys
import tempfile

CALL = re.compile(rb"^([0-9a-f]+):[0-9a-f]+:Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_@?$]+)\(.*\) "
                  rb"ret=([0-9a-f]+)")
# Excludes one routine no program of ours calls: an empty value would bring the default back.
RELAY_EXCLUDE = "ntdll.RtlNtStatusToDosErrorNoTeb"


def image_range(program):
    """The virtual addresses the program's image spans: [base, base + size)."""
    with open(program, "rb") as image:
        data = image.read(4096)
    header = struct.unpack_from("<I", data, 0x3C)[0]
    optional = header + 24
    base = struct.unpack_from("<I", data, optional + 28)[0]
    size = struct.unpack_from("<I", data, optional + 56)[0]
    return base, base + size


def _environment(prefix, extra):
    env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), WINEARCH="win32",
               WINEDLLOVERRIDES="winedbg.exe=d", **extra)
    return env


def prepare_prefix(prefix):
    """Clears the exclusion list, and leaves the prefix's server and services running with no
    debug channel: a service that started with the relay trace on would write its own trace into
    the program's, line through line."""
    env = _environment(prefix, {"WINEDEBUG": "-all"})
    subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayExclude",
                    "/t", "REG_SZ", "/d", RELAY_EXCLUDE, "/f"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def traced_calls(prefix, program, input_path):
    """[(dll, routine)] of the program's own calls, in order. Other processes of the prefix
    (wine's services) may trace too, and their programs may lie at the same addresses: the
    program's process is the one whose image calls GetStdHandle."""
    low, high = image_range(program)
    with tempfile.TemporaryFile() as trace, open(input_path, "rb") as given:
        subprocess.run(["wine", program], stdin=given, stdout=subprocess.DEVNULL, stderr=trace,
                       env=_environment(prefix, {"WINEDEBUG": "+pid,+relay"}), check=False)
        trace.seek(0)
        calls = collections.defaultdict(list)
        for line in trace:
            found = CALL.match(line)
            if found and low <= int(found.group(4), 16) < high:
                calls[found.group(1)].append((found.group(2).decode().upper(),
                                              found.group(3).decode()))
    ours = [c for c in calls.values() if ("KERNEL32", "GetStdHandle") in c]
    if len(ours) != 1:
        sys.exit(f"relay_calls.py: {len(ours)} processes of the trace call GetStdHandle")
    return ours[0]


def before_first_write(calls):
    end = next((i for i, call in enumerate(calls) if call[1] == "WriteFile"), len(calls))
    return calls[:end]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    prefix, program, input_path = sys.argv[1:]
    prepare_prefix(prefix)
    try:
        calls = traced_calls(prefix, program, input_path)
    finally:
        subprocess.run(["wineserver", "-k"], env=_environment(prefix, {}), check=False)
    start = before_first_write(calls)
    print(f"{len(start)} calls before the first WriteFile:")
    for dll, routine in start:
        print(f"  {dll}.{routine}")
    print("every call of the run:")
    for (dll, routine), count in sorted(collections.Counter(calls).items()):
        print(f"  {count:8} {dll}.{routine}")


if __name__ == "__main__":
    main()
