#!/usr/bin/env bash
# Tab completion in the real shells: each script that `kestrune completions`
# prints is loaded into bash, zsh and fish, which are asked what they offer
# for a command line. A shell that is not installed is skipped.
#
#   completion_test.sh KESTRUNE_BINARY
set -euo pipefail
binary=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/home" "$work/files" "$work/zsh"
ln -s "$binary" "$work/bin/kestrune"
export HOME="$work/home" PATH="$work/bin:$PATH"
unset XDG_DATA_HOME
touch "$work/files/words.csv" "$work/files/words.tsv" "$work/files/other.txt"
# Two decks, one with a quote and a tab in its name.
kestrune deck create 'starter "one"' >/dev/null
kestrune deck create "$(printf 'cet\t4')" --description 'College English' >/dev/null

# Each case: a command line, then the candidates expected, sorted, one space apart.
cases=(
    "kestrune de|deck"
    "kestrune deck |config create current delete list rename use"
    "kestrune import |anki anki-tsv csv jsonl qwerty"
    "kestrune rate |again easy good hard"
    "kestrune rate --deck |1 2"
    "kestrune deck use |1 2"
    "kestrune current --deck 1 --format |compact plain status"
    "kestrune status --format |compact plain statusline"
    "kestrune stats --range |7d"
    "kestrune import csv --name x --duplicates |keep merge overwrite skip"
    "kestrune import anki-tsv $work/files/words.|$work/files/words.csv $work/files/words.tsv"
    "kestrune completions |bash fish zsh"
    "kestrune status --j|--json"
)

failures=0
check() {  # shell, command line, expected, actual (one per line)
    local got
    got=$(printf '%s\n' "$4" | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$3" ]]; then
        echo "FAIL $1: '$2' offers '$got', expected '$3'"
        failures=$((failures + 1))
    fi
}

bash_complete() {
    bash --norc --noprofile -c '
        source "$1"
        line=$2
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _kestrune
        printf "%s\n" "${COMPREPLY[@]}"' _ "$work/kestrune.bash" "$1"
}

kestrune completions bash >"$work/kestrune.bash"
for c in "${cases[@]}"; do
    check bash "${c%%|*}" "${c#*|}" "$(bash_complete "${c%%|*}")"
done

if command -v zsh >/dev/null; then
    kestrune completions zsh >"$work/zsh/_kestrune"
    for c in "${cases[@]}"; do
        # zsh shows a file's name without its directory.
    check zsh "${c%%|*}" "${c#*|}" \
            "$(zsh -f "$here/zsh_complete.zsh" "$work/zsh" "${c%%|*}" |
               sed "s|^words\.|$work/files/words.|")"
    done
else
    echo "zsh is not installed: skipped"
fi

if command -v fish >/dev/null; then
    kestrune completions fish >"$work/kestrune.fish"
    for c in "${cases[@]}"; do
        check fish "${c%%|*}" "${c#*|}" \
            "$(fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$work/kestrune.fish" \
                "${c%%|*}" | cut -f1)"
    done
    # fish shows the deck names beside the ids.
    check fish "deck names" "1:starter \"one\" 2:cet 4" \
        "$(fish --no-config -c 'source $argv[1]; complete -C "kestrune deck use "' \
            "$work/kestrune.fish" | tr '\t' ':')"
else
    echo "fish is not installed: skipped"
fi

[[ $failures -eq 0 ]] || exit 1
echo "completions: all cases pass"
