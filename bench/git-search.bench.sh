# The commit search of a `gitcommit` source whose age window excludes every
# commit (so the whole history is walked), side by side with `git rev-list`
# over the same 2,000-commit clone.
repo=$WORK/srv.git
git init -q --bare -b main "$repo"
{
  for ((i = 1; i <= 2000; i++)); do
    msg="commit $i"
    printf 'commit refs/heads/main\ncommitter Bench <bench@example.test> %d +0000\ndata %d\n%s\n' \
      "$(($(date +%s) - 86400 + i))" "${#msg}" "$msg"
    printf 'M 644 inline file%03d.txt\ndata %d\n%s\n\n' "$((i % 200))" "${#msg}" "$msg"
  done
} | git -C "$repo" fast-import --quiet

export HOME=$WORK TMPDIR=$WORK/tmp KORVATINE_DISABLE_VERSION_CHECK=1
mkdir -p "$TMPDIR"
clone=$WORK/clone
git clone -q "file://$repo" "$clone"

cat >"$WORK/korvatine.yaml" <<YAML
name: search
sources:
  commit:
    kind: gitcommit
    spec:
      path: $clone
      branch: main
      age:
        minimum: 3650d
YAML

mapfile -t t < <(side_by_side -- \
  "$KORVATINE pipeline diff --config $WORK/korvatine.yaml" \
  "git -C $clone rev-list --format=%ct main")
goal "gitcommit search of 2,000 commits / git rev-list" "${t[0]} / ${t[1]}" x "<=" 4
note "korvatine $(calc "${t[0]} * 1000") ms, git $(calc "${t[1]} * 1000") ms"
