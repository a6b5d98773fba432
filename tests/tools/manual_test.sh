#!/usr/bin/env bash
# Every long option of the executable's --help is in its manual page
# (doc/<name>.1, as \-\-name) and in the README (as --name).
# usage: manual_test.sh EXECUTABLE SOURCE_DIR
set -euo pipefail
exe=$1
name=${exe##*/}
page=$2/doc/$name.1
fail=0
for option in $("$exe" --help | sed -n 's/^--\([A-Za-z0-9][A-Za-z0-9-]*\).*/\1/p'); do
  grep -qF -- "\\-\\-$option" "$page" || { echo "$page lacks --$option"; fail=1; }
  grep -qF -- "--$option" "$2/README.md" || { echo "README.md lacks --$option"; fail=1; }
done
exit $fail
