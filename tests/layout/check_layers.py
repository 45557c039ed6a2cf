#!/usr/bin/env python3
"""Checks the source tree's layering from its #include lines.

- The portable layers include only downwards: player > media > help > console.
- Nothing portable includes a platform's folder; only the system-call seam
  platform/platform_api.h is shared.
- On Linux, mci/ > audio/ > process/.
- In audio/, each folder is a room for one kind of reader (audio/README.md):
  the program's rooms engine/ > host/, over the rooms both sides share,
  common/ > boundary/. The module folders decoders/ and outputs/ hold only
  code compiled into a module: they include only the shared rooms and their
  own folder, and nothing outside them includes them. The audio/ folder
  itself holds its README and nothing else.
- The line editor module (terminal/editor_line_reader.cpp) includes only its
  kind's C boundary, export helper and the terminal's text helpers.
- No two headers share a name.

Usage: check_layers.py SOURCE_DIR; prints each breach and exits 1 on any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PORTABLE = ["console", "help", "media", "player"]  # lowest first
LINUX = ["process", "audio", "mci"]  # lowest first, below terminal/ and main.cpp
AUDIO_PROGRAM = ["host", "engine"]  # lowest first; both above the shared rooms
AUDIO_SHARED = ["boundary", "common"]  # lowest first
AUDIO_MODULES = ["decoders", "outputs"]
EDITOR_MODULE = "terminal/editor_line_reader.cpp"
EDITOR_ALLOWED = re.compile(
    r"^terminal/(line_editor_abi|line_editor_export|history_file|name_completion|terminal_locale)\.h$")


def audio_room(name):
    """The audio room an include or a path (relative to platform/linux) is in, or None."""
    parts = name.split("/")
    if len(parts) >= 3 and parts[0] == "audio":
        return parts[1]
    return None


def audio_breaches(relative, room, includes):
    breaches = []
    for name in includes:
        target = audio_room(name)
        first = name.split("/")[0]
        if room in AUDIO_MODULES:
            if target in AUDIO_SHARED or target == room:
                continue
            breaches.append(f"{relative}: module code includes the program's {name}")
            continue
        if target in AUDIO_MODULES:
            breaches.append(f"{relative}: {room}/ includes {name}, code compiled into a module")
        elif room in AUDIO_SHARED:
            if first != "audio" or target not in AUDIO_SHARED:
                breaches.append(f"{relative}: shared {room}/ includes {name}, which a module cannot have")
            elif AUDIO_SHARED.index(target) > AUDIO_SHARED.index(room):
                breaches.append(f"{relative}: {room}/ includes {name}, a higher room")
        elif room in AUDIO_PROGRAM and target in AUDIO_PROGRAM:
            if AUDIO_PROGRAM.index(target) > AUDIO_PROGRAM.index(room):
                breaches.append(f"{relative}: {room}/ includes {name}, a higher room")
    return breaches


def main(source_dir):
    src = pathlib.Path(source_dir) / "src"
    linux = src / "platform" / "linux"
    audio = linux / "audio"
    breaches = []
    headers = {}
    for path in sorted(src.rglob("*")):
        if path.parent == audio and path.is_file() and path.name != "README.md":
            breaches.append(f"{path.relative_to(src)}: audio/ holds rooms only; put the file in the room of its reader")
        if path.suffix not in (".h", ".cpp", ".c"):
            continue
        relative = path.relative_to(src)
        if path.suffix == ".h":
            headers.setdefault(path.name, []).append(str(relative))
        includes = INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))
        top = relative.parts[0]
        if top in PORTABLE:
            level = PORTABLE.index(top)
            for name in includes:
                first = name.split("/")[0]
                if first in PORTABLE and PORTABLE.index(first) > level:
                    breaches.append(f"{relative}: {top}/ includes {name}, a higher layer")
                if first == "platform" and name != "platform/platform_api.h":
                    breaches.append(f"{relative}: portable code includes {name}")
        if not path.is_relative_to(linux):
            continue
        inner_path = path.relative_to(linux)
        inner = inner_path.parts[0]
        if inner in LINUX:
            level = LINUX.index(inner)
            for name in includes:
                first = name.split("/")[0]
                if first in LINUX and LINUX.index(first) > level:
                    breaches.append(f"{relative}: {inner}/ includes {name}, a higher layer")
                if first in ("terminal", "player") and inner != "terminal":
                    breaches.append(f"{relative}: {inner}/ includes {name}")
        room = audio_room(inner_path.as_posix())
        if room is not None:
            if room not in AUDIO_PROGRAM + AUDIO_SHARED + AUDIO_MODULES:
                breaches.append(f"{relative}: audio/{room}/ is no room of audio/README.md")
            else:
                breaches += audio_breaches(relative, room, includes)
        elif inner != "audio":
            # Outside audio/, the program never includes code compiled into a module.
            for name in includes:
                if audio_room(name) in AUDIO_MODULES:
                    breaches.append(f"{relative}: the program includes {name}, code compiled into a module")
        if inner_path.as_posix() == EDITOR_MODULE:
            for name in includes:
                if not EDITOR_ALLOWED.match(name):
                    breaches.append(f"{relative}: a module includes the program's {name}")
    for name, places in headers.items():
        if len(places) > 1:
            breaches.append(f"two headers named {name}: {', '.join(places)}")
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
