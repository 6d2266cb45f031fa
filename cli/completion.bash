# bash completion for mozarina-convert
_mozarina_convert()
{
    local cur prev word
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -c|--columns|-s|--font-size|--chars|--height|--gamma)
            return ;;
        --size)
            COMPREPLY=($(compgen -W "80x24 120x40 160x50" -- "$cur")); return ;;
        --cell-ratio)
            COMPREPLY=($(compgen -W "1:2 10:19 10:20 8:16" -- "$cur")); return ;;
        --measure)
            COMPREPLY=($(compgen -W "mean white" -- "$cur")); return ;;
        -o|--output)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -O|--output-dir)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --encoding)
            COMPREPLY=($(compgen -W "utf-8 cp932" -- "$cur")); return ;;
        --colour|--color)
            COMPREPLY=($(compgen -W "none 256 truecolor" -- "$cur")); return ;;
        --format)
            COMPREPLY=($(compgen -W "text html" -- "$cur")); return ;;
        --match)
            COMPREPLY=($(compgen -W "tone shape" -- "$cur")); return ;;
        --symbols)
            COMPREPLY=($(compgen -W "ascii kana blocks braille all ascii+blocks ascii+braille" -- "$cur")); return ;;
        --font)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(fc-list : family 2>/dev/null | cut -d, -f1 | sort -u)" -- "${cur#[\"\']}"))
            COMPREPLY=("${COMPREPLY[@]// /\\ }")
            return ;;
    esac
    # "-" is standard input.
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "- -c --columns -s --font-size --height --size --stretch --cell-ratio -o --output
            -O --output-dir --encoding --crlf --invert --no-invert --font --chars --ascii --measure --normalize --no-normalize
            --gamma --dither --match --symbols --colour --fill --format -h --help -V --version" -- "$cur"))
        return
    fi
    # Pictures by their extension in any case, and folders to find them in;
    # matched here rather than by a pattern, which would need extglob.
    local IFS=$'\n'
    COMPREPLY=()
    [[ -z $cur ]] && COMPREPLY+=(-)
    for word in $(compgen -f -- "$cur"); do
        if [[ -d $word ]]; then
            COMPREPLY+=("$word")
            continue
        fi
        case ${word,,} in
            *.bmp|*.jpg|*.jpeg|*.gif|*.ico|*.png) COMPREPLY+=("$word") ;;
        esac
    done
}
complete -o filenames -F _mozarina_convert mozarina-convert
