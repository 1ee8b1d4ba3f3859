# Sourced by run.sh and test.sh: makes sure the Debian packages of the build are installed.
# As root it installs what is missing; otherwise it prints the exact command and stops.
VAQ_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libsdl2-dev libpulse-dev libpipewire-0.3-dev libsoxr-dev libsndfile1-dev libebur128-dev libtag1-dev libfftw3-dev libasound2-dev nlohmann-json3-dev fonts-dejavu-core xvfb xauth libxcb1-dev
  # The desktop integration's tests: validators, MIME database, manual pages, a session bus.
  desktop-file-utils appstream shared-mime-info libxml2-utils groff-base libglib2.0-bin dbus
  # The format check (tools/format.sh) and the static analysis (tools/tidy.sh).
  clang-format-14 clang-tidy-14
  # The Debian package and its check.
  dpkg-dev lintian)
# The sound servers that the real-server tests play through (tools/sound_servers.sh).
VAQ_SOUND_PACKAGES=(pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus)

vaq_ensure_packages() {
  local missing=() p
  for p in "${VAQ_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing. Install them, then run this command again:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# vaq_build DIR [cmake options...]: configure and build into DIR.
vaq_build() {
  local dir=$1
  shift
  cmake -S "$VAQ_ROOT" -B "$VAQ_ROOT/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$VAQ_ROOT/$dir"
}
