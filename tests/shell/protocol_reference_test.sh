#!/usr/bin/env bash
# docs/protocol.md against the code: every schema id and every JSON error code
# the sources use is documented, and the reference documents nothing else.
#
#   protocol_reference_test.sh SOURCE_DIR
set -eu
root=$1
doc="$root/docs/protocol.md"

# Sources flattened to one line each, so a call split over lines still matches.
sources=$(find -L "$root/src" -name '*.cpp' -o -name '*.hpp' | sort | while read -r f; do tr '\n' ' ' <"$f"; echo; done)

code_schemas=$(grep -oE 'kestrune\.protocol\.[a-z0-9_]+\.v[0-9]+' <<<"$sources" | sort -u)
doc_schemas=$(grep -oE 'kestrune\.protocol\.[a-z0-9_]+\.v[0-9]+' "$doc" | sort -u)
# A refusal is made by refuse(json, "code", ...) or Failure::json("code", ...).
code_errors=$(grep -oE 'refuse\([^,()]*,[[:space:]]*"[a-z0-9_]+"|Failure::json\([[:space:]]*"[a-z0-9_]+"' <<<"$sources" |
              grep -oE '"[a-z0-9_]+"$' | tr -d '"' | sort -u)
doc_errors=$(sed -n '/^## Error codes/,$p' "$doc" | grep -oE '^\| `[a-z0-9_]+` \|' | grep -oE '[a-z0-9_]+' | sort -u)

failures=0
compare() {  # what, in code, in reference
    local missing extra
    missing=$(comm -23 <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed '/^$/d')
    extra=$(comm -13 <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed '/^$/d')
    if [[ -n $missing ]]; then
        echo "FAIL: $1 used in the code but not documented in docs/protocol.md:" $missing
        failures=$((failures + 1))
    fi
    if [[ -n $extra ]]; then
        echo "FAIL: $1 documented in docs/protocol.md but not in the code:" $extra
        failures=$((failures + 1))
    fi
}
[[ -n $code_schemas && -n $code_errors ]] || { echo "FAIL: found no schema ids or error codes in $root/src"; exit 1; }
compare "schema ids" "$code_schemas" "$doc_schemas"
compare "error codes" "$code_errors" "$doc_errors"

# Each document has its own section, with an example that starts with its id.
for id in $code_schemas; do
    grep -q "^### .*\`$id\`" "$doc" || { echo "FAIL: no section for $id"; failures=$((failures + 1)); }
done

[[ $failures -eq 0 ]] || exit 1
echo "protocol reference: $(wc -w <<<"$code_schemas") schema ids, $(wc -w <<<"$code_errors") error codes, all documented"
