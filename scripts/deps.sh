#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Idempotent and quiet: does nothing when every package is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev llvm-14
  pkg-config
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev fonts-dejavu-core librsvg2-bin python3 zlib1g-dev
  libbox2d-dev
  libssl-dev openssl libcurl4-openssl-dev
  nlohmann-json3-dev libasio-dev libcpp-httplib-dev
  libsqlite3-dev libsodium-dev liburing-dev prometheus-cpp-dev
  libpq-dev postgresql haproxy
  redis-server libhiredis-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11
  xvfb xauth locales
  chromium chromium-driver python3-selenium
  libgtest-dev libgmock-dev libbenchmark-dev
)

# A locale with a decimal comma, so that the tests can show that number texts
# do not follow the locale.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null || true
}

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_comma_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_comma_locale
