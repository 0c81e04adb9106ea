# Shared by the run and test scripts: one build tree per kind of build, ccache kept warm between runs.
# pch_defines and time_macros let ccache cache the sources that include a precompiled header.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Clones in other folders (CI) share the cache.
export CCACHE_NOHASHDIR=true

# Parallel jobs: QUILLMERE_JOBS when set (a machine shared with other builds), otherwise every core.
quillmere_jobs()
{
    if [ -n "${QUILLMERE_JOBS:-}" ]; then
        echo "$QUILLMERE_JOBS"
    else
        nproc 2>/dev/null || echo 2
    fi
}

# quillmere_configure_and_build SOURCE BUILD [cmake options…] [-- targets…]
quillmere_configure_and_build()
{
    local source="$1" build="$2"
    shift 2
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    export CCACHE_BASEDIR="$source"
    if [ "${CI:-}" = true ]; then
        # A cold CI build: line tables only (enough for a stack trace), the sources of each target compiled in
        # batches, and the sanitizer trees at -O1.
        options=(-DQUILLMERE_DEBUG_INFO=1 -DQUILLMERE_UNITY_BUILD=ON "${options[@]}")
        case " ${options[*]} " in
            *" -DQUILLMERE_SANITIZE="[a-z]*) options=(-DQUILLMERE_OPTIMIZE=1 "${options[@]}") ;;
        esac
    fi
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$build" --parallel "$(quillmere_jobs)" --target "${targets[@]}"
    else
        cmake --build "$build" --parallel "$(quillmere_jobs)"
    fi
}
