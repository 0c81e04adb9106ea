#pragma once

#include "AutomationControlList.h"

#include "graphcore/GraphViewTheme.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::UI
{

// The Automation Manager: a floating window on the GPU canvas listing every module that a host automation
// slot or a MIDI binding can drive, with one tab to put them in the 64 host slots and one to bind them to
// MIDI, by hand or by learning the next message.
//
// Threads: `draw`, the row actions and the learn poll run on the OpenGL thread inside the canvas frame,
// which holds the view's lock (the frame lock). Opening and the answers of the confirmations (the bulk
// operations) run on the message thread; they take the frame lock around everything they write, so a frame
// never reads the list or the learn state half rewritten.
class ImGuiAutomationManager
{
public:
    // What the processor captured while learning: kind 1 control change, 2 pitch bend, 3 channel pressure;
    // the controller of a control change, else 0.
    struct MidiLearnResult
    {
        int kind = 0;
        int controller = 0;
    };

    using ConfirmationRequest = std::function<void(std::string title, std::string message, std::string acceptLabel,
                                                   std::string cancelLabel, std::function<void()> onAccept)>;
    using StartMidiLearn = std::function<void(int channel)>;
    using CancelMidiLearn = std::function<void()>;
    using PollMidiLearn = std::function<std::optional<MidiLearnResult>()>;

    static constexpr float minimumWidth = 450.0f;
    static constexpr float minimumHeight = 310.0f;
    static constexpr float screenMargin = 8.0f;

    // One frame of the window; the learn callbacks are kept for the operations between frames. OpenGL
    // thread, under the frame's locks.
    void draw(GraphCore::Graph* shownGraph, const ConfirmationRequest& requestConfirmation, StartMidiLearn start,
              CancelMidiLearn cancel, PollMidiLearn poll);
    // Rebuilds the list from `graph`.
    void refresh();
    // Whether the open window (grown by 8 px on every side) covers the canvas point.
    bool containsScreenPoint(float x, float y) const;

    // The canvas's lock that frames hold; the message thread's writes take it. Null: no locking (tests
    // that never draw).
    void setFrameLock(juce::CriticalSection* lock) noexcept { frameLock = lock; }
    // Message thread: points the manager at `patchGraph`, opens it with the filter focused and refreshes.
    void open(GraphCore::Graph* patchGraph);
    // Any closing path: ends a learn, then hides the window. The caller holds the frame lock or is the frame.
    void close();

    // ---- the actions of the buttons; the tables call them, the tests press them ------------------------------
    // "Auto-Assign", "Clear" (slots) and "Clear All" (MIDI): capture the modules and ask; the answer runs the
    // operation on the message thread under the frame lock and refreshes the list.
    void requestAutoAssign(const ConfirmationRequest& requestConfirmation);
    void requestClearAssignments(const ConfirmationRequest& requestConfirmation);
    void requestClearAllMidiBindings(const ConfirmationRequest& requestConfirmation);
    // Assigns entry k to the slot from that slot's combo and empties the slot's search text.
    void assignFromCombo(std::size_t entryIndex, int slot);
    // "Learn" / "Stop" and "Clear" of MIDI row k.
    void pressLearn(std::size_t entryIndex);
    void pressClearMidiBinding(std::size_t entryIndex);
    // Whether entry k is the module listening for MIDI now.
    bool isListening(std::size_t entryIndex) const;
    // Ends a running learn, telling the processor. Frame or frame lock.
    void cancelMidiLearn();
    // The learn poll: once per frame while open.
    void pollMidiLearnResult();

    // ---- state, as the frame and the canvas's pointer routing read it ------------------------------------------
    const GraphCore::GraphViewTheme* theme = nullptr;
    GraphCore::Graph* graph = nullptr;
    AutomationControlList controls;
    std::array<char, 160> filterText {};
    std::array<std::array<char, 160>, automationSlotCount> assignSearchText {};
    bool isOpen = false;
    bool focusFilterRequested = false;
    bool isVisible = false;
    bool hasStoredRect = false;
    float windowPos[2] { 0.0f, 0.0f };
    float windowSize[2] { 0.0f, 0.0f };
    std::weak_ptr<GraphCore::NodeProcessor> learnNode;
    bool learning = false;
    StartMidiLearn startMidiLearn;
    CancelMidiLearn cancelMidiLearnCallback;
    PollMidiLearn pollMidiLearn;

private:
    void drawAutomationTopBar(const ConfirmationRequest& requestConfirmation);
    void drawSlotTable();
    void drawAssignCombo(int slot);
    void drawMidiTopBar(const ConfirmationRequest& requestConfirmation);
    void drawMidiTable();
    // Runs `operation` on the message thread's side of the frame lock.
    void underFrameLock(const std::function<void()>& operation);

    juce::CriticalSection* frameLock = nullptr;
};

} // namespace Vostrelle::Quillmere::UI
