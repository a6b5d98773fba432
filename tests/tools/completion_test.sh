#!/usr/bin/env bash
# The bash completion offers every long option of the executable's --help
# (--help and --version among them) and, for nsens, file names after -h and
# nothing after a letter with a free value.
# usage: completion_test.sh EXECUTABLE SOURCE_DIR
set -euo pipefail
exe=$1
name=${exe##*/}
source "$2/doc/completion.bash"
fail=0
complete_words() {  # the words typed so far; the last is being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _nsens "$exe" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}
complete_words "$name" --
expected=$("$exe" --help | sed -n 's/^\(--[A-Za-z0-9][A-Za-z0-9-]*=\{0,1\}\).*/\1/p')
[[ $(printf '%s\n' "${COMPREPLY[@]}") == "$expected" ]] ||
  { echo "-- offers: ${COMPREPLY[*]}; expected: $expected"; fail=1; }
for option in --help --version; do
  grep -qx -- "$option" <<<"$expected" || { echo "missing $option"; fail=1; }
done
complete_words "$name" --vers
[[ ${COMPREPLY[*]} == --version ]] || { echo "--vers offers: ${COMPREPLY[*]}"; fail=1; }
if [[ $name == nsens ]]; then
  cd "$(mktemp -d)"
  touch header.txt
  complete_words nsens -h he
  [[ ${COMPREPLY[*]} == header.txt ]] || { echo "-h he offers: ${COMPREPLY[*]}"; fail=1; }
  complete_words nsens -r he
  [[ ${#COMPREPLY[@]} -eq 0 ]] || { echo "-r he offers: ${COMPREPLY[*]}"; fail=1; }
fi
exit $fail
