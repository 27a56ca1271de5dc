# The npm crawler over a package.json of 60 dependencies with its lock file,
# npm, yarn and pnpm on the path as fakes that take a tenth of a second to
# answer, as a slow tool does: each is asked once, so the crawl stays well
# under a second however many dependencies there are.
mkdir -p "$WORK/bin" "$WORK/tree"
for tool in npm yarn pnpm; do
  printf '#!/bin/sh\nsleep 0.1\necho 10.2.0\n' >"$WORK/bin/$tool"
  chmod +x "$WORK/bin/$tool"
done
{
  printf '{"name": "x", "dependencies": {'
  for ((i = 0; i < 60; i++)); do
    [[ $i -gt 0 ]] && printf ', '
    printf '"dep%d": "1.%d.0"' "$i" "$i"
  done
  printf '}}\n'
} >"$WORK/tree/package.json"
printf '{"packages": {}}\n' >"$WORK/tree/package-lock.json"
cat >"$WORK/tree/manifest.yaml" <<'YAML'
name: crawl
autodiscovery:
  crawlers:
    npm: {}
YAML
pipelines=$(cd "$WORK/tree" && PATH="$WORK/bin:$PATH" "$KORVATINE" manifest show --config manifest.yaml 2>/dev/null | grep -c '^name: Bump "dep')
note "npm crawler over 60 dependencies: $pipelines pipeline(s)"
t=$(median_seconds --warmup 1 --min-runs 5 -- env PATH="$WORK/bin:$PATH" sh -c "cd '$WORK/tree' && '$KORVATINE' manifest show --config manifest.yaml >/dev/null 2>&1")
goal "npm crawler, 60 dependencies, slow tools" "$t" s "<=" 1
