#!/usr/bin/env bash
# Writes cmd/startup-functions.txt: the functions of the program that a start
# and a git clone and refresh by `pipeline prepare` run, in the order first
# seen. The link places them side by side at the front of the code (see
# CMakeLists.txt), so a short run maps a few pages of the executable instead
# of pieces of it all over. Names missing from a later build are skipped by
# the linker, so the list only needs regenerating when start-up code changes.
#
#   bash scripts/startup-order.sh [BINARY]   (default build-release/korvatine)
#
# Needs valgrind (callgrind) and git.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build-release/korvatine}")
out=cmd/startup-functions.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

repo=$work/srv.git
git init -q --bare -b main "$repo"
printf 'commit refs/heads/main\ncommitter Order <order@example.test> 1700000000 +0000\ndata 5\nfirst\nM 644 inline a.txt\ndata 2\na\n\n' |
  git -C "$repo" fast-import --quiet
cat >"$work/korvatine.yaml" <<YAML
name: order
scms:
  default:
    kind: git
    spec:
      url: file://$repo
      depth: 1
      singlebranch: true
YAML
export HOME=$work TMPDIR=$work/tmp KORVATINE_DISABLE_VERSION_CHECK=1
mkdir -p "$TMPDIR"

run() {
  local name=$1
  shift
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" --compress-strings=no \
    --demangle=no "$bin" "$@" >/dev/null 2>"$work/$name.err") || { cat "$work/$name.err" >&2; exit 1; }
}
run version version
run clone pipeline prepare --config korvatine.yaml
printf 'commit refs/heads/main\ncommitter Order <order@example.test> 1700000001 +0000\ndata 4\nnext\nfrom refs/heads/main^0\nM 644 inline b.txt\ndata 2\nb\n\n' |
  git -C "$repo" fast-import --quiet
run refresh pipeline prepare --config korvatine.yaml

{
  echo "# Functions a start and a git clone and refresh by \`pipeline prepare\` run, in the order"
  echo "# first seen; written by scripts/startup-order.sh. Lines starting with # are left out."
  # A function's lines follow the object ("ob=") it belongs to; only the
  # program's own ones can be ordered.
  awk -v bin="$bin" '
    /^ob=/ { ob = substr($0, 4); next }
    /^fn=/ {
      name = substr($0, 4)
      if (ob == bin && name !~ /^0x|[ (]/ && !(name in seen)) { seen[name] = 1; print name }
    }' "$work/version.cg" "$work/clone.cg" "$work/refresh.cg"
} >"$out"
echo "$(grep -vc '^#' "$out") functions written to $out"
