#!/usr/bin/env bash
# Checks that every source folder includes only its own layer and the layers below it:
#   graphcore + host  <-  processors  <-  engine  <-  serialization  <-  presets, pdhost  <-  plugin  <-  ui
# The libraries link the same way, so a wrong include usually fails to link; a header-only one would not,
# hence this check. Prints each offending line and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

declare -A allowed=(
    [graphcore]="graphcore host"
    [host]="graphcore host"
    [processors]="graphcore host processors"
    [engine]="graphcore host processors engine"
    [serialization]="graphcore host processors engine serialization"
    [presets]="graphcore host processors engine serialization presets"
    [pdhost]="graphcore host processors engine serialization pdhost"
    [plugin]="graphcore host processors engine serialization presets pdhost plugin"
    [ui]="graphcore host processors engine serialization presets pdhost plugin ui"
)
layers="${!allowed[*]}"

status=0
for layer in $layers; do
    [ -d "$root/$layer" ] || continue
    while IFS= read -r line; do
        file=${line%%:*}
        rest=${line#*:}
        number=${rest%%:*}
        text=${rest#*:}
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
        # Only includes that name one of the project's layer folders are checked.
        case " $layers " in *" $target "*) ;; *) continue ;; esac
        case " ${allowed[$layer]} " in
            *" $target "*) ;;
            *) echo "${file#"$root"/}:$number: $layer/ may not include $target/: $text"; status=1 ;;
        esac
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$root/$layer" \
                 --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' || true)
done
exit $status
