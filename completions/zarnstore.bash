# bash completion for zarnstore: subcommands, their options, drive letters,
# and the groups and users of a drive's store, which it asks zarnstore itself
# for (`zarnstore groups D:`, `zarnstore users D:GROUP`). Needs no helpers of
# the bash-completion package.

# The candidates of the subcommand $1 at operand $2 (0 first) for the word $3.
_zarnstore_operand() {
    local sub=$1 n=$2 cur=$3
    case "$sub:$n" in
        list:0 | export:1 | import:1) _zarnstore_files "$cur" ;;
        groups:0) _zarnstore_location "$cur" drive ;;
        users:0 | check:0) _zarnstore_location "$cur" group ;;
        rebuild:0 | recover:0) _zarnstore_location "$cur" group ;;
        models:0 | export:0 | delete:0 | import:0) _zarnstore_location "$cur" user ;;
        settings:0) _zarnstore_words "$cur" show write get set check ;;
        help:0) _zarnstore_words "$cur" $_zarnstore_subcommands ;;
    esac
}

_zarnstore_subcommands="list groups users models export import delete rebuild check recover settings help"

# The options of each subcommand; --format is the one that takes a value.
_zarnstore_options() {
    case "$1" in
        list | groups | users | models | check) echo "--json --tsv --help" ;;
        import) echo "--replace --dry-run --no-sync --quiet --json --tsv --help" ;;
        export) echo "--format --help" ;;
        settings) echo "--here --help" ;;
        recover) echo "--discard-journal --help" ;;
        *) echo "--help" ;;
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

    if ((${#words[@]} <= 1)); then
        _zarnstore_words "$cur" $_zarnstore_subcommands --help --version
    else
        local sub=${words[1]} prev=${words[${#words[@]} - 1]} n=0 i
        # The operand being written: the words after the subcommand that are
        # neither options nor the value of --format.
        for ((i = 2; i < ${#words[@]}; i++)); do
            case "${words[i]}" in
                --format) ((i++)) ;;
                -*) ;;
                *) ((n++)) ;;
            esac
        done
        if [[ $sub == settings ]] && ((n >= 1)); then
            # Below settings the first operand is the action; --here belongs to set.
            local action
            for ((i = 2; i < ${#words[@]}; i++)); do
                [[ ${words[i]} != -* ]] && { action=${words[i]}; break; }
            done
            [[ $cur == -* && $action == set ]] && _zarnstore_words "$cur" --here --help
        elif [[ $prev == --format && $sub == export ]]; then
            _zarnstore_words "$cur" headed virnax1
        elif [[ $cur == -* ]]; then
            _zarnstore_words "$cur" $(_zarnstore_options "$sub")
        else
            _zarnstore_operand "$sub" "$n" "$cur"
        fi
    fi

    # Bash replaces only the part of the word after its last colon when the
    # colon breaks words: hand it just that part.
    if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local colon_prefix=${cur%"${cur##*:}"} i
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$colon_prefix"}
        done
    fi
}

complete -F _zarnstore zarnstore
