# bash completion for quenda-idl: its options, headers (*.h) after -o/--output, and interface
# definition files (*.qi) elsewhere. Installed under the program's name, so bash-completion
# loads it on first use; sourcing it directly works as well.

_quenda_idl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  local word i
  # After "--" every word is a file.
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      mapfile -t COMPREPLY < <(compgen -f -X '!*.qi' -o plusdirs -- "$cur")
      return 0
    fi
  done
  case $prev in
    -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
  esac
  case $cur in
    --output=*)
      mapfile -t COMPREPLY < <(compgen -f -P --output= -- "${cur#--output=}")
      return 0
      ;;
    -*)
      for word in -o --output= --help --version; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
      done
      # --output= waits for its value; the others end their word.
      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return 0
      ;;
  esac
  mapfile -t COMPREPLY < <(compgen -f -X '!*.qi' -- "$cur"; compgen -d -- "$cur")
  compopt -o filenames 2>/dev/null
  return 0
}
complete -F _quenda_idl quenda-idl
