# bash completion for mozarina-convert
_mozarina_convert()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -c|--columns|-s|--font-size|--chars)
            return ;;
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
        --font)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(fc-list : family 2>/dev/null | cut -d, -f1 | sort -u)" -- "${cur#[\"\']}"))
            COMPREPLY=("${COMPREPLY[@]// /\\ }")
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-c --columns -s --font-size -o --output -O --output-dir --encoding --crlf
            --invert --font --chars --ascii --dither --colour --format -h --help -V --version" -- "$cur"))
        return
    fi
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X '!*.@(bmp|BMP|jpg|JPG|jpeg|JPEG|gif|GIF|ico|ICO|png|PNG)' -- "$cur") $(compgen -d -- "$cur"))
}
complete -o filenames -F _mozarina_convert mozarina-convert
