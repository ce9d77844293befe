# bash completion for zarnstore: subcommands, their options, drive letters,
# and the groups and users of a drive's store, which it asks zarnstore itself
# for (`zarnstore groups D:`, `zarnstore users D:GROUP`). Needs no helpers of
# the bash-completion package.

# The candidates of the subcommand $1 at operand $2 (0 first) for the word $3.
_zarnstore_operand() {
    local sub=$1 n=$2 cur=$3
    case "$sub:$n" in
        list:0 | export:1 | import:1 | backup:1 | restore:0) _zarnstore_files "$cur" ;;
        groups:0 | locks:0) _zarnstore_location "$cur" drive ;;
        users:0 | check:0) _zarnstore_location "$cur" group ;;
        rebuild:0 | recover:0 | backup:0 | restore:1) _zarnstore_location "$cur" group ;;
        models:0 | export:0 | delete:0 | import:0 | log:0 | verify:0) _zarnstore_location "$cur" user ;;
        settings:0) _zarnstore_words "$cur" show write get set check ;;
        help:0) _zarnstore_words "$cur" $_zarnstore_subcommands ;;
    esac
}

_zarnstore_subcommands="list groups users models log export import delete rebuild check verify recover backup restore settings locks help"

# The options of each subcommand, short forms beside their long ones;
# --format, --since and --prune take a value.
_zarnstore_options() {
    case "$1" in
        list | groups | users | models | locks) echo "--json --tsv -h --help" ;;
        log) echo "--since --prune --wait --json --tsv -h --help" ;;
        check) echo "--wait --json --tsv -h --help" ;;
        verify) echo "--locked --record --json -h --help" ;;
        delete) echo "-n --dry-run -h --help" ;;
        import) echo "--replace -n --dry-run --no-sync -q --quiet --json --tsv -h --help" ;;
        export) echo "--format --append --force -h --help" ;;
        settings) echo "--here -h --help" ;;
        recover) echo "--discard-journal -h --help" ;;
        backup) echo "--wait -h --help" ;;
        restore) echo "--replace-group -h --help" ;;
        *) echo "-h --help" ;;
    esac
}

# Adds each of the words after $1 that begins with $1.
_zarnstore_words() {
    local cur=$1 w
    shift
    for w in "$@"; do
        [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
    done
}

_zarnstore_files() {
    local f
    while IFS= read -r f; do
        [[ -d $f ]] && f+=/
        COMPREPLY+=("$f")
    done < <(compgen -f -- "$1")
    compopt -o nospace 2>/dev/null
}

# A location d:group or d:group,user. $2 says how far it goes: drive, group
# or user. Names are offered in lower case, as the README writes them; the
# store finds them whatever their case.
_zarnstore_location() {
    local cur=$1 depth=$2 name
    if [[ $cur != ?:* ]]; then
        # A drive letter, A-Z, in the case typed.
        if [[ -z $cur ]]; then
            local l
            for l in {A..Z}; do COMPREPLY+=("$l:"); done
        elif [[ $cur == [A-Za-z] ]]; then
            COMPREPLY+=("$cur:")
        fi
        [[ $depth != drive ]] && compopt -o nospace 2>/dev/null
        return
    fi
    [[ $depth == drive ]] && return
    local drive=${cur:0:2} rest=${cur:2}
    if [[ $rest != *,* ]]; then
        while IFS= read -r name; do
            [[ -z $name ]] && continue
            name=${name,,}
            [[ $name == "${rest,,}"* ]] || continue
            if [[ $depth == user ]]; then
                COMPREPLY+=("$drive$name,")
            else
                COMPREPLY+=("$drive$name")
            fi
        done < <("$_zarnstore_program" groups "$drive" 2>/dev/null)
        [[ $depth == user ]] && compopt -o nospace 2>/dev/null
        return
    fi
    [[ $depth == user ]] || return
    local group=${rest%%,*} user=${rest#*,}
    while read -r name _; do
        [[ -z $name ]] && continue
        name=${name,,}
        [[ $name == "${user,,}"* ]] && COMPREPLY+=("$drive$group,$name")
    done < <("$_zarnstore_program" users "$drive$group" 2>/dev/null)
}

_zarnstore() {
    COMPREPLY=()
    # The words of the line up to the cursor, split at blanks only: bash's
    # own split also breaks at the colon of a drive letter.
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local -a words
    read -r -a words <<<"${line:0:${#line}-${#cur}}"
    # The program as typed, so that a zarnstore that is not on PATH lists
    # the groups of its own store.
    local _zarnstore_program=${words[0]}
    [[ $_zarnstore_program == */* ]] || _zarnstore_program=zarnstore

    # The subcommand: the first word after the program that is no option;
    # after "--" nothing is an option.
    local sub= at=0 ended=0 i
    for ((i = 1; i < ${#words[@]}; i++)); do
        if [[ ${words[i]} == -- && $ended == 0 ]]; then
            ended=1
        elif [[ $ended == 1 || ${words[i]} != -* ]]; then
            sub=${words[i]} at=$i
            break
        fi
    done

    if [[ -z $sub ]]; then
        if [[ $cur == -* && $ended == 0 ]]; then
            _zarnstore_words "$cur" --help --version -h -V
        else
            _zarnstore_words "$cur" $_zarnstore_subcommands --help --version
        fi
    else
        local prev=${words[${#words[@]} - 1]} n=0
        # The operand being written: the words after the subcommand that are
        # neither options nor the value of --format, --since or --prune.
        for ((i = at + 1; i < ${#words[@]}; i++)); do
            if [[ $ended == 1 ]]; then
                ((n++))
                continue
            fi
            case "${words[i]}" in
                --) ended=1 ;;
                --format | --since | --prune) ((i++)) ;;
                -*) ;;
                *) ((n++)) ;;
            esac
        done
        if [[ $sub == settings ]] && ((n >= 1)); then
            # Below settings the first operand is the action; --here belongs to set.
            local action
            for ((i = at + 1; i < ${#words[@]}; i++)); do
                [[ ${words[i]} != -* ]] && { action=${words[i]}; break; }
            done
            [[ $cur == -* && $ended == 0 && $action == set ]] && _zarnstore_words "$cur" --here -h --help
        elif [[ ($prev == --since || $prev == --prune) && $sub == log && $ended == 0 ]]; then
            :  # a time: nothing to offer
        elif [[ $prev == --format && $sub == export && $ended == 0 ]]; then
            _zarnstore_words "$cur" headed virnax1
        elif [[ $cur == --format=* && $sub == export && $ended == 0 ]]; then
            _zarnstore_words "$cur" --format=headed --format=virnax1
        elif [[ $cur == -* && $ended == 0 ]]; then
            _zarnstore_words "$cur" $(_zarnstore_options "$sub")
        else
            _zarnstore_operand "$sub" "$n" "$cur"
        fi
    fi

    # Bash replaces only the part of the word after its last colon or equals
    # sign when these break words: hand it just that part.
    local breaks= c
    for c in : =; do
        [[ $COMP_WORDBREAKS == *"$c"* ]] && breaks+=$c
    done
    if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
        local break_prefix=${cur%"${cur##*["$breaks"]}"}
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$break_prefix"}
        done
    fi
}

complete -F _zarnstore zarnstore
