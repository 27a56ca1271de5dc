#!/usr/bin/env bash
# The quick start: runs korvatine on local files only.
set -euo pipefail
bin="$1"
"$bin" version
