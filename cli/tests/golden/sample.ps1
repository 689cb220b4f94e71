using namespace System.Management.Automation
using namespace System.Management.Automation.Language

Register-ArgumentCompleter -Native -CommandName 'tool' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $subcommands = @{
        'tool' = @('init', 'keys', 'sign', 'help')
        'tool;keys' = @('generate', 'unlock-test', 'help')
    }
    $takesValue = @{
        'tool' = @('--home', '--suite')
        'tool;init' = @('--home', '--suite')
        'tool;keys' = @('--home', '--suite')
        'tool;keys;generate' = @('-s', '--subject', '--suite', '--expires-days', '--tag', '--home')
        'tool;keys;unlock-test' = @('--home', '--suite')
        'tool;sign' = @('-k', '--key', '-i', '--input', '--home', '--suite')
    }

    $command = 'tool'
    $previous = ''
    $skip = $false
    foreach ($element in $commandAst.CommandElements | Select-Object -Skip 1) {
        if ($element.Extent.EndOffset -ge $cursorPosition) { break }
        $text = $element.ToString()
        $previous = $text
        if ($skip) { $skip = $false; continue }
        if ($subcommands.ContainsKey($command) -and $subcommands[$command] -ccontains $text) {
            $command = $command + ';' + $text
            continue
        }
        if ($takesValue.ContainsKey($command) -and $takesValue[$command] -ccontains $text) {
            $skip = $true
        }
    }

    $completions = @(switch -CaseSensitive ($command + '|' + $(if ($skip) { $previous } else { '' })) {
        'tool|--suite' {
            [CompletionResult]::new('pq3', 'pq3', [CompletionResultType]::ParameterValue, 'pq3')
            [CompletionResult]::new('pq5', 'pq5', [CompletionResultType]::ParameterValue, 'pq5')
            [CompletionResult]::new('pq5-slh', 'pq5-slh', [CompletionResultType]::ParameterValue, 'pq5-slh')
            [CompletionResult]::new('mte-pq5', 'mte-pq5', [CompletionResultType]::ParameterValue, 'mte-pq5')
            break
        }
        'tool|' {
            [CompletionResult]::new('--home', '--home', [CompletionResultType]::ParameterName, 'Home directory')
            [CompletionResult]::new('--suite', '--suite', [CompletionResultType]::ParameterName, 'Suite [beta]: one of ''four''')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output JSON')
            [CompletionResult]::new('-f', '-f', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help (see more with ''--help'')')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help (see more with ''--help'')')
            [CompletionResult]::new('-V', '-V', [CompletionResultType]::ParameterName, 'Print version')
            [CompletionResult]::new('--version', '--version', [CompletionResultType]::ParameterName, 'Print version')
            [CompletionResult]::new('init', 'init', [CompletionResultType]::ParameterValue, 'Initialise')
            [CompletionResult]::new('keys', 'keys', [CompletionResultType]::ParameterValue, 'Key management')
            [CompletionResult]::new('sign', 'sign', [CompletionResultType]::ParameterValue, 'Sign a file')
            [CompletionResult]::new('help', 'help', [CompletionResultType]::ParameterValue, 'Print this message or the help of the given subcommand(s)')
            break
        }
        'tool;init|--suite' {
            [CompletionResult]::new('pq3', 'pq3', [CompletionResultType]::ParameterValue, 'pq3')
            [CompletionResult]::new('pq5', 'pq5', [CompletionResultType]::ParameterValue, 'pq5')
            [CompletionResult]::new('pq5-slh', 'pq5-slh', [CompletionResultType]::ParameterValue, 'pq5-slh')
            [CompletionResult]::new('mte-pq5', 'mte-pq5', [CompletionResultType]::ParameterValue, 'mte-pq5')
            break
        }
        'tool;init|' {
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Overwrite existing configuration')
            [CompletionResult]::new('--home', '--home', [CompletionResultType]::ParameterName, 'Home directory')
            [CompletionResult]::new('--suite', '--suite', [CompletionResultType]::ParameterName, 'Suite [beta]: one of ''four''')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output JSON')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'tool;keys|--suite' {
            [CompletionResult]::new('pq3', 'pq3', [CompletionResultType]::ParameterValue, 'pq3')
            [CompletionResult]::new('pq5', 'pq5', [CompletionResultType]::ParameterValue, 'pq5')
            [CompletionResult]::new('pq5-slh', 'pq5-slh', [CompletionResultType]::ParameterValue, 'pq5-slh')
            [CompletionResult]::new('mte-pq5', 'mte-pq5', [CompletionResultType]::ParameterValue, 'mte-pq5')
            break
        }
        'tool;keys|' {
            [CompletionResult]::new('--home', '--home', [CompletionResultType]::ParameterName, 'Home directory')
            [CompletionResult]::new('--suite', '--suite', [CompletionResultType]::ParameterName, 'Suite [beta]: one of ''four''')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output JSON')
            [CompletionResult]::new('-f', '-f', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('generate', 'generate', [CompletionResultType]::ParameterValue, 'Generate a key')
            [CompletionResult]::new('unlock-test', 'unlock-test', [CompletionResultType]::ParameterValue, 'Test a passphrase')
            [CompletionResult]::new('help', 'help', [CompletionResultType]::ParameterValue, 'Print this message or the help of the given subcommand(s)')
            break
        }
        'tool;keys;generate|--suite' {
            [CompletionResult]::new('pq3', 'pq3', [CompletionResultType]::ParameterValue, 'pq3')
            [CompletionResult]::new('pq5', 'pq5', [CompletionResultType]::ParameterValue, 'pq5')
            [CompletionResult]::new('pq5-slh', 'pq5-slh', [CompletionResultType]::ParameterValue, 'pq5-slh')
            [CompletionResult]::new('mte-pq5', 'mte-pq5', [CompletionResultType]::ParameterValue, 'mte-pq5')
            break
        }
        'tool;keys;generate|' {
            [CompletionResult]::new('-s', '-s', [CompletionResultType]::ParameterName, 'Identity')
            [CompletionResult]::new('--subject', '--subject', [CompletionResultType]::ParameterName, 'Identity')
            [CompletionResult]::new('--suite', '--suite', [CompletionResultType]::ParameterName, 'Suite')
            [CompletionResult]::new('--expires-days', '--expires-days', [CompletionResultType]::ParameterName, 'Expiry in days')
            [CompletionResult]::new('--tag', '--tag', [CompletionResultType]::ParameterName, 'A tag')
            [CompletionResult]::new('--home', '--home', [CompletionResultType]::ParameterName, 'Home directory')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output JSON')
            [CompletionResult]::new('-f', '-f', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'tool;keys;unlock-test|--suite' {
            [CompletionResult]::new('pq3', 'pq3', [CompletionResultType]::ParameterValue, 'pq3')
            [CompletionResult]::new('pq5', 'pq5', [CompletionResultType]::ParameterValue, 'pq5')
            [CompletionResult]::new('pq5-slh', 'pq5-slh', [CompletionResultType]::ParameterValue, 'pq5-slh')
            [CompletionResult]::new('mte-pq5', 'mte-pq5', [CompletionResultType]::ParameterValue, 'mte-pq5')
            break
        }
        'tool;keys;unlock-test|' {
            [CompletionResult]::new('--home', '--home', [CompletionResultType]::ParameterName, 'Home directory')
            [CompletionResult]::new('--suite', '--suite', [CompletionResultType]::ParameterName, 'Suite [beta]: one of ''four''')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output JSON')
            [CompletionResult]::new('-f', '-f', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'tool;keys;help|' {
            break
        }
        'tool;sign|--suite' {
            [CompletionResult]::new('pq3', 'pq3', [CompletionResultType]::ParameterValue, 'pq3')
            [CompletionResult]::new('pq5', 'pq5', [CompletionResultType]::ParameterValue, 'pq5')
            [CompletionResult]::new('pq5-slh', 'pq5-slh', [CompletionResultType]::ParameterValue, 'pq5-slh')
            [CompletionResult]::new('mte-pq5', 'mte-pq5', [CompletionResultType]::ParameterValue, 'mte-pq5')
            break
        }
        'tool;sign|' {
            [CompletionResult]::new('-k', '-k', [CompletionResultType]::ParameterName, 'Key')
            [CompletionResult]::new('--key', '--key', [CompletionResultType]::ParameterName, 'Key')
            [CompletionResult]::new('-i', '-i', [CompletionResultType]::ParameterName, 'File to sign')
            [CompletionResult]::new('--input', '--input', [CompletionResultType]::ParameterName, 'File to sign')
            [CompletionResult]::new('--home', '--home', [CompletionResultType]::ParameterName, 'Home directory')
            [CompletionResult]::new('--suite', '--suite', [CompletionResultType]::ParameterName, 'Suite [beta]: one of ''four''')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output JSON')
            [CompletionResult]::new('-f', '-f', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Force')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'tool;help|' {
            break
        }
    })

    $completions.Where{ $_.CompletionText -like "$wordToComplete*" } |
        Sort-Object -Property ListItemText
}
