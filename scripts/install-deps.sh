#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when
# everything is present it installs nothing and asks no registry.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config ccache make
  # libraries
  libyaml-dev nlohmann-json3-dev libtomlplusplus-dev libxml2-dev libre2-dev
  libcurl4-openssl-dev libssl-dev librnp-dev libcmark-gfm-dev
  libcmark-gfm-extensions-dev libgumbo-dev libutf8proc-dev libarchive-dev wabt
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev
  # programs driven at run time and servers started by tests
  git openssh-client gnupg age docker-registry nginx fcgiwrap apache2-utils zsh fish
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
