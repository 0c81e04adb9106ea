# JUCE's modules are INTERFACE libraries: their sources compile into every target that links them, and a
# module drags in the sources of every module it depends on. Here each module is compiled once per build
# tree, into one of two static libraries, and the project's targets link those:
#   quillmere_juce_core    core, events, data structures, audio basics: all that the GUI-free core needs;
#   quillmere_juce_plugin  graphics, GUI, OpenGL, audio processors, formats, devices and utilities, for
#                          the plug-in, the Standalone application and the tests that host them.
# A library takes its own modules' sources, include folders, definitions and system libraries, but no
# other module's sources: those come from the library it DEPENDS on.

set(QUILLMERE_JUCE_DEFINITIONS
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)

function(quillmere_add_juce_library target)
    cmake_parse_arguments(ARG "" "" "MODULES;DEPENDS;LIBRARIES;PUBLIC_DEFINITIONS;PRIVATE_DEFINITIONS" ${ARGN})
    add_library(${target} STATIC)

    get_property(compiled GLOBAL PROPERTY QUILLMERE_JUCE_COMPILED_MODULES)
    list(APPEND compiled ${ARG_MODULES})
    set(needed)

    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        get_target_property(definitions ${module} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(includes ${module} INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(dependencies ${module} INTERFACE_LINK_LIBRARIES)
        target_sources(${target} PRIVATE ${sources})
        target_compile_definitions(${target} PUBLIC ${definitions})
        target_include_directories(${target} PUBLIC ${includes})

        foreach(dependency IN LISTS dependencies)
            string(REGEX REPLACE "^juce::" "" name "${dependency}")
            set(dependency_sources)
            if(TARGET ${name})
                get_target_property(dependency_sources ${name} INTERFACE_SOURCES)
            endif()
            if(dependency_sources)
                # Another module: its sources belong to this library or to one it depends on.
                list(APPEND needed ${name})
            else()
                # System libraries, pkg-config targets and header-only SDK folders.
                target_link_libraries(${target} PUBLIC ${dependency})
            endif()
        endforeach()
    endforeach()

    foreach(module IN LISTS needed)
        if(NOT module IN_LIST compiled)
            message(FATAL_ERROR "${target} needs ${module}, which no JUCE library compiles")
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY QUILLMERE_JUCE_COMPILED_MODULES ${compiled})

    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_LIBRARIES} juce::juce_recommended_config_flags)
    target_compile_definitions(${target}
        PUBLIC ${QUILLMERE_JUCE_DEFINITIONS} ${ARG_PUBLIC_DEFINITIONS}
        PRIVATE ${ARG_PRIVATE_DEFINITIONS})
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# Test executables pump the message loop with MessageManager::runDispatchLoopUntil, which exists only
# where modal loops are permitted. In juce_events the setting adds that one function and changes no class
# layout. It stays private: the plug-in's own code does not see the declaration, and the GUI modules are
# compiled without it, so no file chooser or menu of the plug-in ever runs a nested loop. A test target
# that defines it gets runDispatchLoopUntil and no other modal function.
quillmere_add_juce_library(quillmere_juce_core
    MODULES juce_core juce_events juce_data_structures juce_audio_basics
    PRIVATE_DEFINITIONS JUCE_MODAL_LOOPS_PERMITTED=1)

# VST3 hosting lives in the same translation unit as the rest of juce_audio_processors, so the host
# tests and the plug-in share one build of it with hosting compiled in. JUCE supports a plug-in built
# this way: its VST3 wrapper then takes the SDK's definitions from juce_audio_processors. Every user
# must see the same setting, hence public. Debian's juce_graphics decodes images with the system's libpng
# and libjpeg, which JUCE links to its own application and plug-in targets rather than to the module.
quillmere_add_juce_library(quillmere_juce_plugin
    MODULES juce_graphics juce_gui_basics juce_gui_extra juce_opengl
            juce_audio_processors juce_audio_formats juce_audio_devices juce_audio_utils
    DEPENDS quillmere_juce_core
    LIBRARIES juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC_DEFINITIONS JUCE_PLUGINHOST_VST3=1)

# The fuzz harnesses read stored forms and never draw or open a device: there the modules that do are compiled
# without the sanitizers and the fuzzer's coverage, and unoptimised, which cuts their share of the build (the
# longest part of it) to a fraction and keeps the fuzzer's attention on the readers.
if(QUILLMERE_FUZZ)
    foreach(module juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_audio_formats juce_audio_devices
                   juce_audio_utils)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        # (Nothing there is counted, so the list of what the coverage leaves out goes unused.)
        set_source_files_properties(${sources} PROPERTIES
            COMPILE_OPTIONS "-fno-sanitize=all;-O0;-Wno-unused-command-line-argument")
    endforeach()
endif()
