# The clone and the refresh of a `git` SCM by `pipeline prepare`, side by side
# with the same git commands run directly, on a local 2,000-commit repository.
repo=$WORK/srv.git
git init -q --bare -b main "$repo"
{
  for ((i = 1; i <= 2000; i++)); do
    msg="commit $i"
    content="line $i of file $((i % 200))"
    printf 'commit refs/heads/main\ncommitter Bench <bench@example.test> %d +0000\ndata %d\n%s\n' \
      "$((1700000000 + i))" "${#msg}" "$msg"
    printf 'M 644 inline file%03d.txt\ndata %d\n%s\n\n' "$((i % 200))" "${#content}" "$content"
  done
} | git -C "$repo" fast-import --quiet

# One more commit on the server, so that every refresh has something to fetch.
cat >"$WORK/add-commit.sh" <<SH
n=\$(date +%s%N)
printf 'commit refs/heads/main\ncommitter Bench <bench@example.test> %d +0000\ndata 4\nnext\nfrom refs/heads/main^0\nM 644 inline next.txt\ndata %d\n%s\n\n' \
  "\${n:0:10}" "\${#n}" "\$n" | git -C "$repo" fast-import --quiet
SH

cat >"$WORK/korvatine.yaml" <<YAML
name: clone
scms:
  default:
    kind: git
    spec:
      url: file://$repo
      depth: 1
      singlebranch: true
YAML

export HOME=$WORK TMPDIR=$WORK/tmp KORVATINE_DISABLE_VERSION_CHECK=1
mkdir -p "$TMPDIR"
clone=$TMPDIR/korvatine/$(printf '%s' "$repo" | tr '/.' '__')
direct=$WORK/direct
url=file://$repo
prepare_cmd="$KORVATINE pipeline prepare --config $WORK/korvatine.yaml"

# The direct forms are the program's own git commands, as it runs them.
mapfile -t t < <(side_by_side --prepare "rm -rf $TMPDIR/korvatine $direct" -- \
  "$prepare_cmd" \
  "git clone --depth 1 --single-branch --branch main -- $url $direct")
goal "prepare (clone) / git clone, depth 1, single branch" "${t[0]} / ${t[1]}" x "<=" 1.1
note "korvatine $(calc "${t[0]} * 1000") ms, git $(calc "${t[1]} * 1000") ms"

fresh="rm -rf $clone $direct && git clone -q --depth 1 --single-branch --branch main $url $clone && git clone -q --depth 1 --single-branch --branch main $url $direct && bash $WORK/add-commit.sh"
mapfile -t t < <(side_by_side --prepare "$fresh" -- \
  "$prepare_cmd" \
  "git -C $direct fetch --update-head-ok --depth 1 origin +refs/heads/main:refs/heads/main +refs/heads/main:refs/remotes/origin/main && git -C $direct reset -q --hard refs/heads/main")
goal "prepare (refresh) / git fetch + reset, after one commit" "${t[0]} / ${t[1]}" x "<=" 1.1
note "korvatine $(calc "${t[0]} * 1000") ms, git $(calc "${t[1]} * 1000") ms"
