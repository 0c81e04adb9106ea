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

# A few of Pure Data's sources are compiled from copies in the build tree with cmake/puredata-guard.patch
# applied (the unpacked source every clone shares stays as it is): every file Pure Data opens is shown to the
# host first, [until] makes a bounded number of bangs per message, a call into Pure Data that runs past
# its time stops passing messages (its clocks and message boxes included) and leaves its signal chain, what
# one method may ask for (array sizes, sinesum, delay lines, block~, clone, objects, memory, nested
# abstractions) is capped by the host, an abstraction never loads its own file again, loading an abstraction
# no longer keeps every instance's lock, the audio thread can process without waiting for a lock another
# thread holds, and the stack of canvases being built is each thread's own. The copies are rewritten only
# when their text changes.
set(quillmere_pd_patch "${CMAKE_CURRENT_LIST_DIR}/puredata-guard.patch")
set(quillmere_pd_patched_files m_class.c s_inter.c z_libpd.c d_ugen.c m_pd.c m_obj.c s_path.c x_connective.c)
list(APPEND quillmere_pd_patched_files m_sched.c m_memory.c m_binbuf.c g_text.c g_clone.c g_array.c d_delay.c s_loader.c)
set(quillmere_pd_stage "${CMAKE_BINARY_DIR}/puredata-guard/stage")
set(quillmere_pd_patched "${CMAKE_BINARY_DIR}/puredata-guard/src")
file(REMOVE_RECURSE "${quillmere_pd_stage}")
foreach(file IN LISTS quillmere_pd_patched_files)
    file(COPY "${pd}/${file}" DESTINATION "${quillmere_pd_stage}/src")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pd}/${file}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${quillmere_pd_patch}")
find_program(QUILLMERE_PATCH_PROGRAM patch REQUIRED)
execute_process(COMMAND "${QUILLMERE_PATCH_PROGRAM}" -p1 --batch --silent --input "${quillmere_pd_patch}"
    WORKING_DIRECTORY "${quillmere_pd_stage}" RESULT_VARIABLE quillmere_pd_patch_result)
if(NOT quillmere_pd_patch_result EQUAL 0)
    message(FATAL_ERROR "cmake/puredata-guard.patch does not apply to the Pure Data source at ${pd}")
endif()
foreach(file IN LISTS quillmere_pd_patched_files)
    configure_file("${quillmere_pd_stage}/src/${file}" "${quillmere_pd_patched}/${file}" COPYONLY)
endforeach()

add_library(quillmere_libpd STATIC
    ${quillmere_pd_patched}/z_libpd.c ${pd}/z_hooks.c ${pd}/x_libpdreceive.c ${pd}/s_audio_dummy.c ${pd}/s_libpdmidi.c
    ${pd}/d_arithmetic.c ${pd}/d_array.c ${pd}/d_ctl.c ${pd}/d_dac.c ${quillmere_pd_patched}/d_delay.c ${pd}/d_fft.c
    ${pd}/d_fft_fftsg.c ${pd}/d_filter.c ${pd}/d_global.c ${pd}/d_math.c ${pd}/d_misc.c ${pd}/d_osc.c ${pd}/d_resample.c
    ${pd}/d_soundfile.c ${pd}/d_soundfile_aiff.c ${pd}/d_soundfile_caf.c ${pd}/d_soundfile_next.c
    ${pd}/d_soundfile_wave.c ${quillmere_pd_patched}/d_ugen.c
    ${pd}/g_all_guis.c ${quillmere_pd_patched}/g_array.c ${pd}/g_bang.c ${pd}/g_canvas.c ${quillmere_pd_patched}/g_clone.c ${pd}/g_editor.c
    ${pd}/g_editor_extras.c ${pd}/g_graph.c ${pd}/g_guiconnect.c ${pd}/g_io.c ${pd}/g_mycanvas.c
    ${pd}/g_numbox.c ${pd}/g_radio.c ${pd}/g_readwrite.c ${pd}/g_rtext.c ${pd}/g_scalar.c ${pd}/g_slider.c
    ${pd}/g_template.c ${quillmere_pd_patched}/g_text.c ${pd}/g_toggle.c ${pd}/g_traversal.c ${pd}/g_undo.c ${pd}/g_vumeter.c
    ${pd}/m_atom.c ${quillmere_pd_patched}/m_binbuf.c ${quillmere_pd_patched}/m_class.c ${pd}/m_conf.c ${pd}/m_glob.c ${quillmere_pd_patched}/m_memory.c
    ${quillmere_pd_patched}/m_obj.c ${quillmere_pd_patched}/m_pd.c ${quillmere_pd_patched}/m_sched.c
    ${pd}/s_audio.c ${quillmere_pd_patched}/s_inter.c ${pd}/s_inter_gui.c ${quillmere_pd_patched}/s_loader.c ${pd}/s_main.c ${pd}/s_net.c
    ${quillmere_pd_patched}/s_path.c ${pd}/s_print.c ${pd}/s_utf8.c
    ${pd}/x_acoustics.c ${pd}/x_arithmetic.c ${pd}/x_array.c ${quillmere_pd_patched}/x_connective.c ${pd}/x_file.c
    ${pd}/x_gui.c ${pd}/x_interface.c ${pd}/x_list.c ${pd}/x_midi.c ${pd}/x_misc.c ${pd}/x_net.c
    ${pd}/x_scalar.c ${pd}/x_text.c ${pd}/x_time.c ${pd}/x_vexp.c ${pd}/x_vexp_fun.c ${pd}/x_vexp_if.c)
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
