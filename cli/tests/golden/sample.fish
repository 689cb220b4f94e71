# fish completion for tool

function __fish_tool_takes_value
    switch "$argv[1]:$argv[2]"
        case 'tool:--home' 'tool:--suite'
            return 0
        case 'tool__init:--home' 'tool__init:--suite'
            return 0
        case 'tool__keys:--home' 'tool__keys:--suite'
            return 0
        case 'tool__keys__generate:-s' 'tool__keys__generate:--subject' 'tool__keys__generate:--suite' 'tool__keys__generate:--expires-days' 'tool__keys__generate:--tag' 'tool__keys__generate:--home'
            return 0
        case 'tool__keys__unlock_test:--home' 'tool__keys__unlock_test:--suite'
            return 0
        case 'tool__sign:-k' 'tool__sign:--key' 'tool__sign:-i' 'tool__sign:--input' 'tool__sign:--home' 'tool__sign:--suite'
            return 0
    end
    return 1
end

function __fish_tool_path
    set -l words (commandline -opc)
    set -e words[1]
    set -l cmd 'tool'
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch "$cmd:$word"
            case 'tool:init'
                set cmd 'tool__init'
            case 'tool:keys'
                set cmd 'tool__keys'
            case 'tool:sign'
                set cmd 'tool__sign'
            case 'tool:help'
                set cmd 'tool__help'
            case 'tool__keys:generate'
                set cmd 'tool__keys__generate'
            case 'tool__keys:unlock-test'
                set cmd 'tool__keys__unlock_test'
            case 'tool__keys:help'
                set cmd 'tool__keys__help'
            case '*'
                if not string match -q -- '*=*' $word; and __fish_tool_takes_value $cmd $word
                    set skip 1
                end
        end
    end
    echo $cmd
end

function __fish_tool_at
    test (__fish_tool_path) = $argv[1]
end

complete -c tool -n '__fish_tool_at tool' -l home -d 'Home directory' -r -F
complete -c tool -n '__fish_tool_at tool' -l suite -d 'Suite [beta]: one of \'four\'' -r -f -a 'pq3 pq5 pq5-slh mte-pq5'
complete -c tool -n '__fish_tool_at tool' -l json -d 'Output JSON'
complete -c tool -n '__fish_tool_at tool' -s f -l force -d 'Force'
complete -c tool -n '__fish_tool_at tool' -s h -l help -d 'Print help (see more with \'--help\')'
complete -c tool -n '__fish_tool_at tool' -s V -l version -d 'Print version'
complete -c tool -n '__fish_tool_at tool' -f -a 'init' -d 'Initialise'
complete -c tool -n '__fish_tool_at tool' -f -a 'keys' -d 'Key management'
complete -c tool -n '__fish_tool_at tool' -f -a 'sign' -d 'Sign a file'
complete -c tool -n '__fish_tool_at tool' -f -a 'help' -d 'Print this message or the help of the given subcommand(s)'
complete -c tool -n '__fish_tool_at tool' -f
complete -c tool -n '__fish_tool_at tool__init' -l force -d 'Overwrite existing configuration'
complete -c tool -n '__fish_tool_at tool__init' -l home -d 'Home directory' -r -F
complete -c tool -n '__fish_tool_at tool__init' -l suite -d 'Suite [beta]: one of \'four\'' -r -f -a 'pq3 pq5 pq5-slh mte-pq5'
complete -c tool -n '__fish_tool_at tool__init' -l json -d 'Output JSON'
complete -c tool -n '__fish_tool_at tool__init' -s h -l help -d 'Print help'
complete -c tool -n '__fish_tool_at tool__init' -f
complete -c tool -n '__fish_tool_at tool__keys' -l home -d 'Home directory' -r -F
complete -c tool -n '__fish_tool_at tool__keys' -l suite -d 'Suite [beta]: one of \'four\'' -r -f -a 'pq3 pq5 pq5-slh mte-pq5'
complete -c tool -n '__fish_tool_at tool__keys' -l json -d 'Output JSON'
complete -c tool -n '__fish_tool_at tool__keys' -s f -l force -d 'Force'
complete -c tool -n '__fish_tool_at tool__keys' -s h -l help -d 'Print help'
complete -c tool -n '__fish_tool_at tool__keys' -f -a 'generate' -d 'Generate a key'
complete -c tool -n '__fish_tool_at tool__keys' -f -a 'unlock-test' -d 'Test a passphrase'
complete -c tool -n '__fish_tool_at tool__keys' -f -a 'help' -d 'Print this message or the help of the given subcommand(s)'
complete -c tool -n '__fish_tool_at tool__keys' -f
complete -c tool -n '__fish_tool_at tool__keys__generate' -s s -l subject -d 'Identity' -r -f
complete -c tool -n '__fish_tool_at tool__keys__generate' -l suite -d 'Suite' -r -f -a 'pq3 pq5 pq5-slh mte-pq5'
complete -c tool -n '__fish_tool_at tool__keys__generate' -l expires-days -d 'Expiry in days' -r -f
complete -c tool -n '__fish_tool_at tool__keys__generate' -l tag -d 'A tag' -r -f
complete -c tool -n '__fish_tool_at tool__keys__generate' -l home -d 'Home directory' -r -F
complete -c tool -n '__fish_tool_at tool__keys__generate' -l json -d 'Output JSON'
complete -c tool -n '__fish_tool_at tool__keys__generate' -s f -l force -d 'Force'
complete -c tool -n '__fish_tool_at tool__keys__generate' -s h -l help -d 'Print help'
complete -c tool -n '__fish_tool_at tool__keys__generate' -f
complete -c tool -n '__fish_tool_at tool__keys__unlock_test' -l home -d 'Home directory' -r -F
complete -c tool -n '__fish_tool_at tool__keys__unlock_test' -l suite -d 'Suite [beta]: one of \'four\'' -r -f -a 'pq3 pq5 pq5-slh mte-pq5'
complete -c tool -n '__fish_tool_at tool__keys__unlock_test' -l json -d 'Output JSON'
complete -c tool -n '__fish_tool_at tool__keys__unlock_test' -s f -l force -d 'Force'
complete -c tool -n '__fish_tool_at tool__keys__unlock_test' -s h -l help -d 'Print help'
complete -c tool -n '__fish_tool_at tool__keys__unlock_test' -F
complete -c tool -n '__fish_tool_at tool__keys__help' -f
complete -c tool -n '__fish_tool_at tool__sign' -s k -l key -d 'Key' -r -F
complete -c tool -n '__fish_tool_at tool__sign' -s i -l input -d 'File to sign' -r -F
complete -c tool -n '__fish_tool_at tool__sign' -l home -d 'Home directory' -r -F
complete -c tool -n '__fish_tool_at tool__sign' -l suite -d 'Suite [beta]: one of \'four\'' -r -f -a 'pq3 pq5 pq5-slh mte-pq5'
complete -c tool -n '__fish_tool_at tool__sign' -l json -d 'Output JSON'
complete -c tool -n '__fish_tool_at tool__sign' -s f -l force -d 'Force'
complete -c tool -n '__fish_tool_at tool__sign' -s h -l help -d 'Print help'
complete -c tool -n '__fish_tool_at tool__sign' -f
complete -c tool -n '__fish_tool_at tool__help' -f
