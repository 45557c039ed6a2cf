#!/usr/bin/python3
"""Checks the Windows release archive beside a Windows build: its name keeps
the version, it holds the program, README.txt and LICENSE.txt and nothing
else, and its texts have CR LF line ends throughout.

    check_archive.py BUILD-FOLDER VERSION LICENSE
"""
import pathlib
import re
import sys
import zipfile


def line_end_problems(name, data):
    problems = []
    if re.search(rb"(?<!\r)\n", data):
        problems.append(f"{name}: a line ends in LF alone")
    if re.search(rb"\r(?!\n)", data):
        problems.append(f"{name}: a CR without LF")
    if not data.endswith(b"\r\n"):
        problems.append(f"{name}: the last line has no line end")
    return problems


def main():
    folder, version, license_path = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    archives = sorted(folder.glob(f"velmora-{version}-windows-*.zip"))
    if len(archives) != 1:
        print(f"expected one velmora-{version}-windows-*.zip in {folder}, found {[a.name for a in archives]}")
        return 1
    problems = []
    with zipfile.ZipFile(archives[0]) as archive:
        names = sorted(archive.namelist())
        if names != ["LICENSE.txt", "README.txt", "velmora.exe"]:
            problems.append(f"members: {names}")
        else:
            exe = archive.read("velmora.exe")
            if exe != (folder / "velmora.exe").read_bytes():
                problems.append("velmora.exe differs from the one built")
            readme = archive.read("README.txt")
            licence = archive.read("LICENSE.txt")
            problems += line_end_problems("README.txt", readme)
            problems += line_end_problems("LICENSE.txt", licence)
            if b"@" in readme or version.encode() not in readme:
                problems.append("README.txt: the version is not filled in")
            wanted = pathlib.Path(license_path).read_bytes().replace(b"\n", b"\r\n")
            if licence != wanted:
                problems.append("LICENSE.txt is not the licence")
    for problem in problems:
        print(f"{archives[0].name}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
