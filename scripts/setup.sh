#!/usr/bin/env bash
# Installs every Debian package the project needs; packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libexpat1-dev libpcre2-dev libsqlite3-dev libfmt-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev curl
  libglib2.0-dev libglib2.0-bin shared-mime-info dbus-daemon
  libgtk-4-dev libwebkitgtk-6.0-dev xvfb xauth
  nodejs
)
# Debian's nodejs comes without npm (NodeSource's includes it): npm installs the TypeScript compiler.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

# The TypeScript compiler that checks js/types, at the version package-lock.json pins, in node_modules/.
install_typescript() {
  local root pinned
  root="$(cd "$(dirname "$0")/.." && pwd)"
  pinned=$(node -p "require('$root/package-lock.json').packages['node_modules/typescript'].version")
  if [ "$("$root/node_modules/.bin/tsc" --version 2>/dev/null)" != "Version $pinned" ]; then
    echo "setup: installing the TypeScript compiler $pinned (npm ci)"
    (cd "$root" && npm ci --no-audit --no-fund)
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
  install_typescript
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
install_typescript
