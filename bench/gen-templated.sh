#!/usr/bin/env bash
# Writes a templated pipeline of N sources, N conditions and N targets into
# DIR: the manifest ranges over the items of a values file; item i has its
# own release file (read by source i) and chart values file (checked by
# condition i, written by target i, which depends on condition i).
#
#   bench/gen-templated.sh N DIR
#   korvatine pipeline diff --config DIR/korvatine.yaml --values DIR/values.yaml
set -euo pipefail
n=${1:?usage: gen-templated.sh N DIR}
dir=${2:?usage: gen-templated.sh N DIR}
mkdir -p "$dir/releases" "$dir/charts"

cat >"$dir/korvatine.yaml" <<'YAML'
name: Templated pipeline
options:
  relativepaths: manifest
sources:
{{- range $i, $app := .apps }}
  release-{{ $app.name }}:
    name: Read the released version of {{ $app.name }}
    kind: yaml
    spec:
      file: releases/{{ $app.name }}.yaml
      key: $.version
{{- end }}
conditions:
{{- range $i, $app := .apps }}
  image-{{ $app.name }}:
    name: Check that {{ $app.name }} runs the upstream image
    kind: yaml
    disablesourceinput: true
    spec:
      file: charts/{{ $app.name }}.yaml
      key: $.image.repository
      value: {{ $app.image }}
{{- end }}
targets:
{{- range $i, $app := .apps }}
  tag-{{ $app.name }}:
    name: Update the image tag of {{ $app.name }}
    kind: yaml
    sourceid: release-{{ $app.name }}
    disableconditions: true
    dependson:
      - condition#image-{{ $app.name }}
    spec:
      file: charts/{{ $app.name }}.yaml
      key: $.image.tag
{{- end }}
YAML

{
  echo "apps:"
  for ((i = 0; i < n; i++)); do
    printf '  - name: app%04d\n    image: registry.example/app%04d\n' "$i" "$i"
  done
} >"$dir/values.yaml"

for ((i = 0; i < n; i++)); do
  name=$(printf 'app%04d' "$i")
  printf '# The release of %s.\nversion: 1.%d.0\n' "$name" "$((i % 7 + 1))" >"$dir/releases/$name.yaml"
  printf '# Values of the %s chart.\nreplicaCount: 2\nimage:\n  repository: registry.example/%s # upstream image\n  tag: 1.%d.0\n  pullPolicy: IfNotPresent\n' \
    "$name" "$name" "$((i % 3 + 1))" >"$dir/charts/$name.yaml"
done
