# Installs the Debian packages the project needs, only those that are missing.
# Sourced by scripts/run and scripts/test.

# What building and playing needs; MIDI files need FluidSynth and a General
# MIDI SoundFont (the small one).
VELMORA_BUILD_PACKAGES=(cmake g++ make pkg-config libc-bin libsndfile1-dev libvorbis-dev libmpg123-dev libpulse-dev libasound2-dev
  libedit-dev libavformat-dev libavcodec-dev libswresample-dev libfluidsynth-dev timgm6mb-soundfont)
# What the test suite needs on top; libasound2-plugins holds ALSA's PulseAudio
# plugin, through which the ALSA output is heard in a recorded sink; pipewire,
# wireplumber, pipewire-pulse and dbus (its session bus) run the PipeWire sound
# server the player is also tested on; dpkg-dev (dpkg-shlibdeps) makes the
# Debian package, debootstrap the Debian 12 system it is tested in, man-db
# checks the manual page, locales holds the sources localedef makes a Latin-1
# locale from; clang-format checks the code's format.
VELMORA_TEST_PACKAGES=(libgtest-dev clang-format gcc binutils sox libsox-fmt-all ffmpeg pulseaudio pulseaudio-utils libasound2-plugins tmux
  pipewire wireplumber pipewire-pulse dbus dpkg-dev debootstrap man-db locales)

velmora_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# velmora_install_packages PACKAGE...
velmora_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  velmora_as_root apt-get update -q >&2
  velmora_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}
