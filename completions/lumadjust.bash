# SPDX-License-Identifier: MIT
# bash completion for lumadjust

# Prints the amount option given among the words before the cursor (i, d or
# s), and "INT" last when the word at the cursor is an option's argument.
_lumadjust_scan()
{
    local j=1 w rest given=
    while ((j < COMP_CWORD)); do
        w=${COMP_WORDS[j]}
        j=$((j + 1))
        case $w in
        --)
            given+=" --"
            continue
            ;;
        --i* | --d* | --s*)
            given+=" ${w:2:1}"
            # "--inc=5" comes as three words while COMP_WORDBREAKS holds "=".
            if [[ $w != *=* ]]; then
                if [[ ${COMP_WORDS[j]-} == = ]]; then
                    j=$((j + 2))
                else
                    j=$((j + 1))
                fi
            fi
            ;;
        --*) ;;
        -?*)
            rest=${w#-}
            while [[ $rest == v* ]]; do rest=${rest#v}; done
            case $rest in
            [ids]) given+=" $rest" j=$((j + 1)) ;;
            [ids]*) given+=" ${rest:0:1}" ;;
            esac
            ;;
        esac
    done
    ((j > COMP_CWORD)) && given+=" INT"
    printf '%s\n' "$given"
}

_lumadjust()
{
    local cur=${COMP_WORDS[COMP_CWORD]} given option
    COMPREPLY=()
    given=$(_lumadjust_scan)
    # Nothing sensible to offer for a number, nor after "--".
    [[ $given == *INT || $given == *--* || $cur == --*=* ]] && return 0
    local -a offer=(-v --verbose '-?' --help --usage -V --version)
    # The amount options exclude each other: once one is given, only it is
    # offered again.
    case $given in
    *i*) offer+=(-i --inc) ;;
    *d*) offer+=(-d --dec) ;;
    *s*) offer+=(-s --set) ;;
    *) offer+=(-i --inc -d --dec -s --set) ;;
    esac
    for option in "${offer[@]}"; do
        [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
    done
    return 0
}

complete -F _lumadjust lumadjust
