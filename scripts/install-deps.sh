#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and the two npm
# packages the fake GitHub of the tests uses; or only the Debian packages
# named as arguments (`make fuzz` names its compiler). Idempotent: when
# everything is present it installs nothing and asks no registry.
set -euo pipefail

named=$#
packages=("$@")
[ "$named" -gt 0 ] || packages=(
  # toolchain
  cmake ninja-build g++ pkg-config ccache make
  # libraries
  libyaml-dev nlohmann-json3-dev libtomlplusplus-dev libxml2-dev libre2-dev
  libcurl4-openssl-dev libssl-dev librnp-dev libcmark-gfm-dev
  libcmark-gfm-extensions-dev libgumbo-dev libutf8proc-dev libarchive-dev wabt zlib1g-dev
  # the C example of the WebAssembly plug-ins (wat2wasm, in wabt, builds the others)
  clang-14 lld-14 lld
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev libxml2-utils jq python3 protobuf-compiler python3-grpcio
  # programs driven at run time and servers started by tests
  git openssh-client openssh-server gnupg age docker-registry nginx fcgiwrap apache2-utils zsh fish openssl curl
  # the fake GitHub of the tests checks GraphQL documents with node
  nodejs
  # the JSON Schema oracle of the schema tests
  python3 python3-jsonschema
  # the Maven version-order oracle (ComparableVersion, run by java)
  maven
  # the go.mod layout oracle of the go.mod tests (offline `go mod edit`)
  golang-go
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm comes with some builds of nodejs; Debian's own nodejs needs the npm package.
if [ "$named" -eq 0 ] && ! command -v npm >/dev/null 2>&1 && \
   ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q 'install ok installed'; then
  missing+=(npm)
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# GitHub's GraphQL schema and the graphql package, for the fake GitHub of the
# tests, into the user's cache (the tests look there, or in
# KORVATINE_GRAPHQL_NODE_MODULES). Installed only when the pinned versions are
# not there yet.
[ "$named" -eq 0 ] || exit 0
graphql_version=16.9.0
schema_version=16.0.0
node_dir="${KORVATINE_GRAPHQL_NODE_MODULES:-${XDG_CACHE_HOME:-$HOME/.cache}/korvatine/graphql-validator/node_modules}"
installed_version() {
  node -e 'try { process.stdout.write(require(process.argv[1]).version) } catch (e) {}' "$node_dir/$1/package.json" 2>/dev/null
}
if [ "$(installed_version graphql)" != "$graphql_version" ] || \
   [ "$(installed_version @octokit/graphql-schema)" != "$schema_version" ]; then
  echo "install-deps: installing graphql@$graphql_version and @octokit/graphql-schema@$schema_version"
  prefix="$(dirname "$node_dir")"
  mkdir -p "$prefix"
  npm install --prefix "$prefix" --no-save --no-package-lock --no-audit --no-fund --ignore-scripts \
    "graphql@$graphql_version" "@octokit/graphql-schema@$schema_version" >/dev/null
fi

# Verdaccio, the npm registry that the npm scenario tests start on 127.0.0.1,
# into a test-only prefix (KORVATINE_VERDACCIO_PREFIX, else the user's cache).
verdaccio_version=6.1.6
verdaccio_prefix="${KORVATINE_VERDACCIO_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korvatine/verdaccio}"
if [ "$(node -e 'try { process.stdout.write(require(process.argv[1]).version) } catch (e) {}' \
        "$verdaccio_prefix/node_modules/verdaccio/package.json" 2>/dev/null)" != "$verdaccio_version" ]; then
  echo "install-deps: installing verdaccio@$verdaccio_version"
  mkdir -p "$verdaccio_prefix"
  npm install --prefix "$verdaccio_prefix" --no-save --no-package-lock --no-audit --no-fund \
    "verdaccio@$verdaccio_version" >/dev/null
fi
