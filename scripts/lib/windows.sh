# Builds the Windows program and prepares Wine to run it. Sets
# VELMORA_WINDOWS_ARGS to the CMake settings that make the Linux test build
# check and run it.
# locales: the tests run Wine in Japanese and Russian locales, made from its
# sources with localedef.
VELMORA_WINDOWS_PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 python3-pefile locales)

# The 32-bit program that we ship runs under Debian's 32-bit Wine. Where the
# kernel cannot start 32-bit programs, that Wine runs through qemu-i386 (see
# tests/wine/wine32); VELMORA_WINE32_THROUGH_QEMU=1 takes that way on any
# machine.
VELMORA_QEMU_I386=/usr/bin/qemu-i386

velmora_install_windows_packages() {
  # Debian's 32-bit Wine needs the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    velmora_as_root dpkg --add-architecture i386
    velmora_as_root apt-get update -q >&2
  fi
  velmora_install_packages "${VELMORA_WINDOWS_PACKAGES[@]}" wine32:i386
  if velmora_wine32_needs_qemu; then
    velmora_install_qemu_user
  fi
}

velmora_wine32_needs_qemu() {
  [ "${VELMORA_WINE32_THROUGH_QEMU-}" = 1 ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1
}

# QEMU's user mode from 8 on: 7.2 (Debian 12's own) lays out the memory of a
# 32-bit program where Wine reserves its own, and Wine cannot start. Where the
# release has none as new, it comes from the release's backports suite, from
# the archive that apt already takes the release from; only this one package
# is taken from there.
velmora_install_qemu_user() {
  local version
  version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
  if [ -n "$version" ] && dpkg --compare-versions "$version" ge 1:8; then
    return 0
  fi
  local release
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  velmora_as_root apt-get update -q >&2
  local candidate
  candidate=$(apt-cache show --no-all-versions qemu-user 2>/dev/null | sed -n 's/^Version: //p')
  local package=qemu-user
  if [ -z "$candidate" ] || dpkg --compare-versions "$candidate" lt 1:8; then
    if [ -z "$(velmora_release_archive "$release-backports")" ]; then
      local archive keyring
      read -r archive keyring < <(velmora_release_archive "$release") || true
      if [ -z "$archive" ]; then
        echo "No apt source for $release was found to add $release-backports from." >&2
        return 1
      fi
      echo "Adding $release-backports from $archive for qemu-user." >&2
      {
        echo "Types: deb"
        echo "URIs: $archive"
        echo "Suites: $release-backports"
        echo "Components: main"
        if [ -n "$keyring" ]; then echo "Signed-By: $keyring"; fi
      } | velmora_as_root tee /etc/apt/sources.list.d/velmora-backports.sources >/dev/null
      velmora_as_root apt-get update -q >&2
    fi
    package=qemu-user/$release-backports
  fi
  echo "Installing: $package" >&2
  # Without its recommendation qemu-user-binfmt, which would hand 32-bit
  # programs to QEMU machine-wide.
  velmora_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package" >&2
}

# velmora_release_archive SUITE: "URI KEYRING" of the first apt source of
# SUITE (the keyring empty when the source names none as a file), from the
# deb822 and the one-line source lists; nothing when none has it.
velmora_release_archive() {
  local suite=$1 file found
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    found=$(awk -v suite="$suite" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && enabled != "no" && uris != "") {
          split(uris, u, " ")
          print u[1], keyring
          found = 1
          exit
        }
        types = suites = uris = keyring = enabled = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      { field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "") }
      field == "types" { types = $0 }
      field == "suites" { suites = $0 }
      field == "uris" { uris = $0 }
      field == "signed-by" { keyring = ($0 ~ /^\//) ? $0 : "" }
      field == "enabled" { enabled = tolower($0) }
      END { if (!found) flush() }' "$file")
    if [ -n "$found" ]; then echo "$found"; return 0; fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    found=$(awk -v suite="$suite" '
      $1 != "deb" { next }
      {
        keyring = ""
        i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /^\[?signed-by=/) { keyring = $i; sub(/^\[?signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if ($(i + 1) == suite) { print $i, keyring; exit }
      }' "$file")
    if [ -n "$found" ]; then echo "$found"; return 0; fi
  done
}

velmora_build_windows() {
  local root=$VELMORA_ROOT
  velmora_build "$root/build-win32" --toolchain "$root/cmake/mingw-w64-i686.cmake"
  velmora_build "$root/build-win64" --toolchain "$root/cmake/mingw-w64-x86_64.cmake"
  mkdir -p "$root/build"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

  # The 64-bit build of the same sources goes through every session under
  # the 64-bit Wine, which every x86-64 kernel starts. Its prefix is made by
  # its first run (a 32-bit prefix left from before cannot serve it).
  local prefix64="$root/build/wineprefix"
  if grep -qs '^#arch=win32' "$prefix64/system.reg"; then rm -rf "$prefix64"; fi
  echo exit | WINEPREFIX="$prefix64" timeout 300 /usr/lib/wine/wine64 "$root/build-win64/velmora.exe" >/dev/null 2>&1 || true

  # The 32-bit program, the one we ship, goes through a choice of them under
  # the 32-bit Wine, with a 32-bit prefix of its own, made once (and made
  # again when Wine crashed while making it, as it may under qemu).
  local qemu=""
  if velmora_wine32_needs_qemu; then
    qemu=$VELMORA_QEMU_I386
    echo "This kernel does not start 32-bit programs (or VELMORA_WINE32_THROUGH_QEMU=1);" \
         "the 32-bit Wine runs through $qemu." >&2
  fi
  local prefix32="$root/build/wineprefix32" log="$root/build/wineprefix32.log" attempt
  if [ ! -f "$prefix32/.made" ]; then
    for attempt in 1 2; do
      echo "Making a 32-bit Wine prefix in $prefix32 ..." >&2
      rm -rf "$prefix32"
      if WINEPREFIX="$prefix32" WINEARCH=win32 timeout 600 \
           "$root/tests/wine/wine32" ${qemu:+--qemu "$qemu"} wineboot -i >"$log" 2>&1; then
        WINEPREFIX="$prefix32" timeout 60 wineserver -w || true
        touch "$prefix32/.made"
        break
      fi
      cat "$log" >&2
      echo "Making the 32-bit Wine prefix failed; its output is above and in $log." >&2
      [ "$attempt" -eq 1 ] || return 1
    done
  fi
  VELMORA_WINDOWS_ARGS=(
    "-DVELMORA_WINDOWS_EXES=$root/build-win32/velmora.exe=i386;$root/build-win64/velmora.exe=amd64"
    "-DVELMORA_WINE_LOADER=/usr/lib/wine/wine64"
    "-DVELMORA_WINE_EXE=$root/build-win64/velmora.exe"
    "-DVELMORA_WINE32_EXE=$root/build-win32/velmora.exe"
    "-DVELMORA_WINE32_QEMU=$qemu")
}
