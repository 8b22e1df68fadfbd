# kestrune's status in a bash or zsh prompt. Source this file from ~/.bashrc
# or ~/.zshrc, then use one of the lines at the end.
#
# kestrune_prompt_status prints "📚 deck · 3 due · 20 new · 5 done", or nothing
# when there is no database yet, no kestrune on the PATH, or no answer within
# 0.2 seconds (a slow disk); it never fails, so the prompt always comes.
kestrune_prompt_status() {
    local dir=${XDG_DATA_HOME:-}
    case $dir in
    /*) ;;
    *) dir=$HOME/.local/share ;;
    esac
    [ -f "$dir/kestrune/kestrune.db" ] || return 0
    command -v kestrune >/dev/null 2>&1 || return 0
    if command -v timeout >/dev/null 2>&1; then
        timeout 0.2 kestrune status --format statusline 2>/dev/null
    else
        kestrune status --format statusline 2>/dev/null
    fi
    return 0
}

# bash:
#   PS1='$(kestrune_prompt_status) \w \$ '
# zsh:
#   setopt prompt_subst
#   RPROMPT='$(kestrune_prompt_status)'
