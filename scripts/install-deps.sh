#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks for building and testing both targets (clang
# and its runtime libraries, libFuzzer among them, for the fuzzing step; the undefined-behaviour
# sanitizer's ARM runtime for the sanitized ARM build).
set -euo pipefail
packages=(cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev libsimde-dev libstb-dev
          g++-arm-linux-gnueabihf libubsan1-armhf-cross qemu-user clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
