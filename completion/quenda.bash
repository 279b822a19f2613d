# bash completion for mardle, quenda-registryd, quenda-session and quenda-demo. Installed
# once under each program's name, so that bash-completion loads it for whichever comes
# first; sourcing it directly works as well. It needs nothing from bash-completion.
#
# Service names are read live from the registry the line chose (--registry, --system,
# --user) or else the one in effect (QUENDA_REGISTRY), with a short
# transaction limit and an overall bound, so a stalled registry never stalls the shell.

# The mardle to ask: the one being completed when it can be run, else the one on PATH.
_quenda_mardle_program() {
  local program=${1/#\~/$HOME}
  if [[ $program == */* && -x $program ]]; then
    printf '%s\n' "$program"
  else
    printf '%s\n' mardle
  fi
}

# Registered names, one a line. The listing shows "INDEX<tab>NAME: [DESCRIPTOR]"; a name holds
# no white space, so the name ends at the first ": [", whatever the descriptor (another
# user's text) holds.
_quenda_service_names() {
  local mardle line name
  mardle=$(_quenda_mardle_program "$1")
  command -v timeout >/dev/null 2>&1 || return 0
  while IFS= read -r line; do
    [[ $line == *$'\t'* ]] || continue
    name=${line#*$'\t'}
    printf '%s\n' "${name%%: \[*}"
  done < <(timeout 2 "$mardle" --timeout=500ms "${_quenda_registry_choice[@]}" list 2>/dev/null)
}

# Sets COMPREPLY to the words of $1 (newline-separated) that start with $2. The words are
# compared as plain text: compgen -W would expand them, and service names are other users'
# text, which must never run as a command substitution.
_quenda_offer() {
  local word
  COMPREPLY=()
  while IFS= read -r word; do
    [[ -n $word && $word == "$2"* ]] && COMPREPLY+=("$word")
  done <<<"$1"
}

# The methods of service $2's interface definition, one a line: "NAME<tab>PARAMETERS", the
# parameters as the definition writes them ("i32 amount, s16 text"). Read from the canonical
# text `mardle describe` prints, which holds only names and type words on a method's line.
_quenda_methods() {
  local mardle line
  mardle=$(_quenda_mardle_program "$1")
  command -v timeout >/dev/null 2>&1 || return 0
  while IFS= read -r line; do
    [[ $line =~ ^[0-9]+\ ([A-Za-z_][A-Za-z0-9_]*)\(([^\)]*)\) ]] || continue
    printf '%s\t%s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  done < <(timeout 2 "$mardle" --timeout=500ms "${_quenda_registry_choice[@]}" describe "$2" 2>/dev/null)
}

# Completes the value of parameter number $3 (from 0) of method $2's parameter list $1: the
# values a type has where it has few, files for a descriptor, else a hint "<TYPE NAME>", or
# "<NAME: TYPE as JSON>" for a value with shape, beside a blank, so that bash shows it and
# inserts nothing.
_quenda_offer_parameter() {
  local list=$1 index=$2 cur=$3 parameter part='' type name
  local -i i depth=0
  local -a parameters=()
  # Parameters are split at ", " outside angle brackets: "map<s16, i32> m" is one.
  for ((i = 0; i < ${#list}; i++)); do
    case ${list:i:1} in
      '<') depth+=1 ;;
      '>') depth+=-1 ;;
      ,)
        if ((depth == 0)); then
          parameters+=("$part")
          part=''
          i+=1
          continue
        fi
        ;;
    esac
    part+=${list:i:1}
  done
  [[ -n $part ]] && parameters+=("$part")
  ((index < ${#parameters[@]})) || return 0
  parameter=${parameters[index]}
  type=${parameter% *} name=${parameter##* }
  case $type in
    bool) _quenda_offer $'true\nfalse' "$cur" ;;
    object) _quenda_offer null "$cur" ;;
    fd)
      _quenda_offer $'-\n+' "$cur"
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      ;;
    i32 | i64 | f64 | s16 | bytes) [[ -z $cur ]] && COMPREPLY=("<$parameter>" " ") ;;
    *) [[ -z $cur ]] && COMPREPLY=("<$name: $type as JSON>" " ") ;;
  esac
}

# As _quenda_offer for service names, each quoted as the shell needs it.
_quenda_offer_services() {
  local i
  _quenda_offer "$(_quenda_service_names "$1")" "$2"
  for i in "${!COMPREPLY[@]}"; do
    printf -v "COMPREPLY[i]" '%q' "${COMPREPLY[i]}"
  done
}

# The registry the line being completed chose (--registry, --system, --user), as words to pass
# on to the mardle asked for names and methods; empty for the registry in effect.
_quenda_registry_choice=()

# Completes the value of --timeout or --registry when the cursor is on one ($1 the word
# before, $2 the current word); false when it is not.
_quenda_option_value() {
  local path
  case $1 in
    --timeout)
      _quenda_offer $'500ms\n1s\n2s\n10s\n0' "$2"
      return 0
      ;;
    --registry)
      mapfile -t COMPREPLY < <(compgen -f -- "$2")
      return 0
      ;;
  esac
  case $2 in
    --timeout=*)
      _quenda_offer $'--timeout=500ms\n--timeout=1s\n--timeout=2s\n--timeout=10s\n--timeout=0' "$2"
      return 0
      ;;
    --registry=*)
      COMPREPLY=()
      while IFS= read -r path; do
        COMPREPLY+=("--registry=$path")
      done < <(compgen -f -- "${2#--registry=}")
      return 0
      ;;
  esac
  return 1
}

_quenda_mardle() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local long_options=$'--help\n--version\n--json\n--timeout=\n--registry=\n--system\n--user'
  local i command=-1
  _quenda_registry_choice=()
  # Find the command word: the first argument that is no option (nor an option's value).
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --) command=$((i + 1)); break ;;
      --timeout) ((i++)) ;;
      --registry) _quenda_registry_choice=(--registry "${COMP_WORDS[i + 1]}") && ((i++)) ;;
      --registry=* | --system | --user) _quenda_registry_choice=("${COMP_WORDS[i]}") ;;
      -*) ;;
      *) command=$i; break ;;
    esac
  done
  COMPREPLY=()
  if ((command < 0 || command >= COMP_CWORD)); then
    if ((command < 0)) && _quenda_option_value "$prev" "$cur"; then
      :
    elif ((command < 0)) && [[ $cur == -* ]]; then
      _quenda_offer $'-h\n-?\n'"$long_options" "$cur"
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    else
      _quenda_offer $'list\ncheck\ncall\ndescribe\ndump\nstatus\nwait\nmonitor' "$cur"
    fi
    return 0
  fi

  # The line as the command reads it: the long options after the command word taken out, as
  # mardle does, up to "--" and not past a call's CODE or a dump's SERVICE.
  local -a words=("${COMP_WORDS[@]:0:command+1}")
  local limit=0 scanning=1 word
  case ${COMP_WORDS[command]} in
    call) limit=2 && long_options+=$'\n--oneway\n--count=' ;;
    dump) limit=1 ;;
    monitor) long_options+=$'\n--payload' ;;
  esac
  for ((i = command + 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((scanning && (limit == 0 || ${#words[@]} - command - 1 < limit))); then
      case $word in
        --) scanning=0 && continue ;;
        --timeout) ((i++)) && continue ;;
        --registry) _quenda_registry_choice=(--registry "${COMP_WORDS[i + 1]}") && ((i++)) && continue ;;
        --registry=* | --system | --user) _quenda_registry_choice=("$word") && continue ;;
        --help | --version | --json | --timeout=*) continue ;;
        --payload) [[ ${COMP_WORDS[command]} == monitor ]] && continue ;;
        --oneway | --count=*) [[ ${COMP_WORDS[command]} == call ]] && continue ;;
      esac
    fi
    words+=("$word")
  done
  if ((i > COMP_CWORD)); then
    # On the value of a --timeout or --registry.
    _quenda_option_value "$prev" "$cur"
    return 0
  fi
  local cword=${#words[@]}
  words+=("$cur")
  if ((scanning && (limit == 0 || cword - command - 1 < limit))); then
    _quenda_option_value "$prev" "$cur" && return 0
    if [[ $cur == -* ]]; then
      _quenda_offer "$long_options" "$cur"
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return 0
    fi
  fi

  local position=$((cword - command))
  case ${words[command]} in
    check | dump | status | wait | describe)
      ((position == 1)) && _quenda_offer_services "${words[0]}" "$cur"
      ;;
    monitor)
      _quenda_offer_services "${words[0]}" "$cur"
      ;;
    call)
      if ((position == 1)); then
        _quenda_offer_services "${words[0]}" "$cur"
        return 0
      fi
      local methods method_line
      if ((position == 2)); then
        # CODE: free text, or the method names of a service with a definition.
        [[ -z $cur || $cur == [A-Za-z_]* ]] || return 0
        methods=$(_quenda_methods "${words[0]}" "${words[command + 1]}")
        _quenda_offer "$(while IFS= read -r method_line; do
          printf '%s\n' "${method_line%%$'\t'*}"
        done <<<"$methods")" "$cur"
        return 0
      fi
      if [[ ${words[command + 2]} == [A-Za-z_]* ]]; then
        methods=$(_quenda_methods "${words[0]}" "${words[command + 1]}")
        while IFS= read -r method_line; do
          if [[ -n $method_line && ${method_line%%$'\t'*} == "${words[command + 2]}" ]]; then
            _quenda_offer_parameter "${method_line#*$'\t'}" $((position - 3)) "$cur"
            return 0
          fi
        done <<<"$methods"
      fi
      # Walk the typed arguments so far: every keyword but null and intent takes one operand,
      # and after "intent" every argument with a key belongs to the intent.
      local in_intent=0
      for ((i = command + 3; i < cword; i++)); do
        if ((in_intent)); then
          [[ ${words[i]} == *[!=]* ]] && continue
          in_intent=0
        fi
        case ${words[i]} in
          i32 | s16 | i64 | f64 | bool | bytes | fd) ((i++)) ;;
          intent) in_intent=1 ;;
        esac
      done
      if ((i > cword)); then
        # On the operand of the keyword before it; numbers and hex are free text.
        case $prev in
          bool) _quenda_offer $'true\nfalse' "$cur" ;;
          fd)
            _quenda_offer $'-\n+' "$cur"
            mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            ;;
        esac
        return 0
      fi
      if ((in_intent)); then
        _quenda_offer $'action=\ndata=\ntype=\ncomponent=\nlaunchFlags=\ncategories=' "$cur"
        compopt -o nospace 2>/dev/null
      else
        _quenda_offer $'i32\ns16\nnull\nintent\ni64\nf64\nbool\nbytes\nfd' "$cur"
      fi
      ;;
  esac
  return 0
}

_quenda_registryd() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --socket)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    --policy)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    --log-level)
      _quenda_offer $'error\nwarning\nnotice\ninfo\ndebug' "$cur"
      return 0
      ;;
    --max-connections | --max-user-connections | --max-names | --max-user-names | \
      --max-output-bytes | --max-user-output-bytes | --partial-frame-timeout-ms | --ready-fd)
      return 0
      ;;
  esac
  _quenda_offer $'--socket\n--max-connections\n--max-user-connections\n--max-names\n--max-user-names\n--max-output-bytes\n--max-user-output-bytes\n--partial-frame-timeout-ms\n--policy\n--ready-fd\n--log-level\n-h\n--help\n--version' "$cur"
}

_quenda_session() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --) ((i++)); break ;;
      -*) ;;
      *) break ;;
    esac
  done
  COMPREPLY=()
  if ((i < COMP_CWORD)); then
    # Inside the command: its own completion when bash-completion can hand over to it.
    if declare -F _command_offset >/dev/null; then
      _command_offset "$i"
    else
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
  elif [[ $cur == -* ]]; then
    _quenda_offer $'--\n-h\n--help\n--version' "$cur"
  else
    mapfile -t COMPREPLY < <(compgen -c -- "$cur")
  fi
}

_quenda_demo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --name-prefix | --many) return 0 ;;
  esac
  _quenda_offer $'--name-prefix\n--many\n--broken\n-h\n--help\n--version' "$cur"
}

complete -F _quenda_mardle mardle
complete -F _quenda_registryd quenda-registryd
complete -F _quenda_session quenda-session
complete -F _quenda_demo quenda-demo
