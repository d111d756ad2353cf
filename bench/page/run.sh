#!/usr/bin/env bash
# Launcher page benchmark (Chromium through playwright-core); prints figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"
exec node bench/page/bench.js
