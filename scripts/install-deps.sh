#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 qcoro-qt6-dev
  libmpv-dev libsqlite3-dev libsecret-1-dev libsecret-1-0
  libx11-dev libxkbcommon-dev libxkbcommon-x11-dev libxtst-dev libxcb1-dev libxcb-xkb-dev libglib2.0-dev
  nlohmann-json3-dev libsimdjson-dev libssl-dev libxxhash-dev
  qt6-image-formats-plugins  # WebP and other cover-art decoders beyond Qt's own
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev qt6-httpserver-dev libcpp-httplib-dev
  xvfb xauth trayer xdotool dbus dbus-x11 gnome-keyring openssl sox lame
  openbox  # a small window manager: the floating panel's hints under a real one
  # the program's install check and the start-up benchmark
  desktop-file-utils imagemagick python3
  libsecret-tools  # the playing benchmark stores its test token in the keyring
  gcovr  # which lines the suite runs, for scripts/seed-faults
  # static checks: scripts/tidy.sh (clang-tidy 21 or later leaves system headers out: a quarter of the time)
  clang-tidy-22
  # fonts so the interface renders its Chinese texts
  fonts-noto-cjk
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (or with sudo) to install packages" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y --no-install-recommends "${missing[@]}"
