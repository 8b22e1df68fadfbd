// Each script keeps the tree as data (the subcommands, the options and what
// each argument takes, per command path) and a small walker of its own that
// finds the command path and the argument under the cursor.
#include "completion_scripts.hpp"

#include <fmt/format.h>

namespace kestrune::cli {

namespace {

// Reads the output of `deck list --json` and prints "ID<TAB>NAME" per deck.
// Keys come in a fixed order, and a quote inside a string is always escaped,
// so "id" followed by "name" can be matched without a JSON parser.
constexpr std::string_view kDeckReader = R"AWK({
    s = $0
    while (match(s, /"id":[0-9]+,"name":"([^"\\]|\\.)*"/)) {
        m = substr(s, RSTART, RLENGTH)
        s = substr(s, RSTART + RLENGTH)
        id = m
        sub(/^"id":/, "", id)
        sub(/,.*/, "", id)
        i = index(m, ",\"name\":\"")
        n = substr(m, i + 9, length(m) - i - 9)
        out = ""
        while ((j = index(n, "\\")) > 0) {
            c = substr(n, j + 1, 1)
            out = out substr(n, 1, j - 1)
            if (c == "u") {
                out = out " "
                n = substr(n, j + 6)
            } else {
                if (c ~ /[bfnrt]/) c = " "
                out = out c
                n = substr(n, j + 2)
            }
        }
        print id "\t" out n
    }
})AWK";

// POSIX shell single quotes.
std::string sh_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// fish single quotes, where backslash escapes a quote and itself.
std::string fish_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string join(const std::vector<std::string>& words, std::string_view sep = " ") {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += sep;
        out += w;
    }
    return out;
}

// What an argument takes, as the bash and zsh walkers read it.
std::string takes(const ArgumentValues& values) {
    switch (values.kind) {
        case ValueKind::Fixed: {
            std::string out = "fixed";
            for (auto v : values.values) fmt::format_to(std::back_inserter(out), " {}", v);
            return out;
        }
        case ValueKind::Deck:
            return "deck";
        case ValueKind::File:
            return "file";
        case ValueKind::Text:
            break;
    }
    return "";
}

// Each argument of a command with the key the walkers look it up by: every
// spelling of an option, or a positional's number counted from 1.
template <class F>
void for_each_key(const CommandModel& c, F&& f) {
    int position = 0;
    for (const auto& a : c.arguments) {
        if (a.positional)
            f(a, std::to_string(++position));
        else
            for (const auto& flag : a.flags) f(a, flag);
    }
}

// The case arms of the shared data functions; `options` writes one option.
std::string sh_data(const std::vector<CommandModel>& commands, bool zsh) {
    std::string out;
    out += "# The subcommands of a command path.\n__kestrune_subcommands() {\n    case $1 in\n";
    for (const auto& c : commands)
        if (!c.subcommands.empty())
            fmt::format_to(std::back_inserter(out), "    {}) REPLY={} ;;\n",
                           sh_quote(c.joined_path()), sh_quote(join(c.subcommands)));
    out += "    *) REPLY='' ;;\n    esac\n}\n\n";

    out +=
        "# The options of a command path; one that takes a value ends in \"=\".\n"
        "__kestrune_options() {\n    case $1 in\n";
    for (const auto& c : commands) {
        std::vector<std::string> flags;
        for (const auto& a : c.arguments)
            for (const auto& f : a.flags) flags.push_back(a.takes_value ? f + "=" : f);
        fmt::format_to(std::back_inserter(out), "    {}) REPLY={} ;;\n", sh_quote(c.joined_path()),
                       sh_quote(join(flags)));
    }
    out += "    *) REPLY='' ;;\n    esac\n}\n\n";

    out +=
        "# What an argument (option, or positional by number) takes: \"fixed VALUE...\",\n"
        "# \"deck\", \"file\", or free text.\n__kestrune_takes() {\n    case $1/$2 in\n";
    for (const auto& c : commands)
        for_each_key(c, [&](const ArgumentModel& a, const std::string& key) {
            auto t = takes(a.values);
            if (!t.empty())
                fmt::format_to(std::back_inserter(out), "    {}) REPLY={} ;;\n",
                               sh_quote(c.joined_path() + "/" + key), sh_quote(t));
        });
    out += "    *) REPLY='' ;;\n    esac\n}\n\n";

    if (zsh) {
        out +=
            "# Subcommands and options with their help, for _describe.\n"
            "__kestrune_described() {\n    case $1/$2 in\n";
        for (const auto& c : commands) {
            std::vector<std::string> subs;
            for (std::size_t i = 0; i < c.subcommands.size(); ++i)
                subs.push_back(sh_quote(c.subcommands[i] + ":" + c.subcommand_helps[i]));
            if (!subs.empty())
                fmt::format_to(std::back_inserter(out), "    {}) reply=({}) ;;\n",
                               sh_quote(c.joined_path() + "/commands"), join(subs));
            std::vector<std::string> opts;
            for (const auto& a : c.arguments)
                for (const auto& f : a.flags) opts.push_back(sh_quote(f + ":" + a.help));
            fmt::format_to(std::back_inserter(out), "    {}) reply=({}) ;;\n",
                           sh_quote(c.joined_path() + "/options"), join(opts));
        }
        out += "    *) reply=() ;;\n    esac\n}\n\n";
    }

    out +=
        "# \"ID<TAB>NAME\" for every deck of the database, when there is one.\n"
        "__kestrune_decks() {\n"
        "    local dir=${XDG_DATA_HOME-}\n"
        "    [[ $dir == /* ]] || dir=$HOME/.local/share\n"
        "    [[ -f $dir/kestrune/kestrune.db ]] || return 0\n"
        "    \"$1\" deck list --json 2>/dev/null | awk ";
    out += sh_quote(kDeckReader);
    out += "\n}\n\n";
    return out;
}

// The walk over the words before the cursor, in bash and zsh alike: sets
// `command` (the command path), `pending` (an option whose value is under the cursor) and
// `positional` (how many positionals came before the cursor).
constexpr std::string_view kShWalk = R"SH(
        if [[ -n $pending ]]; then
            pending=''
            continue
        fi
        if [[ $word == -* ]]; then
            [[ $word == *=* ]] && continue
            __kestrune_options "$command"
            [[ " $REPLY " == *" $word= "* ]] && pending=$word
            continue
        fi
        __kestrune_subcommands "$command"
        if ((positional == 0)) && [[ " $REPLY " == *" $word "* ]]; then
            command=${command:+$command }$word
        else
            ((positional++))
        fi
    done
)SH";

std::string bash_script(const std::vector<CommandModel>& commands) {
    std::string out =
        "# bash completion for kestrune.\n"
        "# Written by `kestrune completions bash` from its command tree; do not edit.\n\n";
    out += sh_data(commands, false);
    out += R"SH(_kestrune() {
    local cur=${COMP_WORDS[COMP_CWORD]} command='' pending='' positional=0 i word REPLY takes=''
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == '=' ]] && continue)SH";
    out += kShWalk;
    out += R"SH(    [[ $cur == '=' ]] && cur=''
    if [[ -n $pending ]]; then
        __kestrune_takes "$command" "$pending"
        takes=$REPLY
        [[ -z $takes ]] && return 0
    elif [[ $cur != -* ]]; then
        __kestrune_subcommands "$command"
        if [[ -n $REPLY ]] && ((positional == 0)); then
            mapfile -t COMPREPLY < <(compgen -W "$REPLY" -- "$cur")
            return 0
        fi
        __kestrune_takes "$command" "$((positional + 1))"
        takes=$REPLY
    fi
    case $takes in
    fixed\ *) mapfile -t COMPREPLY < <(compgen -W "${takes#fixed }" -- "$cur") ;;
    deck)
        mapfile -t COMPREPLY < <(compgen -W "$(__kestrune_decks "${COMP_WORDS[0]}" | cut -f1)" -- "$cur")
        ;;
    file)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
    *)
        __kestrune_options "$command"
        mapfile -t COMPREPLY < <(compgen -W "${REPLY//=/}" -- "$cur")
        ;;
    esac
    return 0
}

complete -F _kestrune kestrune
)SH";
    return out;
}

std::string zsh_script(const std::vector<CommandModel>& commands) {
    std::string out =
        "#compdef kestrune\n"
        "# zsh completion for kestrune.\n"
        "# Written by `kestrune completions zsh` from its command tree; do not edit.\n\n";
    out += sh_data(commands, true);
    out += R"SH(_kestrune() {
    local cur=${words[CURRENT]} command='' pending='' positional=0 i word REPLY takes='' line
    local -a reply values decks
    for ((i = 2; i < CURRENT; i++)); do
        word=${words[i]})SH";
    out += kShWalk;
    out += R"SH(    if [[ -n $pending ]]; then
        __kestrune_takes "$command" "$pending"
        takes=$REPLY
        [[ -z $takes ]] && return 1
    elif [[ $cur == -*=* ]]; then
        __kestrune_takes "$command" "${cur%%=*}"
        takes=$REPLY
        [[ -z $takes ]] && return 1
        compset -P '*='
    elif [[ $cur == -* ]]; then
        takes=options
    else
        __kestrune_described "$command" commands
        if ((${#reply} > 0 && positional == 0)); then
            _describe -t commands 'kestrune command' reply
            return
        fi
        __kestrune_takes "$command" "$((positional + 1))"
        takes=${REPLY:-options}
    fi
    case $takes in
    fixed\ *)
        values=(${=takes#fixed })
        _describe -t values value values
        ;;
    deck)
        for line in ${(f)"$(__kestrune_decks "${words[1]}")"}; do
            decks+=("${line%%$'\t'*}:${line#*$'\t'}")
        done
        _describe -t decks deck decks
        ;;
    file) _files ;;
    *)
        __kestrune_described "$command" options
        _describe -t options option reply
        ;;
    esac
}

if [[ $funcstack[1] == _kestrune ]]; then
    _kestrune "$@"
else
    compdef _kestrune kestrune
fi
)SH";
    return out;
}

std::string fish_script(const std::vector<CommandModel>& commands) {
    std::string out =
        "# fish completion for kestrune.\n"
        "# Written by `kestrune completions fish` from its command tree; do not edit.\n\n";

    out += "function __kestrune_subcommands --argument-names command\n    switch $command\n";
    for (const auto& c : commands)
        if (!c.subcommands.empty())
            fmt::format_to(std::back_inserter(out),
                           "        case {}\n            printf '%s\\n' {}\n",
                           fish_quote(c.joined_path()), join(c.subcommands));
    out += "    end\nend\n\n";

    out += "function __kestrune_value_options --argument-names command\n    switch $command\n";
    for (const auto& c : commands) {
        std::vector<std::string> flags;
        for (const auto& a : c.arguments)
            if (a.takes_value)
                for (const auto& f : a.flags) flags.push_back(f);
        if (!flags.empty())
            fmt::format_to(std::back_inserter(out),
                           "        case {}\n            printf '%s\\n' -- {}\n",
                           fish_quote(c.joined_path()), join(flags));
    }
    out += "    end\nend\n\n";

    out += R"FISH(# The command path, then how many positionals came before the cursor, then
# whether the cursor is on an option's value (1) or not (0).
function __kestrune_state
    set -l command ''
    set -l pending 0
    set -l positional 0
    for word in (commandline -opc)[2..-1]
        if test $pending = 1
            set pending 0
            continue
        end
        switch $word
            case '-*=*'
                continue
            case '-*'
                contains -- $word (__kestrune_value_options "$command"); and set pending 1
                continue
        end
        if test $positional = 0; and contains -- $word (__kestrune_subcommands "$command")
            set command (string trim -- "$command $word")
        else
            set positional (math $positional + 1)
        end
    end
    printf '%s\n' "$command" $positional $pending
end

# The cursor is in command PATH; with N, on its Nth positional.
function __kestrune_at --argument-names want n
    set -l state (__kestrune_state)
    test "$state[1]" = "$want"; or return 1
    test -z "$n"; and return 0
    test $state[3] = 0; and test (math $state[2] + 1) = $n
end

function __kestrune_decks
    set -l dir "$XDG_DATA_HOME"
    string match -q -- '/*' "$dir"; or set dir $HOME/.local/share
    test -f $dir/kestrune/kestrune.db; or return 0
    set -l program (commandline -opc)[1]
    $program deck list --json 2>/dev/null | awk )FISH";
    out += fish_quote(kDeckReader);
    out += "\nend\n\ncomplete -c kestrune -f\n";

    for (const auto& c : commands) {
        auto at = fish_quote("__kestrune_at " + sh_quote(c.joined_path()));
        for (std::size_t i = 0; i < c.subcommands.size(); ++i)
            fmt::format_to(std::back_inserter(out), "complete -c kestrune -n {} -a {} -d {}\n",
                           fish_quote("__kestrune_at " + sh_quote(c.joined_path()) + " 1"),
                           fish_quote(c.subcommands[i]), fish_quote(c.subcommand_helps[i]));
        int position = 0;
        for (const auto& a : c.arguments) {
            std::string values;
            switch (a.values.kind) {
                case ValueKind::Fixed: {
                    std::vector<std::string> v(a.values.values.begin(), a.values.values.end());
                    values = " -a " + fish_quote(join(v));
                    break;
                }
                case ValueKind::Deck:
                    values = " -a '(__kestrune_decks)'";
                    break;
                case ValueKind::File:
                    values = " -F";
                    break;
                case ValueKind::Text:
                    break;
            }
            if (a.positional) {
                ++position;
                if (values.empty()) continue;
                fmt::format_to(std::back_inserter(out), "complete -c kestrune -n {}{} -d {}\n",
                               fish_quote("__kestrune_at " + sh_quote(c.joined_path()) + " " +
                                          std::to_string(position)),
                               values, fish_quote(a.help));
                continue;
            }
            std::string names;
            for (const auto& f : a.flags)
                names += f.starts_with("--") ? " -l " + f.substr(2) : " -s " + f.substr(1);
            std::string value_mode;
            if (a.takes_value) value_mode = a.values.kind == ValueKind::File ? " -r" : " -x";
            fmt::format_to(std::back_inserter(out), "complete -c kestrune -n {}{}{}{} -d {}\n", at,
                           names, value_mode, values, fish_quote(a.help));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> completion_script(std::string_view shell,
                                             const std::vector<CommandModel>& commands) {
    if (shell == "bash") return bash_script(commands);
    if (shell == "zsh") return zsh_script(commands);
    if (shell == "fish") return fish_script(commands);
    return std::nullopt;
}

}  // namespace kestrune::cli
