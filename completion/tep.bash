# bash completion for tep, the command-line sound-file converter.
#
# The command line is:
#   [fopts] ifile ( [fopts] ofile | -e ) [effect [effopts] [: effect [effopts]]...]
# Options before the input name describe the input, options between the two
# names describe the output, and everything after the output name (or after
# -e) is effects: each a name and its arguments, separated by the word ":".  With --info among the input's
# options every following name is a file to describe.  The function below
# walks the words before the cursor through that grammar to know what may
# come next.

#
# The options, the type names, the effect names and the effects' option
# letters are not kept here: they are asked of the program being completed,
# whose --help prints them from its own tables, so they are always that
# program's.  The answer is kept for the rest of the shell session, per
# program.

# Sets _tep_options, _tep_long_options, _tep_option_values (option letter
# -> the name of its value), _tep_types, _tep_effects and
# _tep_effect_options (effect name -> its option letters) from
# "$1 --help"; empty when the program cannot run.
_tep_ask() {
    local prog=${1/#\~/$HOME} path
    path=$(type -P -- "$prog" 2>/dev/null) || path=""
    [[ -n $path && $path == "${_tep_asked-}" ]] && return 0
    _tep_asked=$path
    _tep_options=""
    _tep_long_options=""
    declare -gA _tep_option_values=()
    declare -gA _tep_long_values=()
    _tep_types=""
    _tep_effects=""
    declare -gA _tep_effect_options=()
    [[ -n $path ]] || return 0
    local line section="" call name rest letters words
    while IFS= read -r line; do
        case $line in
        "Options:") section=options ;;
        "File types:") section=types ;;
        "Effects:") section=effects ;;
        "") section="" ;;
        "  "*)
            # "  OPTION [VALUE](16 columns) description" (a letter that
            # stands for a long option, "-h, --help", is offered as the long
            # one), "  NAMES(16 columns) description" and
            # "  NAME USAGE(34 columns) description".
            if [[ $section == options ]]; then
                read -r -a words <<<"${line:2:16}"
                if [[ ${words[0]} == *, ]]; then
                    _tep_long_options+=" ${words[1]}"
                elif [[ ${words[0]} == --* ]]; then
                    _tep_long_options+=" ${words[0]}"
                    [[ -n ${words[1]-} ]] && _tep_long_values[${words[0]}]=${words[1]}
                else
                    _tep_options+=" ${words[0]}"
                    [[ -n ${words[1]-} ]] && _tep_option_values[${words[0]#-}]=${words[1]}
                fi
            elif [[ $section == types ]]; then
                _tep_types+=" ${line:2:16}"
            elif [[ $section == effects ]]; then
                call=${line:2:34}
                name=${call%% *}
                _tep_effects+=" $name"
                rest=${call#"$name"}
                letters=""
                while [[ $rest =~ -([A-Za-z]) ]]; do
                    letters+=" -${BASH_REMATCH[1]}"
                    rest=${rest#*"${BASH_REMATCH[0]}"}
                done
                _tep_effect_options[${name,,}]=$letters
            fi
            ;;
        esac
    done < <("$path" --help 2>/dev/null)
    return 0
}

_tep() {
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local prev="${COMP_WORDS[COMP_CWORD - 1]}"
    COMPREPLY=()
    _tep_ask "${COMP_WORDS[0]}"

    # state: 0 input options, 1 output options, 2 effect name, 3 effect arguments
    local state=0 want_value="" effect="" after_input=0 info=0 json=0 i word rest letter
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        if [[ -n $want_value ]]; then
            want_value=""
            continue
        fi
        case $state in
        0 | 1)
            if [[ $state == 1 && $after_input == 1 && $word == "-e" ]]; then
                state=2
                continue
            fi
            after_input=0
            if [[ $word == "--info" && $state == 0 ]]; then
                info=1
                continue
            elif [[ $word == "--json" && $state == 0 ]]; then
                json=1
                continue
            elif [[ $word == --* ]]; then
                # A long option that takes a value takes the next word.
                want_value="${_tep_long_values[$word]-}"
                continue
            elif [[ $word == -?* ]]; then
                # Letters without a value may be grouped; a letter that takes
                # a value takes the rest of the word or else the next word.
                rest="${word#-}"
                while [[ -n $rest ]]; do
                    letter="${rest:0:1}"
                    rest="${rest:1}"
                    if [[ -n ${_tep_option_values[$letter]-} ]]; then
                        [[ -z $rest ]] && want_value="${_tep_option_values[$letter]}"
                        break
                    fi
                done
            else
                # A file name (or "-"): the input's, then the output's.
                if [[ $info == 1 ]]; then
                    continue
                elif [[ $state == 0 ]]; then
                    state=1
                    after_input=1
                else
                    state=2
                fi
            fi
            ;;
        2)
            effect="$word"
            state=3
            ;;
        3)
            # ":" alone ends the effect's arguments: another effect follows.
            [[ $word == ":" ]] && state=2
            ;;
        esac
    done

    local candidates=""
    if [[ -n $want_value ]]; then
        case $want_value in
        TYPE) candidates="$_tep_types" ;;
        RATE) candidates="8000 11025 16000 22050 32000 44100 48000 88200 96000 176400 192000" ;;
        CHANNELS) candidates="1 2 4" ;;
        LEVEL) candidates="0 1 2 3 4 5 6 7 8" ;;
        *) return 0 ;;
        esac
        COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
        return 0
    fi

    case $state in
    0 | 1)
        if [[ ($prev == "--help" || $prev == "-h") && $cur != -* ]]; then
            # --help EFFECT: that effect's usage.
            COMPREPLY=($(compgen -W "$_tep_effects" -- "$cur"))
        elif [[ $cur == --* ]]; then
            # --info and --json only among the input's options, each once.
            candidates="$_tep_long_options"
            [[ $state == 0 && $info == 0 ]] || candidates="${candidates/ --info/}"
            [[ $state == 0 && $json == 0 ]] || candidates="${candidates/ --json/}"
            COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
        elif [[ $cur == -* ]]; then
            candidates="$_tep_options"
            [[ $state == 1 && $after_input == 1 ]] && candidates="-e $candidates"
            COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        ;;
    2)
        COMPREPLY=($(compgen -W "$_tep_effects" -- "$cur"))
        ;;
    3)
        # The effect's option letters, and ":" to chain another effect.
        candidates="${_tep_effect_options[${effect,,}]-} :"
        COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
        ;;
    esac
    return 0
}

complete -F _tep tep
