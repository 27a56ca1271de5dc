#!/usr/bin/env bash
# The quick start: runs korvatine on local files only. `pipeline diff` shows
# what would change in examples/quickstart/values.yaml and writes nothing.
set -euo pipefail
bin="$1"
"$bin" version --disable-version-check
"$bin" pipeline diff --disable-version-check --config examples/quickstart/korvatine.yaml
