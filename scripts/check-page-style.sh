#!/usr/bin/env bash
# The page's style check: Prettier's layout and ESLint's rules over frontend/
# and the shells' bridge bootstrap, which runs in the same page.
# Both run even when the first fails, so one run names every offending file;
# the exit status is non-zero when either found something. Needs the page's
# packages (scripts/setup.sh installs them).
set -uo pipefail
frontend=$(cd "$(dirname "${BASH_SOURCE[0]}")/../frontend" && pwd)
cd "$frontend" || exit 1

if [ ! -x node_modules/.bin/prettier ] || [ ! -x node_modules/.bin/eslint ]; then
  echo "check-page-style: Prettier or ESLint is missing from frontend/node_modules; run scripts/setup.sh" >&2
  exit 1
fi

status=0
# Prettier lists each file whose layout differs; `npm run format` rewrites them.
if ! npm run --silent format:check; then
  echo "check-page-style: the files above are not formatted (fix: cd frontend && npm run format)" >&2
  status=1
fi
if ! npm run --silent lint; then
  echo "check-page-style: ESLint found the problems above" >&2
  status=1
fi
exit $status
