# bash completion for tool

_tool_takes_value() {
    case "$1:$2" in
        'tool:--home'|'tool:--suite') return 0 ;;
        'tool__init:--home'|'tool__init:--suite') return 0 ;;
        'tool__keys:--home'|'tool__keys:--suite') return 0 ;;
        'tool__keys__generate:-s'|'tool__keys__generate:--subject'|'tool__keys__generate:--suite'|'tool__keys__generate:--expires-days'|'tool__keys__generate:--tag'|'tool__keys__generate:--home') return 0 ;;
        'tool__keys__unlock_test:--home'|'tool__keys__unlock_test:--suite') return 0 ;;
        'tool__sign:-k'|'tool__sign:--key'|'tool__sign:-i'|'tool__sign:--input'|'tool__sign:--home'|'tool__sign:--suite') return 0 ;;
    esac
    return 1
}

_tool_value() {
    case "$1:$2" in
        'tool:--home')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool:--suite')
            mapfile -t COMPREPLY < <(compgen -W 'pq3 pq5 pq5-slh mte-pq5' -- "${cur}")
            return 0 ;;
        'tool__init:--home')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool__init:--suite')
            mapfile -t COMPREPLY < <(compgen -W 'pq3 pq5 pq5-slh mte-pq5' -- "${cur}")
            return 0 ;;
        'tool__keys:--home')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool__keys:--suite')
            mapfile -t COMPREPLY < <(compgen -W 'pq3 pq5 pq5-slh mte-pq5' -- "${cur}")
            return 0 ;;
        'tool__keys__generate:-s'|'tool__keys__generate:--subject')
            COMPREPLY=()
            return 0 ;;
        'tool__keys__generate:--suite')
            mapfile -t COMPREPLY < <(compgen -W 'pq3 pq5 pq5-slh mte-pq5' -- "${cur}")
            return 0 ;;
        'tool__keys__generate:--expires-days')
            COMPREPLY=()
            return 0 ;;
        'tool__keys__generate:--tag')
            COMPREPLY=()
            return 0 ;;
        'tool__keys__generate:--home')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool__keys__unlock_test:--home')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool__keys__unlock_test:--suite')
            mapfile -t COMPREPLY < <(compgen -W 'pq3 pq5 pq5-slh mte-pq5' -- "${cur}")
            return 0 ;;
        'tool__sign:-k'|'tool__sign:--key')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool__sign:-i'|'tool__sign:--input')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool__sign:--home')
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
            return 0 ;;
        'tool__sign:--suite')
            mapfile -t COMPREPLY < <(compgen -W 'pq3 pq5 pq5-slh mte-pq5' -- "${cur}")
            return 0 ;;
    esac
    return 1
}

_tool() {
    local cur prev word cmd skip i opts
    COMPREPLY=()
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev=""
    if ((COMP_CWORD > 0)); then prev="${COMP_WORDS[COMP_CWORD-1]}"; fi
    # "--opt=value" arrives as three words.
    if [[ ${prev} == "=" ]] && ((COMP_CWORD > 1)); then prev="${COMP_WORDS[COMP_CWORD-2]}"; fi
    if [[ ${cur} == "=" ]]; then cur=""; prev="${COMP_WORDS[COMP_CWORD-1]}"; fi
    cmd='tool'
    skip=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        if [[ ${word} == "=" ]]; then skip=1; continue; fi
        if ((skip)); then skip=0; continue; fi
        case "${cmd}:${word}" in
            'tool:init') cmd='tool__init' ;;
            'tool:keys') cmd='tool__keys' ;;
            'tool:sign') cmd='tool__sign' ;;
            'tool:help') cmd='tool__help' ;;
            'tool__keys:generate') cmd='tool__keys__generate' ;;
            'tool__keys:unlock-test') cmd='tool__keys__unlock_test' ;;
            'tool__keys:help') cmd='tool__keys__help' ;;
            *) _tool_takes_value "${cmd}" "${word}" && skip=1 ;;
        esac
    done

    if _tool_value "${cmd}" "${prev}"; then return 0; fi

    case "${cmd}" in
        'tool')
            opts='--home --suite --json -f --force -h --help -V --version init keys sign help'
            ;;
        'tool__init')
            opts='--force --home --suite --json -h --help'
            ;;
        'tool__keys')
            opts='--home --suite --json -f --force -h --help generate unlock-test help'
            ;;
        'tool__keys__generate')
            opts='-s --subject --suite --expires-days --tag --home --json -f --force -h --help'
            ;;
        'tool__keys__unlock_test')
            opts='--home --suite --json -f --force -h --help'
            if [[ ${cur} != -* ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
                return 0
            fi
            ;;
        'tool__keys__help')
            opts=''
            ;;
        'tool__sign')
            opts='-k --key -i --input --home --suite --json -f --force -h --help'
            ;;
        'tool__help')
            opts=''
            ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "${opts}" -- "${cur}")
    return 0
}

complete -F _tool -o bashdefault -o default tool
