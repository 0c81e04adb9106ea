# libpd, compiled from Pure Data's own source (unpacked by scripts/setup-deps.sh), as one static library of
# position-independent code that the plug-in's shared object can take in. Built for many instances with
# their own locks, without the numeric-locale change libpd would otherwise make for the whole host, and
# without loading native externals: a shared patch file may name any library on the disk.

set(QUILLMERE_PUREDATA_SOURCE "$ENV{QUILLMERE_PUREDATA_SOURCE}" CACHE PATH "Pure Data's unpacked source")
if(NOT QUILLMERE_PUREDATA_SOURCE)
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(QUILLMERE_PUREDATA_SOURCE "$ENV{XDG_CACHE_HOME}/quillmere/puredata-0.53.1")
    else()
        set(QUILLMERE_PUREDATA_SOURCE "$ENV{HOME}/.cache/quillmere/puredata-0.53.1")
    endif()
endif()
if(NOT EXISTS "${QUILLMERE_PUREDATA_SOURCE}/src/z_libpd.c")
    message(FATAL_ERROR "Pure Data's source is not at ${QUILLMERE_PUREDATA_SOURCE}: run scripts/setup-deps.sh")
endif()

set(pd "${QUILLMERE_PUREDATA_SOURCE}/src")

# A few of Pure Data's sources are compiled from copies in the build tree with the patches of cmake/puredata/
# applied in the order its `series` file lists them (the unpacked source every clone shares stays as it is);
# each patch is headed by what it changes and why. The files a patch changes are read from its own
# "+++ b/src/FILE" lines. The copies are rewritten only when their text changes.
set(quillmere_pd_series_dir "${CMAKE_CURRENT_LIST_DIR}/puredata")
file(STRINGS "${quillmere_pd_series_dir}/series" quillmere_pd_series REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${quillmere_pd_series_dir}/series")
set(quillmere_pd_patched_files)
foreach(patch_name IN LISTS quillmere_pd_series)
    set(patch_path "${quillmere_pd_series_dir}/${patch_name}")
    if(NOT EXISTS "${patch_path}")
        message(FATAL_ERROR "cmake/puredata/series names ${patch_name}, which is not there")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_path}")
    file(STRINGS "${patch_path}" patch_targets REGEX "^\\+\\+\\+ b/src/[^ \t]+")
    foreach(line IN LISTS patch_targets)
        string(REGEX REPLACE "^\\+\\+\\+ b/src/([^ \t]+).*$" "\\1" file "${line}")
        list(APPEND quillmere_pd_patched_files "${file}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES quillmere_pd_patched_files)
set(quillmere_pd_stage "${CMAKE_BINARY_DIR}/puredata-guard/stage")
set(quillmere_pd_patched "${CMAKE_BINARY_DIR}/puredata-guard/src")
file(REMOVE_RECURSE "${quillmere_pd_stage}")
foreach(file IN LISTS quillmere_pd_patched_files)
    if(NOT EXISTS "${pd}/${file}")
        message(FATAL_ERROR "a patch of cmake/puredata/ changes src/${file}, which Pure Data's source at ${pd} lacks")
    endif()
    file(COPY "${pd}/${file}" DESTINATION "${quillmere_pd_stage}/src")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pd}/${file}")
endforeach()
find_program(QUILLMERE_PATCH_PROGRAM patch REQUIRED)
foreach(patch_name IN LISTS quillmere_pd_series)
    execute_process(COMMAND "${QUILLMERE_PATCH_PROGRAM}" -p1 --batch --silent --fuzz=0
        --input "${quillmere_pd_series_dir}/${patch_name}"
        WORKING_DIRECTORY "${quillmere_pd_stage}" RESULT_VARIABLE quillmere_pd_patch_result)
    if(NOT quillmere_pd_patch_result EQUAL 0)
        message(FATAL_ERROR "cmake/puredata/${patch_name} does not apply to the Pure Data source at ${pd} "
            "after the patches listed before it in cmake/puredata/series")
    endif()
endforeach()
foreach(file IN LISTS quillmere_pd_patched_files)
    configure_file("${quillmere_pd_stage}/src/${file}" "${quillmere_pd_patched}/${file}" COPYONLY)
endforeach()

set(quillmere_pd_sources
    ${pd}/z_libpd.c ${pd}/z_hooks.c ${pd}/x_libpdreceive.c ${pd}/s_audio_dummy.c ${pd}/s_libpdmidi.c
    ${pd}/d_arithmetic.c ${pd}/d_array.c ${pd}/d_ctl.c ${pd}/d_dac.c ${pd}/d_delay.c ${pd}/d_fft.c
    ${pd}/d_fft_fftsg.c ${pd}/d_filter.c ${pd}/d_global.c ${pd}/d_math.c ${pd}/d_misc.c ${pd}/d_osc.c
    ${pd}/d_resample.c ${pd}/d_soundfile.c ${pd}/d_soundfile_aiff.c ${pd}/d_soundfile_caf.c
    ${pd}/d_soundfile_next.c ${pd}/d_soundfile_wave.c ${pd}/d_ugen.c ${pd}/g_all_guis.c ${pd}/g_array.c
    ${pd}/g_bang.c ${pd}/g_canvas.c ${pd}/g_clone.c ${pd}/g_editor.c ${pd}/g_editor_extras.c ${pd}/g_graph.c
    ${pd}/g_guiconnect.c ${pd}/g_io.c ${pd}/g_mycanvas.c ${pd}/g_numbox.c ${pd}/g_radio.c ${pd}/g_readwrite.c
    ${pd}/g_rtext.c ${pd}/g_scalar.c ${pd}/g_slider.c ${pd}/g_template.c ${pd}/g_text.c ${pd}/g_toggle.c
    ${pd}/g_traversal.c ${pd}/g_undo.c ${pd}/g_vumeter.c ${pd}/m_atom.c ${pd}/m_binbuf.c ${pd}/m_class.c
    ${pd}/m_conf.c ${pd}/m_glob.c ${pd}/m_memory.c ${pd}/m_obj.c ${pd}/m_pd.c ${pd}/m_sched.c ${pd}/s_audio.c
    ${pd}/s_inter.c ${pd}/s_inter_gui.c ${pd}/s_loader.c ${pd}/s_main.c ${pd}/s_net.c ${pd}/s_path.c
    ${pd}/s_print.c ${pd}/s_utf8.c ${pd}/x_acoustics.c ${pd}/x_arithmetic.c ${pd}/x_array.c ${pd}/x_connective.c
    ${pd}/x_file.c ${pd}/x_gui.c ${pd}/x_interface.c ${pd}/x_list.c ${pd}/x_midi.c ${pd}/x_misc.c ${pd}/x_net.c
    ${pd}/x_scalar.c ${pd}/x_text.c ${pd}/x_time.c ${pd}/x_vexp.c ${pd}/x_vexp_fun.c ${pd}/x_vexp_if.c)
set(quillmere_pd_compiled_sources)
foreach(source IN LISTS quillmere_pd_sources)
    get_filename_component(file "${source}" NAME)
    if(file IN_LIST quillmere_pd_patched_files)
        list(APPEND quillmere_pd_compiled_sources "${quillmere_pd_patched}/${file}")
    else()
        list(APPEND quillmere_pd_compiled_sources "${source}")
    endif()
endforeach()
add_library(quillmere_libpd STATIC ${quillmere_pd_compiled_sources})
target_include_directories(quillmere_libpd SYSTEM PUBLIC "${pd}")
target_compile_definitions(quillmere_libpd
    PUBLIC PD PDINSTANCE=1 PDTHREADS=1
    PRIVATE PD_INTERNAL USEAPI_DUMMY HAVE_UNISTD_H LIBPD_NO_NUMERIC=1)
# Pure Data's own code, built as its authors build it; its warnings are not ours to mend. Its noise~ steps its
# state with signed integer arithmetic that wraps on purpose: -fwrapv makes that the defined behaviour it
# relies on.
target_compile_options(quillmere_libpd PRIVATE -w -O2 -fno-strict-aliasing -fwrapv)
set_target_properties(quillmere_libpd PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
find_package(Threads REQUIRED)
target_link_libraries(quillmere_libpd PUBLIC Threads::Threads m)
