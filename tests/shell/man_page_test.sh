#!/usr/bin/env bash
# The manual page: every command and option that the program's own help
# lists appears in it, it has its hand-written sections, and groff renders it
# without a warning, as man does.
#
#   man_page_test.sh KESTRUNE_BINARY MAN_PAGE
set -euo pipefail
binary=$1
page=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The page's text with roff's escapes undone.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g' "$page")
has() { grep -qF -- "$1" <<<"$text"; }

# Walks the help screens: each lists a command's options and subcommands.
walk() {
    local help
    help=$("$binary" help "$@")
    [[ $# -eq 0 ]] || has "kestrune $*" || fail "command '$*' is not in the manual page"
    local option
    for option in $(grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z]*' <<<"$help" | tr -d ' ,' | sort -u); do
        has "$option" || fail "option $option of '$*' is not in the manual page"
    done
    local sub
    for sub in $(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | sed '1d' | awk '{ print $1 }'); do
        # `help help` is not a command; `help` takes only command names.
        if [[ $# -eq 0 && $sub == help ]]; then
            has "kestrune help" || fail "command 'help' is not in the manual page"
        else
            walk "$@" "$sub"
        fi
    done
}
walk

for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS '"EXIT STATUS"' FILES ENVIRONMENT \
               EXAMPLES '"STATUS IN A PROMPT"'; do
    grep -q "^\.SH $section\$" "$page" || fail "no section $section"
done
for word in HOME XDG_DATA_HOME NO_COLOR VISUAL EDITOR kestrune.db 'status --format statusline'; do
    has "$word" || fail "$word is not mentioned"
done

warnings=$(groff -k -ww -man -Tutf8 -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"

[[ $failures -eq 0 ]] || exit 1
echo "manual page: complete, renders cleanly"
