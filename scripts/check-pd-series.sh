#!/usr/bin/env bash
# Checks the changes to Pure Data in cmake/puredata/ one prefix of its series at a time, so that every patch
# stands on those before it alone:
# - each patch applies exactly (no offset, no fuzz) after those listed before it;
# - a source that includes a header a patch of the prefix changes is named by a patch of the prefix too (the
#   build compiles an unnamed source from Pd's own copy, beside Pd's own header);
# - libpd, built from the prefix as the project builds it (cmake/QuillmereLibpd.cmake), compiles with no
#   function called undeclared and links whole into a program, so no patch calls what only a later one makes.
# Build trees go to build-pd-series/ (or the folder given as the first argument); QUILLMERE_JOBS as for builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build-env.sh"
work="${1:-$root/build-pd-series}"
patches="$root/cmake/puredata"
pd="${QUILLMERE_PUREDATA_SOURCE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/puredata-0.53.1}/src"
[ -f "$pd/z_libpd.c" ] || { echo "Pure Data's source is not at $pd: run scripts/setup-deps.sh" >&2; exit 1; }

# The series as QuillmereLibpd.cmake reads it: every line that does not start with "#".
mapfile -t series < <(grep '^[^#]' "$patches/series")
# The sources the build compiles.
mapfile -t compiled < <(grep -o '{pd}/[A-Za-z0-9_]*\.c' "$root/cmake/QuillmereLibpd.cmake" | sed 's|.*/||' | sort -u)
targets_of() { sed -n 's|^+++ b/src/\([^ \t]*\).*|\1|p' "$@" | sort -u; }

rm -rf "$work"
mkdir -p "$work/stage"
cp -r "$pd" "$work/stage/src"
failed=0
for count in $(seq 1 ${#series[@]}); do
    name="${series[count - 1]}"
    prefix=("${series[@]:0:count}")
    echo "== $count: ${prefix[*]}"

    if ! output=$(cd "$work/stage" && patch -p1 --batch --fuzz=0 --input "$patches/$name" 2>&1) \
        || grep -q '^Hunk' <<<"$output"; then
        printf '%s: does not apply exactly\n%s\n' "$name" "$output" >&2
        exit 1
    fi

    named=$(targets_of "${prefix[@]/#/$patches/}")
    for header in $(grep '\.h$' <<<"$named" || true); do
        for source in "${compiled[@]}"; do
            if grep -q "^#[[:space:]]*include[[:space:]]*\"$header\"" "$pd/$source" \
                && ! grep -qx "$source" <<<"$named"; then
                echo "up to $name: $source includes $header, which the series changes, but no patch names $source" >&2
                failed=1
            fi
        done
    done

    tree="$work/prefix-$count"
    mkdir -p "$tree/source/puredata"
    cp "$root/cmake/QuillmereLibpd.cmake" "$tree/source/"
    cp "${prefix[@]/#/$patches/}" "$tree/source/puredata/"
    printf '%s\n' "${prefix[@]}" >"$tree/source/puredata/series"
    cat >"$tree/source/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.22)
find_program(QUILLMERE_CCACHE ccache)
if(QUILLMERE_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${QUILLMERE_CCACHE}" CACHE STRING "")
endif()
project(QuillmerePdSeriesCheck LANGUAGES C)
include(QuillmereLibpd.cmake)
# Pd's warnings are not silenced here (-w would silence the one error this check adds).
get_target_property(options quillmere_libpd COMPILE_OPTIONS)
list(REMOVE_ITEM options -w)
set_target_properties(quillmere_libpd PROPERTIES COMPILE_OPTIONS "${options};-Werror=implicit-function-declaration")
file(WRITE "${CMAKE_BINARY_DIR}/whole.c" "int main(void) { return 0; }\n")
add_executable(whole_libpd "${CMAKE_BINARY_DIR}/whole.c")
target_link_libraries(whole_libpd PRIVATE -Wl,--whole-archive quillmere_libpd -Wl,--no-whole-archive ${CMAKE_DL_LIBS})
EOF
    if ! quillmere_configure_and_build "$tree/source" "$tree/build" -- whole_libpd >"$tree/build.log" 2>&1; then
        echo "$name: libpd does not build from the series up to it (see $tree/build.log)" >&2
        tail -n 30 "$tree/build.log" >&2
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "== every prefix of the series applies exactly, compiles and links"
exit "$failed"
