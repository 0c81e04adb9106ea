# A unity build compiles the sources of each of our targets in batches, one translation unit per batch, so that
# the library headers (JUCE's, GoogleTest's, Dear ImGui's) are parsed and their inline code compiled once per
# batch rather than once per source. It is for cold builds, and CI turns it on (scripts/build-env.sh): in a
# developer's build an edit would recompile the whole batch, and the compiler cache would miss on every batch
# an edit touches. JUCE's modules and libpd keep their own translation units.
#
# Sources in one batch share a translation unit: two sources of a target that define the same name in an
# anonymous namespace (or bring one in with a using-directive) do not compile together. The sources listed in
# quillmere_apply_unity_exclusions compile on their own for that reason; the list holds every source of each
# target that clashes with any other source of it, not only with the sources its batch has today, so that a
# source added or moved does not break a batch of old ones. A new source that clashes goes on the list, or
# its helper gets a name of its own or moves to a header shared by both. Check a change with
#   cmake -S . -B build-unity -G Ninja -DQUILLMERE_UNITY_BUILD=ON -DQUILLMERE_UNITY_BATCH_SIZE=0
# (0: each target in one batch, which shows every clash at once).
option(QUILLMERE_UNITY_BUILD "Compile the sources of each target of the project in batches" OFF)
set(QUILLMERE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per translation unit in a unity build (0: all of a target)")

function(quillmere_unity_build target)
    if(QUILLMERE_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLMERE_UNITY_BATCH_SIZE})
    endif()
endfunction()

# quillmere_compile_alone(TARGET SOURCES...): sources (relative to the top folder) that stay out of the batches
# of TARGET and of every other target of TARGET's folder.
function(quillmere_compile_alone target)
    if(NOT TARGET ${target})
        return()
    endif()
    list(TRANSFORM ARGN PREPEND "${PROJECT_SOURCE_DIR}/")
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(quillmere_apply_unity_exclusions)
    if(NOT QUILLMERE_UNITY_BUILD)
        return()
    endif()
    quillmere_compile_alone(quillmere_serialization
        serialization/GraphStateJson.cpp
        serialization/GraphStateTree.cpp
        serialization/GraphTreeNodeEncodings.cpp
        serialization/ModuleRoles.cpp
        serialization/PatchDocument.cpp
        serialization/PatchVariants.cpp
        serialization/StoredParameterValues.cpp
        serialization/VariantOperations.cpp
    )
    quillmere_compile_alone(quillmere_presets
        presets/PresetMetadata.cpp
    )
    quillmere_compile_alone(quillmere_plugin
        plugin/PluginProcessorState.cpp
    )
    quillmere_compile_alone(quillmere_ui
        ui/canvas/CreditsMarquee.cpp
        ui/canvas/ImGuiDialogPresenter.cpp
        ui/dialogs/GraphDialogOverlay.cpp
        ui/editor/SubmoduleFiles.cpp
        ui/graphview/GraphPopupMenuOverlay.cpp
        ui/graphview/GraphViewFrontPanel.cpp
        ui/canvas/CanvasGraphNodes.cpp
        ui/canvas/CanvasInspector.cpp
        ui/canvas/CanvasModuleBrowser.cpp
        ui/canvas/CanvasModuleDock.cpp
        ui/canvas/FrontPanelDrawing.cpp
        ui/canvas/PresetBrowserView.cpp
        ui/editors/PdPatchEditor.cpp
    )
    quillmere_compile_alone(engine_tests
        tests/engine/CompileWorkerTests.cpp
        tests/engine/CompiledControlRuntimeTests.cpp
        tests/engine/SubmoduleFlatteningTests.cpp
    )
    quillmere_compile_alone(pdhost_tests
        tests/pdhost/PdMemoryTests.cpp
    )
    quillmere_compile_alone(plugin_tests
        tests/plugin/DiagnosticBundleTests.cpp
        tests/plugin/RandomGeneratorStateTests.cpp
    )
    quillmere_compile_alone(processors_tests
        tests/processors/basic/ClipProcessorTests.cpp
        tests/processors/basic/ControlConstantProcessorTests.cpp
        tests/processors/basic/MixProcessorTests.cpp
        tests/processors/basic/ScaleProcessorTests.cpp
        tests/processors/basic/SwitchProcessorsTests.cpp
        tests/processors/basic/TwoInputMathProcessorsTests.cpp
        tests/processors/control/ControlCurveTests.cpp
        tests/processors/control/ControlModulesRealTimeSafetyTests.cpp
        tests/processors/control/ControlTableProcessorTests.cpp
        tests/processors/control/CurveControlProcessorTests.cpp
        tests/processors/control/HostAutomationSourceProcessorTests.cpp
        tests/processors/control/KnobProcessorTests.cpp
        tests/processors/control/MacroKnobProcessorTests.cpp
        tests/processors/control/RandomGeneratorMenuCommandsTests.cpp
        tests/processors/control/RandomParameterGeneratorProcessorTests.cpp
        tests/processors/control/TempoSelectorProcessorTests.cpp
        tests/processors/control/TempoTriggerProcessorTests.cpp
        tests/processors/control/TextSelectorProcessorTests.cpp
        tests/processors/control/TimeInfoProcessorTests.cpp
        tests/processors/delays/MicroDelayProcessorTests.cpp
        tests/processors/delays/ModDelayProcessorTests.cpp
        tests/processors/delays/MultiTapsProcessorTests.cpp
        tests/processors/delays/ReverseDelayProcessorTests.cpp
        tests/processors/delays/ReverseShiftProcessorTests.cpp
        tests/processors/diffusion/DiffusionRealTimeSafetyTests.cpp
        tests/processors/diffusion/DiffusorProcessorTests.cpp
        tests/processors/diffusion/ModDiffuserProcessorTests.cpp
        tests/processors/diffusion/ModDisperserProcessorTests.cpp
        tests/processors/filters/EqualizerProcessorTests.cpp
        tests/processors/filters/FIRProcessorTests.cpp
        tests/processors/filters/FilterFamilyTests.cpp
        tests/processors/filters/FilterProcessorTests.cpp
        tests/processors/filters/HighCutProcessorTests.cpp
        tests/processors/filters/IIRProcessorTests.cpp
        tests/processors/filters/LadderFilterProcessorTests.cpp
        tests/processors/filters/SK20FilterProcessorTests.cpp
        tests/processors/filters/ToneProcessorTests.cpp
        tests/processors/modulation/LfoProcessorTests.cpp
        tests/processors/modulation/MultiLfoProcessorTests.cpp
        tests/processors/modulation/OscillatorProcessorTests.cpp
        tests/processors/modulation/SynchronizedLfoProcessorTests.cpp
        tests/processors/phase/AllpassProcessorTests.cpp
        tests/processors/phase/DeepPhaseShiftProcessorTests.cpp
        tests/processors/phase/PhaseModulesRealTimeSafetyTests.cpp
        tests/processors/phase/PhaseShiftProcessorTests.cpp
        tests/processors/pitch/FrequencyShiftChorusProcessorTests.cpp
        tests/processors/pitch/FrequencyShifterProcessorTests.cpp
        tests/processors/pitch/PitchRealTimeSafetyTests.cpp
        tests/processors/pitch/PitchShiftEngineTests.cpp
        tests/processors/pitch/PitchShiftProcessorTests.cpp
        tests/processors/reverb/ReverbNetworkTests.cpp
        tests/processors/reverb/ReverbProcessorTests.cpp
        tests/processors/reverb/ReverbRenderTests.cpp
    )
    quillmere_compile_alone(serialization_tests
        tests/serialization/GraphStateJsonTests.cpp
        tests/serialization/GraphStateTreeTests.cpp
        tests/serialization/PatchDocumentTests.cpp
        tests/serialization/PatchVariantsTests.cpp
        tests/serialization/VariantOperationsTests.cpp
    )
    quillmere_compile_alone(ui_tests
        tests/ui/CableSnapshotTests.cpp
        tests/ui/WindowSystemEvents.cpp
        tests/ui/GraphEditTests.cpp
        tests/ui/NodeDrawingSnapshotTests.cpp
        tests/ui/dialogs/DialogSnapshotTests.cpp
        tests/ui/editor/VariantCommandTests.cpp
        tests/ui/editor/ViewModeAndMidiLearnTests.cpp
        tests/ui/editors/EditorSnapshotTests.cpp
        tests/ui/editors/KnobPanelTests.cpp
        tests/ui/editors/SwitchKnobPanelTests.cpp
        tests/ui/editors/TempoSelectorPanelTests.cpp
        tests/ui/inspector/InspectorSnapshotTests.cpp
        tests/ui/canvas/CanvasContextMenuFrameTests.cpp
        tests/ui/canvas/CanvasModulePanelsTests.cpp
        tests/ui/canvas/PresetBrowserCanvasTests.cpp
        tests/ui/editors/PdPatchEditorTests.cpp
    )
endfunction()
