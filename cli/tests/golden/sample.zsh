#compdef tool

_tool() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '(--home)--home=[Home directory]:HOME:_files' \
        '(--suite)--suite=[Suite \[beta\]\: one of '\''four'\'']:SUITE:(pq3 pq5 pq5-slh mte-pq5)' \
        '(--json)--json[Output JSON]' \
        '(-f --force)'{-f,--force}'[Force]' \
        '(-h --help)'{-h,--help}'[Print help (see more with '\''--help'\'')]' \
        '(-V --version)'{-V,--version}'[Print version]' \
        ': :_tool_commands' \
        '*::: :->tool' \
        && ret=0
    case $state in
        (tool)
            words=($line[1] "${words[@]}")
            (( CURRENT += 1 ))
            curcontext="${curcontext%:*:*}:tool-command-$line[1]:"
            case $line[1] in
                (init) _tool__init && ret=0 ;;
                (keys) _tool__keys && ret=0 ;;
                (sign) _tool__sign && ret=0 ;;
                (help) _tool__help && ret=0 ;;
            esac
            ;;
    esac
    return ret
}

_tool_commands() {
    local commands; commands=(
        'init:Initialise'
        'keys:Key management'
        'sign:Sign a file'
        'help:Print this message or the help of the given subcommand(s)'
    )
    _describe -t commands 'tool commands' commands "$@"
}

_tool__init() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '(--force)--force[Overwrite existing configuration]' \
        '(--home)--home=[Home directory]:HOME:_files' \
        '(--suite)--suite=[Suite \[beta\]\: one of '\''four'\'']:SUITE:(pq3 pq5 pq5-slh mte-pq5)' \
        '(--json)--json[Output JSON]' \
        '(-h --help)'{-h,--help}'[Print help]' \
        && ret=0
    return ret
}

_tool__keys() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '(--home)--home=[Home directory]:HOME:_files' \
        '(--suite)--suite=[Suite \[beta\]\: one of '\''four'\'']:SUITE:(pq3 pq5 pq5-slh mte-pq5)' \
        '(--json)--json[Output JSON]' \
        '(-f --force)'{-f,--force}'[Force]' \
        '(-h --help)'{-h,--help}'[Print help]' \
        ': :_tool__keys_commands' \
        '*::: :->tool-keys' \
        && ret=0
    case $state in
        (tool-keys)
            words=($line[1] "${words[@]}")
            (( CURRENT += 1 ))
            curcontext="${curcontext%:*:*}:tool-keys-command-$line[1]:"
            case $line[1] in
                (generate) _tool__keys__generate && ret=0 ;;
                (unlock-test) _tool__keys__unlock_test && ret=0 ;;
                (help) _tool__keys__help && ret=0 ;;
            esac
            ;;
    esac
    return ret
}

_tool__keys_commands() {
    local commands; commands=(
        'generate:Generate a key'
        'unlock-test:Test a passphrase'
        'help:Print this message or the help of the given subcommand(s)'
    )
    _describe -t commands 'tool-keys commands' commands "$@"
}

_tool__keys__generate() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '(-s --subject)'{-s+,--subject=}'[Identity]:SUBJECT: ' \
        '(--suite)--suite=[Suite]:SUITE:(pq3 pq5 pq5-slh mte-pq5)' \
        '(--expires-days)--expires-days=[Expiry in days]:EXPIRES_DAYS: ' \
        '*--tag=[A tag]:TAG: ' \
        '(--home)--home=[Home directory]:HOME:_files' \
        '(--json)--json[Output JSON]' \
        '(-f --force)'{-f,--force}'[Force]' \
        '(-h --help)'{-h,--help}'[Print help]' \
        && ret=0
    return ret
}

_tool__keys__unlock_test() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '(--home)--home=[Home directory]:HOME:_files' \
        '(--suite)--suite=[Suite \[beta\]\: one of '\''four'\'']:SUITE:(pq3 pq5 pq5-slh mte-pq5)' \
        '(--json)--json[Output JSON]' \
        '(-f --force)'{-f,--force}'[Force]' \
        '(-h --help)'{-h,--help}'[Print help]' \
        ':PATH:_files' \
        && ret=0
    return ret
}

_tool__keys__help() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '::COMMAND: ' \
        && ret=0
    return ret
}

_tool__sign() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '(-k --key)'{-k+,--key=}'[Key]:KEY:_files' \
        '(-i --input)'{-i+,--input=}'[File to sign]:sign_input:_files' \
        '(--home)--home=[Home directory]:HOME:_files' \
        '(--suite)--suite=[Suite \[beta\]\: one of '\''four'\'']:SUITE:(pq3 pq5 pq5-slh mte-pq5)' \
        '(--json)--json[Output JSON]' \
        '(-f --force)'{-f,--force}'[Force]' \
        '(-h --help)'{-h,--help}'[Print help]' \
        && ret=0
    return ret
}

_tool__help() {
    local context curcontext="$curcontext" state line ret=1
    typeset -A opt_args
    _arguments -s -S -C \
        '::COMMAND: ' \
        && ret=0
    return ret
}

if [ "$funcstack[1]" = "_tool" ]; then
    _tool "$@"
else
    compdef _tool tool
fi
