#!/usr/bin/env bash
# The bash completion offers every long option of `nsens --help` and file
# names after -h. usage: completion_test.sh NSENS_EXECUTABLE SOURCE_DIR
set -euo pipefail
exe=$1
source "$2/doc/completion.bash"
fail=0
complete_words() {  # the words typed so far; the last is being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _nsens "$exe" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}
complete_words nsens --
expected=$("$exe" --help | sed -n 's/^\(--[A-Za-z0-9][A-Za-z0-9-]*=\{0,1\}\).*/\1/p')
[[ $(printf '%s\n' "${COMPREPLY[@]}") == "$expected" ]] ||
  { echo "-- offers: ${COMPREPLY[*]}; expected: $expected"; fail=1; }
for option in --help --quiet --version; do
  grep -qx -- "$option" <<<"$expected" || { echo "missing $option"; fail=1; }
done
complete_words nsens --qu
[[ ${COMPREPLY[*]} == --quiet ]] || { echo "--qu offers: ${COMPREPLY[*]}"; fail=1; }
cd "$(mktemp -d)"
touch header.txt
complete_words nsens -h he
[[ ${COMPREPLY[*]} == header.txt ]] || { echo "-h he offers: ${COMPREPLY[*]}"; fail=1; }
complete_words nsens -r he
[[ ${#COMPREPLY[@]} -eq 0 ]] || { echo "-r he offers: ${COMPREPLY[*]}"; fail=1; }
exit $fail
