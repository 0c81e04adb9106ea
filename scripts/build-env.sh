# Shared by the run and test scripts: one build tree, ccache kept warm between runs.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Clones in other folders (CI) share the cache.
export CCACHE_NOHASHDIR=true

quillmere_jobs()
{
    nproc 2>/dev/null || echo 2
}

quillmere_configure_and_build()
{
    local source="$1" build="$2"
    shift 2
    export CCACHE_BASEDIR="$source"
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build" --parallel "$(quillmere_jobs)"
}
