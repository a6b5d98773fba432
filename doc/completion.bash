# bash completion for nsens and its companion executables. The long options
# come from the program's own --help, so every option it has is offered;
# installed once per executable under its name.
_nsens() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if [[ ${1##*/} == nsens ]]; then
    case $prev in
      -h) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
      -o | -r | -f | -b | -C) return ;;  # a value of the user's choice
    esac
  fi
  if [[ $cur == --*=* ]]; then  # the value of a long option: a file name
    mapfile -t COMPREPLY < <(compgen -f -- "${cur#*=}")
    return
  fi
  if [[ $cur == -* ]]; then
    local options
    options=$("$1" --help 2>/dev/null |
      sed -n 's/^\(--[A-Za-z0-9][A-Za-z0-9-]*=\{0,1\}\).*/\1/p')
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
      compopt -o nospace 2>/dev/null
    fi
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _nsens nsens nsens-import nsens-merge
