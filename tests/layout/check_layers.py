#!/usr/bin/env python3
"""Checks the source tree's layering from its #include lines.

- The portable layers include only downwards: player > media > help > console.
- Nothing portable includes a platform's folder; only the system-call seam
  platform/platform_api.h is shared.
- On Linux, mci/ > audio/ > process/; a module's source includes no program
  C++ header beyond its kind's C boundary and export helper.
- No two headers share a name.

Usage: check_layers.py SOURCE_DIR; prints each breach and exits 1 on any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PORTABLE = ["console", "help", "media", "player"]  # lowest first
LINUX = ["process", "audio", "mci"]  # lowest first, below terminal/ and main.cpp
# What a module may include of the program: its kind's boundary and export
# helper and what those need, and its own private helpers.
MODULE_ALLOWED = re.compile(
    r"^(audio/(audio_format|audio_format_abi|audio_format_boundary|channel_layout|sixteen_bits|reason_boundary)\.h"
    r"|audio/decoders/(decoder_abi|decoder_export|midi_file|tempo_map)\.h"
    r"|audio/outputs/(output_abi|output_export|pulse_stream)\.h"
    r"|terminal/(line_editor_abi|line_editor_export|history_file|name_completion|terminal_locale)\.h)$")
MODULE_SOURCE = re.compile(r"^(audio/decoders/\w+_decoder|audio/outputs/\w+_output|terminal/editor_line_reader)\.cpp$")


def main(source_dir):
    src = pathlib.Path(source_dir) / "src"
    linux = src / "platform" / "linux"
    breaches = []
    headers = {}
    for path in sorted(src.rglob("*")):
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
        if path.is_relative_to(linux):
            inner = path.relative_to(linux).parts[0]
            if inner in LINUX:
                level = LINUX.index(inner)
                for name in includes:
                    first = name.split("/")[0]
                    if first in LINUX and LINUX.index(first) > level:
                        breaches.append(f"{relative}: {inner}/ includes {name}, a higher layer")
                    if first in ("terminal", "player") and inner != "terminal":
                        breaches.append(f"{relative}: {inner}/ includes {name}")
            if MODULE_SOURCE.match(path.relative_to(linux).as_posix()) and path.name not in ("module_output.cpp", "module_decoder.cpp"):
                for name in includes:
                    if not MODULE_ALLOWED.match(name):
                        breaches.append(f"{relative}: a module includes the program's {name}")
    for name, places in headers.items():
        if len(places) > 1:
            breaches.append(f"two headers named {name}: {', '.join(places)}")
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
