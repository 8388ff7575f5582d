"""The Windows package's executable carries the project's version where Windows shows it."""

import unittest
import zipfile

from packages import COPYRIGHT, VERSION, WINDOWS
from version_resource import read_version_info

US_ENGLISH = 0x409
UNICODE_CODE_PAGE = 1200
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1


class VersionResource(unittest.TestCase):
    def test_the_packaged_executable_shows_the_project_version(self):
        with zipfile.ZipFile(WINDOWS.path) as archive:
            info = read_version_info(archive.read(f"{WINDOWS.top}/birthyear.exe"))
        version = tuple(int(part) for part in VERSION.split(".")) + (0,)
        self.assertEqual(info.file_version, version)
        self.assertEqual(info.product_version, version)
        self.assertEqual((info.file_os, info.file_type), (VOS_NT_WINDOWS32, VFT_APP))
        self.assertEqual(info.language, US_ENGLISH)
        self.assertEqual(info.translations, [(US_ENGLISH, UNICODE_CODE_PAGE)])
        self.assertEqual(info.strings, {"040904B0": {
            "CompanyName": "the birthyear authors",
            "FileDescription": "Asks your name and age and tells the year you were born",
            "FileVersion": VERSION,
            "InternalName": "birthyear",
            "LegalCopyright": COPYRIGHT,
            "OriginalFilename": "birthyear.exe",
            "ProductName": "birthyear",
            "ProductVersion": VERSION,
        }})


if __name__ == "__main__":
    unittest.main()
