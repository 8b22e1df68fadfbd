#!/usr/bin/env zsh
# Prints, one per line, what zsh's completion system offers for a command
# line, run in a real interactive zsh on a pseudo-terminal.
#
#   zsh -f zsh_complete.zsh FPATH_DIR 'kestrune de'
#
# compinit's dump file is kept in FPATH_DIR: the first run builds it (a few
# seconds), the next ones load it.
zmodload zsh/zpty

zpty z zsh -f -i
zpty -w z "stty -echo; unset zle_bracketed_paste; PROMPT= RPROMPT= PS2= ; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)1}/.zcompdump"
# Every match added is also printed, marked, so the test need not read the
# screen; the markers are split in the typed text, which the terminal may echo.
zpty -w z 'compadd() {
    if [[ ${@[(I)-([OAD]*)]} != 0 ]]; then builtin compadd "$@"; return; fi
    local -a __hits
    builtin compadd -O __hits "$@"
    local hit
    for hit in $__hits; do print -r -- "<mat""ch>$hit"; done
    builtin compadd "$@"
}'
zpty -w z "__kestrune_done() { print -r -- '<do''ne>' }"
zpty -w z "zstyle ':completion:*' list-prompt ''; zstyle ':completion:*' menu no"
zpty -w z "comppostfuncs=(__kestrune_done)"
zpty -w -n z "$2"$'\t'

local line out=() deadline=$(( SECONDS + 10 ))
while (( SECONDS < deadline )); do
    zpty -r -t z line || { sleep 0.05; continue; }
    line=${line%$'\r'*}
    line=${line%$'\n'}
    [[ $line == *'<done>'* ]] && break
    [[ $line == *'<match>'* ]] && out+=("${line#*<match>}")
done
zpty -d z
print -rl -- ${(u)out}
