#!/usr/bin/env bash
# Refuses an #include against the direction of the libraries declared in
# src/layers.txt: a file of src/<sub>/ or tests/<sub>/ may include its own
# subsystem and the subsystems its line names; the subsystems without a line
# of their own (the "upper" group) may also include one another.
# Prints each offending line; status 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed
lower=()
while IFS= read -r line; do
    [[ "$line" =~ ^([a-z_]+):(.*)$ ]] || continue
    allowed[${BASH_REMATCH[1]}]=" ${BASH_REMATCH[2]} "
    [ "${BASH_REMATCH[1]}" != upper ] && lower+=("${BASH_REMATCH[1]}")
done <src/layers.txt
is_lower() { local l; for l in "${lower[@]}"; do [ "$l" = "$1" ] && return 0; done; return 1; }

bad=0
for dir in src/*/ tests/*/; do
    sub=$(basename "$dir")
    [ -d "src/$sub" ] || continue   # tests/common, tests/integration, tests/fixtures
    if is_lower "$sub"; then ok="${allowed[$sub]} $sub "; else ok="${allowed[upper]}"; fi
    while IFS= read -r hit; do
        [[ "$hit" =~ \#[[:space:]]*include[[:space:]]*\"([a-z_]+)/ ]] || continue
        inc=${BASH_REMATCH[1]}
        [ -d "src/$inc" ] || continue
        [[ "$ok" == *" $inc "* ]] && continue
        # an upper subsystem may include any other upper one
        if ! is_lower "$sub" && ! is_lower "$inc"; then continue; fi
        echo "layer violation: $hit  ($sub may include:${ok})"
        bad=1
    done < <(grep -rn '^[[:space:]]*#[[:space:]]*include "[a-z_]*/' "$dir" 2>/dev/null || true)
done
[ $bad -eq 0 ] && echo "include direction: ok"
exit $bad
