#!/usr/bin/env bash
# Installs the npm packages the tests use (tools/npm/package.json, exact versions) into
# tools/npm/node_modules, which git ignores. Safe to run again: it does nothing when every
# package is already there.
set -euo pipefail
dir="$(cd "$(dirname "$0")" && pwd)/npm"
missing=0
for name in $(sed -n 's/^ *"\([^"]*\)": *"[0-9][^"]*"[,]*$/\1/p' "$dir/package.json"); do
  [ -f "$dir/node_modules/$name/package.json" ] || missing=1
done
[ "$missing" -eq 0 ] && exit 0
if ! command -v npm >/dev/null 2>&1; then
  echo "npm-install: npm is missing (tools/setup.sh installs it)" >&2
  exit 1
fi
echo "npm-install: installing the packages of $dir/package.json"
npm install --prefix "$dir" --no-package-lock --no-audit --no-fund --loglevel=error
