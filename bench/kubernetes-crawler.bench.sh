# The kubernetes crawler over a generated tree of 5,000 manifests (a
# Deployment with two containers and an init container, then a Service, in
# each), side by side with Debian's `yq` reading the same files. An `only`
# rule keeps one image, so the figure is the crawl, not the pipelines made.
mkdir -p "$WORK/tree"
for ((d = 0; d < 50; d++)); do
  dir="$WORK/tree/team$d/deploy"
  mkdir -p "$dir"
  for ((f = 0; f < 100; f++)); do
    n=$((d * 100 + f))
    printf -- '---\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: app%d\n  labels: {app: app%d}\nspec:\n  replicas: 2\n  template:\n    metadata:\n      labels: {app: app%d}\n    spec:\n      containers:\n        - name: app\n          image: example.com/app%d:1.%d.0\n          ports: [{containerPort: 8080}]\n        - name: proxy\n          image: example.com/proxy:2.%d.1\n      initContainers:\n        - name: init\n          image: example.com/init:0.%d.0\n---\napiVersion: v1\nkind: Service\nmetadata:\n  name: app%d\nspec:\n  ports: [{port: 80, targetPort: 8080}]\n' \
      "$n" "$n" "$n" "$n" "$f" "$f" "$f" "$n" >"$dir/app$f.yaml"
  done
done
cat >"$WORK/tree/manifest.yaml" <<'YAML'
name: crawl
autodiscovery:
  crawlers:
    kubernetes:
      digest: false
      only:
        - images: [example.com/app0]
YAML
files=$(find "$WORK/tree" -name 'app*.yaml' | wc -l)
pipelines=$(cd "$WORK/tree" && "$KORVATINE" manifest show --config manifest.yaml 2>/dev/null | grep -c "^name: 'deps: bump container image\|^name: deps: bump container image")
note "kubernetes crawler over $files manifests: $pipelines pipeline(s) kept by the rule"

crawl="cd $WORK/tree && $KORVATINE manifest show --config manifest.yaml >/dev/null"
read_all="cd $WORK/tree && find . -name 'app*.yaml' -exec yq -r '.spec.template.spec.containers[]?.image' {} + >/dev/null"
mapfile -t t < <(side_by_side -- "$crawl" "$read_all")
note "korvatine $(calc "${t[0]} * 1000") ms, yq reading them $(calc "${t[1]} * 1000") ms"
goal "kubernetes crawler, $files manifests (yq: ${t[1]} s)" "${t[0]}" s "<=" "${t[1]}"
