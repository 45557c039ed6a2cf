#!/usr/bin/env bash
# The Debian package on a fresh Debian 12 system:
#   debian_package_test.sh PACKAGE.deb
# apt installs it from the package file alone, with what it recommends and
# then without; the player on the PATH plays through a PulseAudio server
# (recorded), man finds its page, and purging it leaves none of its files.
#
# Needs root (mounts and chroot) and Debian's package mirror. The base system
# (debootstrap --variant=minbase bookworm, with man-db) is made once and kept
# in $VELMORA_DEBIAN_CACHE (/var/cache/velmora), with the packages apt
# fetched; each run works on throwaway overlays of it, in a mount namespace of
# its own, so that nothing mounted outlives the run.
set -euo pipefail

mirror=http://deb.debian.org/debian
cache=${VELMORA_DEBIAN_CACHE:-/var/cache/velmora}
base=$cache/bookworm-minbase
archives=$cache/archives

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The base system, made when missing and its package lists refreshed once a day.
prepare_base() {
  if [ ! -e "$base/.complete" ]; then
    echo "Making the Debian 12 base system in $base (once) ..." >&2
    rm -rf --one-file-system "$base.new"
    timeout 1800 debootstrap --variant=minbase --include=man-db bookworm "$base.new" "$mirror" \
      >"$cache/debootstrap.log" 2>&1 || { tail -n 30 "$cache/debootstrap.log" >&2; fail "debootstrap"; }
    cat >"$base.new/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
    # The lists of the suites above are fetched below.
    rm -rf "$base.new/var/lib/apt/lists/"* "$base.new/var/cache/apt/archives/"*.deb
    touch "$base.new/.complete"
    mv "$base.new" "$base"
  fi
  if [ -z "$(find "$base/var/lib/apt/lists" -maxdepth 1 -name '*Packages*' -mmin -1440 -print -quit)" ]; then
    echo "Refreshing the base system's package lists ..." >&2
    cp /etc/resolv.conf "$base/etc/resolv.conf"
    timeout 600 chroot "$base" apt-get update -q >"$cache/update.log" 2>&1 ||
      { cat "$cache/update.log" >&2; fail "apt-get update in the base system"; }
  fi
}

# --- Inside a mount namespace of our own ---

# Mounts a fresh overlay of the base system at $run/NAME and sets root to it.
new_root() {
  root=$run/$1
  mkdir -p "$root" "$run/layers/$1.upper" "$run/layers/$1.work"
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$run/layers/$1.upper,workdir=$run/layers/$1.work" "$root"
  mount -t proc proc "$root/proc"
  mkdir -p "$root/dev/shm" "$root/run/velmora-pulse"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  mount --bind "$run/pulse" "$root/run/velmora-pulse"
  [ -c "$root/dev/null" ] || fail "the base system has no /dev/null"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The manual page index is not needed to find a page: no rebuilding it
  # after every package.
  rm -f "$root/var/lib/man-db/auto-update"
  install -m 0644 "$deb" "$root/tmp/"
  cp -r "$run/media" "$root/tmp/media"
}

in_root() {
  timeout 600 chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C \
    DEBIAN_FRONTEND=noninteractive PULSE_SERVER=unix:/run/velmora-pulse/native "$@"
}

apt_get() {
  in_root apt-get -q -y -o Dpkg::Options::=--force-unsafe-io "$@" >"$run/apt.log" 2>&1 ||
    { cat "$run/apt.log" >&2; fail "apt-get $*"; }
}

# velmora on the PATH plays FILE to its end: it says so, says nothing on
# standard error, and the sound server hears it peak above PEAK (0.3, the
# tone's half scale less a margin, when not given).
plays() {
  local file=$1 least=${2:-0.3}
  # A short latency: the server hands the recorder its sound in small pieces,
  # not in the seconds-long ones it would otherwise keep until the end. Raw
  # samples: a WAV header is written only as the recorder ends, and a
  # recorder stopped by a signal does not always get that far.
  PULSE_SERVER=unix:$run/pulse/native timeout 60 parec -d null.monitor --latency-msec=20 \
    --raw --format=s16le --rate=44100 --channels=2 "$run/heard.raw" &
  local recorder=$! i
  # The tone counts only once the recorder listens.
  for i in $(seq 100); do
    [ -n "$(PULSE_SERVER=unix:$run/pulse/native pactl list short source-outputs)" ] && break
    sleep 0.05
  done
  [ -n "$(PULSE_SERVER=unix:$run/pulse/native pactl list short source-outputs)" ] ||
    fail "parec did not start recording"
  local out err status=0
  out=$(printf 'play /w\nexit 4\n' | in_root velmora "$file" 2>"$run/stderr") || status=$?
  kill -TERM $recorder
  wait $recorder || true
  err=$(cat "$run/stderr")
  [ "$status" -eq 4 ] || fail "velmora $file: exit status $status, expected 4; output: $out"
  [[ $out == *"[Command Line]Open : $file"*"Play - $file"* && $out != *MCI* ]] ||
    fail "velmora $file did not play: $out"
  [ -z "$err" ] || fail "velmora $file wrote to standard error: $err"
  local peak
  peak=$(sox -t raw -e signed -b 16 -r 44100 -c 2 "$run/heard.raw" -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}')
  awk -v p="$peak" -v least="$least" 'BEGIN { exit !(p > least) }' ||
    fail "velmora $file: the sound server heard a peak of $peak"
  echo "  plays $file (heard a peak of $peak)" >&2
}

# velmora refuses FILE with the open error, quietly, and goes on.
refuses() {
  local file=$1 out
  out=$(printf 'open %s\nopen /tmp/media/tone.wav\nsplay\nexit\n' "$file" | in_root velmora 2>"$run/stderr")
  [[ $out == *">MCI OPEN ERROR!>"* && $out != *"sPlay"* ]] || fail "velmora did not refuse $file: $out"
  [ ! -s "$run/stderr" ] || fail "velmora $file wrote to standard error: $(cat "$run/stderr")"
  echo "  refuses $file with MCI OPEN ERROR!" >&2
}

inside() {
  deb=$1 run=$2
  local package=/tmp/$(basename "$deb")
  # What the roots change is held in memory: unpacking goes much faster there.
  mkdir -p "$run/layers"
  mount -t tmpfs -o size=4g tmpfs "$run/layers"

  # A PulseAudio server with a null sink, its socket mounted into each root.
  # The sink never takes back what it has rendered: a null sink renders well
  # ahead of time, and a rewind when a stream ends would take a short sound
  # out of the recording before the recorder has read it.
  mkdir -p "$run/pulse" "$run/pulse-home"
  HOME=$run/pulse-home XDG_RUNTIME_DIR=$run/pulse-home pulseaudio --daemonize=no --exit-idle-time=-1 -n \
    --load="module-null-sink sink_name=null norewinds=1" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$run/pulse/native" \
    >"$run/pulseaudio.log" 2>&1 &
  local pulse_pid=$!
  # Waited for, so that nothing writes into $run while the caller removes it.
  trap "kill $pulse_pid 2>/dev/null; wait $pulse_pid 2>/dev/null || true" EXIT
  local i
  for i in $(seq 100); do [ -S "$run/pulse/native" ] && break; sleep 0.1; done
  [ -S "$run/pulse/native" ] || { cat "$run/pulseaudio.log" >&2; fail "pulseaudio did not start"; }

  # The media: a second of 440 Hz at half scale as WAV, FLAC and M4A.
  mkdir -p "$run/media"
  sox -n -r 44100 -c 2 -b 16 "$run/media/tone.wav" synth 1 sine 440 vol 0.5
  sox "$run/media/tone.wav" "$run/media/tone.flac"
  ffmpeg -nostdin -loglevel error -i "$run/media/tone.wav" -c:a aac -b:a 128k "$run/media/tone.m4a"
  # And a MIDI file: C4 for a beat of half a second, 480 ticks a beat.
  printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\15\0\220<d\203`\200<@\0\377/\0' >"$run/media/tone.mid"

  echo "apt-get install --no-install-recommends $package ..." >&2
  new_root lean
  apt_get install --no-install-recommends "$package"
  [ "$(in_root sh -c 'command -v velmora')" = /usr/bin/velmora ] || fail "velmora is not on the PATH"
  ! in_root dpkg-query -W -f='${Status}\n' libavformat59 2>/dev/null | grep -q 'ok installed' ||
    fail "FFmpeg is installed though recommends were left out"
  plays /tmp/media/tone.wav
  plays /tmp/media/tone.flac
  refuses /tmp/media/tone.m4a
  refuses /tmp/media/tone.mid

  echo "apt-get purge velmora ..." >&2
  in_root dpkg-query -L velmora >"$run/files"
  apt_get purge velmora
  local left=() file
  while read -r file; do
    [ -d "$root$file" ] && [ -n "$(ls -A "$root$file")" ] && continue  # a folder other packages share
    [ -e "$root$file" ] && left+=("$file")
  done <"$run/files"
  [ "${#left[@]}" -eq 0 ] || fail "purge left files behind: ${left[*]}"
  in_root dpkg-query -W velmora >/dev/null 2>&1 && fail "dpkg still knows velmora after purge"
  echo "  purge left nothing behind" >&2

  echo "apt-get install $package (with what it recommends) ..." >&2
  new_root full
  apt_get install "$package"
  plays /tmp/media/tone.flac
  plays /tmp/media/tone.m4a
  plays /tmp/media/tone.mid 0.01
  local page
  page=$(in_root man -w velmora) || fail "man does not find velmora's page"
  in_root man velmora 2>&1 | grep -q "EXIT STATUS" || fail "man velmora shows no page"
  echo "  man velmora: $page" >&2
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit 0
fi

deb=$(realpath "${1:?usage: debian_package_test.sh PACKAGE.deb}")
[ -f "$deb" ] || fail "no package at $deb"
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || fail "the package test needs root (chroot, mounts), or sudo without a password"
  exec sudo -n bash "$0" "$@"
fi

# The dependencies as the package declares them: the heavy libraries only the
# modules use are recommended, not required.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes" >&2
echo "Depends: $depends" >&2
echo "Recommends: $recommends" >&2
for library in libsndfile1 libmpg123-0 libpulse0 libasound2 libc6; do
  [[ ", $depends," =~ ,\ $library[\ ,] ]] || fail "Depends does not name $library"
done
# A loader of glibc 2.36 or later for binaries with packed relocations.
player=$(mktemp)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/velmora >"$player"
versions=$(readelf --version-info "$player")
rm -f "$player"
if [[ $versions == *GLIBC_ABI_DT_RELR* ]]; then
  [[ $depends =~ libc6\ \(\>=\ 2\.(3[6-9]|[4-9][0-9]) ]] || fail "the player needs glibc 2.36, Depends says: $depends"
fi
for library in libavformat libavcodec libfluidsynth libedit; do
  [[ $depends != *"$library"* ]] || fail "Depends names $library"
  [[ $recommends == *"$library"* ]] || fail "Recommends does not name $library"
done
[[ $recommends == *"timgm6mb-soundfont | sf2-soundfont-gm"* ]] || fail "Recommends names no General MIDI SoundFont"
[[ "$depends, $recommends" != *libsdl2* ]] || fail "the package still names SDL2"
# What Debian's tools look for: the licence as the copyright file, and the
# manual page compressed.
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
grep -qx ./usr/share/doc/velmora/copyright <<<"$contents" || fail "the package has no copyright file"
grep -qx ./usr/share/man/man1/velmora.1.gz <<<"$contents" || fail "the package has no compressed manual page"
! grep -q '^./usr/share/man/.*[0-9]$' <<<"$contents" || fail "the package has an uncompressed manual page"

mkdir -p "$cache" "$archives/partial"
exec 9>"$cache/lock"
flock -w 1800 9 || fail "another package test held $cache/lock for half an hour"
prepare_base

run=$(mktemp -d "${TMPDIR:-/tmp}/velmora-package-XXXXXX")
status=0
timeout 1500 unshare --mount --propagation private -- bash "$0" --inside "$deb" "$run" || status=$?
rm -rf --one-file-system "$run"
[ "$status" -eq 0 ] || fail "the package test above (status $status)"
echo "The package installs, plays, shows its manual page and purges cleanly."
