// Shell completion scripts. Each one hands the words typed so far to the
// program's hidden completion-request command and turns its answer (one
// candidate per line, "value<TAB>description", then ":<directive>") into the
// shell's candidates. The words are passed as arguments, never evaluated.
#include <cctype>

#include "lib/cli/command.hpp"

namespace korvatine::cli {

namespace {

// A shell function name made from the program name.
std::string identifier(const std::string& program) {
  std::string id;
  for (char c : program) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

std::string fill(std::string text, const std::string& program, bool descriptions) {
  const std::pair<std::string, std::string> marks[] = {
      {"@PROG@", program},
      {"@FUNC@", identifier(program)},
      {"@REQ@", descriptions ? ShellCompRequestCmd : ShellCompNoDescRequestCmd},
      {"@DESC@", descriptions ? "1" : "0"},
  };
  for (const auto& [mark, value] : marks)
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  return text;
}

const char* const kBash = R"SH(# bash completion for @PROG@                                 -*- shell-script -*-
#
# Load it with: source <(@PROG@ completion bash)

__@FUNC@_debug()
{
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        echo "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

__start_@FUNC@()
{
    local cur prev words cword
    COMPREPLY=()
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n =: || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]-}
    fi

    # The program as typed, with a leading ~/ expanded; the words after it
    # up to the one being completed, that one cut at the cursor.
    local prog=${words[0]}
    if [[ $prog == "~/"* ]]; then
        prog="$HOME/${prog#"~/"}"
    fi
    local -a args=()
    if (( cword > 1 )); then
        args=("${words[@]:1:cword-1}")
    fi
    args+=("$cur")
    __@FUNC@_debug "request: $prog @REQ@ ${args[*]}"

    local out
    out=$("$prog" @REQ@ "${args[@]}" 2>/dev/null)
    local directive=0 last=${out##*$'\n'}
    if [[ $last == :* ]]; then
        directive=${last#:}
        out=${out%"$last"}
    fi
    if [[ ! $directive =~ ^[0-9]+$ ]]; then
        directive=0
    fi
    __@FUNC@_debug "directive: $directive"

    if (( directive & 1 )); then
        return
    fi
    if [[ $(type -t compopt) == builtin ]]; then
        if (( directive & 2 )); then
            compopt -o nospace 2>/dev/null
        fi
        if (( directive & 4 )); then
            compopt +o default 2>/dev/null
        fi
    fi

    local value=$cur
    if [[ $value == -*=* ]]; then
        value=${value#*=}
    fi
    local -a matches=()
    local line
    while IFS='' read -r line; do
        [[ -z $line ]] && continue
        if [[ ${line%%$'\t'*} == "$value"* ]]; then
            matches+=("$line")
        fi
    done <<< "$out"

    if (( ${#matches[@]} == 1 )) || (( @DESC@ == 0 )); then
        local i
        for i in "${!matches[@]}"; do
            matches[i]=${matches[i]%%$'\t'*}
        done
    else
        # Several candidates: show each description beside its value.
        local longest=0 i name
        for line in "${matches[@]}"; do
            name=${line%%$'\t'*}
            (( ${#name} > longest )) && longest=${#name}
        done
        for i in "${!matches[@]}"; do
            line=${matches[i]}
            name=${line%%$'\t'*}
            if [[ $line == *$'\t'* && -n ${line#*$'\t'} ]]; then
                printf -v line '%-*s  (%s)' "$longest" "$name" "${line#*$'\t'}"
                if [[ -n ${COLUMNS-} ]] && (( ${#line} > COLUMNS - 1 )); then
                    line="${line:0:COLUMNS-5}...)"
                fi
                matches[i]=$line
            else
                matches[i]=$name
            fi
        done
    fi
    COMPREPLY=("${matches[@]}")

    if declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$cur"
    fi
}

complete -o default -F __start_@FUNC@ @PROG@

# ex: ts=4 sw=4 et filetype=sh
)SH";

const char* const kZsh = R"SH(#compdef @PROG@
compdef _@FUNC@ @PROG@

# zsh completion for @PROG@
#
# Load it with: source <(@PROG@ completion zsh)

_@FUNC@()
{
    local -a args lines completions nospace
    local out directive line comp desc

    # The words after the program, the last one cut at the cursor, unquoted.
    args=("${(@Q)words[2,CURRENT-1]}")
    args+=("${(Q)PREFIX}")
    out=$("${(Q)words[1]}" @REQ@ "${(@)args}" 2>/dev/null)

    lines=("${(@f)out}")
    directive=0
    if [[ ${lines[-1]-} == :* ]]; then
        directive=${lines[-1]#:}
        lines[-1]=()
    fi
    [[ $directive == <-> ]] || directive=0
    if (( directive & 1 )); then
        return 1
    fi

    # A value typed after "--flag=" is completed on its own.
    if [[ $PREFIX == -*=* ]]; then
        compset -P '*='
    fi

    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        comp=${line%%$'\t'*}
        comp=${comp//:/\\:}
        if [[ $line == *$'\t'* && @DESC@ == 1 ]]; then
            desc=${line#*$'\t'}
            completions+=("${comp}:${desc}")
        else
            completions+=("${comp}")
        fi
    done

    if (( directive & 2 )); then
        nospace=(-S '')
    fi
    if (( ${#completions} > 0 )) && _describe "completions" completions "${(@)nospace}"; then
        return 0
    fi
    if (( directive & 4 )); then
        return 1
    fi
    _files
}

if [ "$funcstack[1]" = "_@FUNC@" ]; then
    _@FUNC@ "$@"
fi
)SH";

const char* const kFish = R"SH(# fish completion for @PROG@
#
# Load it with: @PROG@ completion fish | source

function __@FUNC@_completions
    set -l args (commandline -opc)
    set -l prog $args[1]
    set -e args[1]
    set -l current (commandline -ct)
    set -l out ($prog @REQ@ $args $current 2>/dev/null)
    if test (count $out) -eq 0
        return
    end

    set -l directive 0
    if string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math --scale=0 "$directive % 2") -eq 1
        return
    end

    # A value typed after "--flag=" is completed on its own.
    set -l prefix ''
    set -l value $current
    if string match -qr '^-.*=' -- $current
        set prefix (string replace -r '=.*' '=' -- $current)
        set value (string replace -r '^[^=]*=' '' -- $current)
    end

    set -l found 0
    for line in $out
        set -l name (string split -m 1 \t -- $line)[1]
        if string match -q -- "$value*" $name
            set found 1
            if test @DESC@ -eq 1
                echo $prefix$line
            else
                echo $prefix$name
            end
        end
    end

    if test $found -eq 0; and test (math --scale=0 "$directive / 4 % 2") -eq 0
        for path in (__fish_complete_path $value)
            echo $prefix$path
        end
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_completions)'
)SH";

const char* const kPowershell = R"SH(# powershell completion for @PROG@
#
# Load it with: @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor; the program is the first of them.
    $Line = $CommandAst.Extent.Text
    $Offset = $CursorPosition - $CommandAst.Extent.StartOffset
    if ($Offset -lt $Line.Length) {
        $Line = $Line.Substring(0, $Offset)
    }
    $Words = @($Line.Split([char[]]@(' ', "`t"), [System.StringSplitOptions]::RemoveEmptyEntries))
    $Program = $Words[0]
    $Arguments = @()
    if ($Words.Count -gt 1) {
        $Arguments = @($Words[1..($Words.Count - 1)])
    }
    if ($WordToComplete -eq '') {
        # The empty word being typed must reach the program; older
        # PowerShell drops empty arguments of native commands.
        if ($PSVersionTable.PSVersion -lt [version]'7.3.0' -or $PSNativeCommandArgumentPassing -eq 'Legacy') {
            $Arguments += '""'
        } else {
            $Arguments += ''
        }
    }

    $Out = @(& $Program @REQ@ @Arguments 2>$null)
    if ($Out.Count -eq 0) {
        return
    }
    $Directive = 0
    if ($Out[-1] -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -gt 1) {
            $Out = @($Out[0..($Out.Count - 2)])
        } else {
            $Out = @()
        }
    }
    if (($Directive -band 1) -ne 0) {
        return
    }

    $Value = $WordToComplete
    $Prefix = ''
    if ($Value -match '^(-[^=]*=)(.*)$') {
        $Prefix = $Matches[1]
        $Value = $Matches[2]
    }
    $Results = @()
    foreach ($Item in $Out) {
        $Parts = $Item -split "`t", 2
        $Name = $Parts[0]
        if (-not $Name.StartsWith($Value)) {
            continue
        }
        $Description = ' '
        if ($Parts.Count -gt 1 -and $Parts[1] -ne '') {
            $Description = $Parts[1]
        }
        $Results += [System.Management.Automation.CompletionResult]::new($Prefix + $Name, $Name, 'ParameterValue', $Description)
    }
    if ($Results.Count -eq 0 -and ($Directive -band 4) -ne 0) {
        # An empty string keeps PowerShell from offering file names.
        return ''
    }
    $Results
}
)SH";

}  // namespace

std::string bashCompletion(const std::string& program, bool descriptions) {
  return fill(kBash, program, descriptions);
}
std::string zshCompletion(const std::string& program, bool descriptions) { return fill(kZsh, program, descriptions); }
std::string fishCompletion(const std::string& program, bool descriptions) {
  return fill(kFish, program, descriptions);
}
std::string powershellCompletion(const std::string& program, bool descriptions) {
  return fill(kPowershell, program, descriptions);
}

}  // namespace korvatine::cli
