#!/usr/bin/env bash
# The prompt and status-bar snippets of contrib/: each shows what `status
# --format statusline` prints, shows nothing without a database, and comes
# back at once when kestrune hangs (a slow disk).
#
#   contrib_test.sh KESTRUNE_BINARY SOURCE_DIR
set -euo pipefail
binary=$(realpath "$1")
contrib=$(realpath "$2")/contrib
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/slow" "$work/home"
ln -s "$binary" "$work/bin/kestrune"
# Stands in for a run stuck on a slow disk.
printf '#!/bin/sh\nsleep 5\necho late\n' >"$work/slow/kestrune"
chmod +x "$work/slow/kestrune"
export HOME="$work/home"
unset XDG_DATA_HOME

failures=0
expect() {  # what, expected, actual
    if [[ $3 != "$2" ]]; then
        echo "FAIL $1: got '$3', expected '$2'"
        failures=$((failures + 1))
    fi
}

# The snippets, as each program runs them.
tmux_command=$(sed -n "s/^set -g status-right '#(\(.*\))'$/\1/p" "$contrib/tmux.conf")
starship_when=$(sed -n "s/^when = '''\(.*\)'''$/\1/p" "$contrib/starship.toml")
starship_command=$(sed -n 's/^command = "\(.*\)"$/\1/p' "$contrib/starship.toml")
[[ -n $tmux_command && -n $starship_when && -n $starship_command ]] || {
    echo "FAIL: a snippet was not found in contrib/"
    exit 1
}
run_all() {  # bin dir; prints one line per snippet
    local path="$1:$PATH"
    PATH=$path bash --norc -c '. "$1"; kestrune_prompt_status; echo "|$?"' _ "$contrib/prompt.sh"
    if command -v zsh >/dev/null; then
        PATH=$path zsh -f -c '. "$1"; kestrune_prompt_status; echo "|$?"' _ "$contrib/prompt.sh"
    else
        echo "zsh not installed" >&2
        PATH=$path bash --norc -c '. "$1"; kestrune_prompt_status; echo "|$?"' _ "$contrib/prompt.sh"
    fi
    PATH=$path sh -c "$tmux_command; echo '|'"
    if PATH=$path sh -c "$starship_when"; then PATH=$path sh -c "$starship_command; echo '|'"; else echo '|'; fi
}

# No database: nothing is shown, and none is created.
expect "no database" "$(printf '|0\n|0\n|\n|')" "$(run_all "$work/bin")"
[[ ! -e $HOME/.local/share/kestrune ]] || { echo "FAIL: a snippet created the database"; failures=$((failures + 1)); }

"$binary" import csv "$contrib/../examples/words.csv" --name starter >/dev/null
started=$(date +%s%N)
line=$("$binary" status --format statusline)
took_ms=$((($(date +%s%N) - started) / 1000000))
expect "statusline" "📚 starter · 0 due · 20 new · 0 done" "$line"
# The snippets give up after 0.2 s; a build with sanitizers may take that long.
if ((took_ms < 100)); then
    expect "with a database" "$(printf '%s\n|0\n%s\n|0\n%s\n|\n%s\n|' "$line" "$line" "$line" "$line")" \
        "$(run_all "$work/bin")"
else
    echo "status took ${took_ms} ms: the snippets' output with a database is not checked"
fi

# XDG_DATA_HOME, when absolute, is where the database is looked for.
expect "elsewhere" "$(printf '|0\n|0\n|\n|')" "$(XDG_DATA_HOME=$work/empty run_all "$work/bin")"

# A hung kestrune is given up: nothing shown, well before it would answer.
start=$SECONDS
expect "slow" "$(printf '|0\n|0\n|\n|')" "$(run_all "$work/slow")"
(( SECONDS - start < 4 )) || { echo "FAIL: the snippets waited for a slow kestrune"; failures=$((failures + 1)); }

if command -v tmux >/dev/null; then
    # tmux itself accepts the file.
    tmux -L "kestrune-test-$$" -f "$contrib/tmux.conf" start-server \; show-options -g status-right \
        \; kill-server >/dev/null || { echo "FAIL: tmux refuses contrib/tmux.conf"; failures=$((failures + 1)); }
fi

[[ $failures -eq 0 ]] || exit 1
echo "contrib snippets: all pass"
