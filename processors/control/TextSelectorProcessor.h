#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"
#include "host/CompiledControlSource.h"

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string textSelectorProcessorTypeId;

struct TextSelectorProcessor;

// Builds the selector's inline editor. The editor is GUI code that lives above the module's library, which
// installs its factory at start-up; until then the selector has no inline editor.
using TextSelectorEditorFactory = GraphCore::NodeEditorPtr (*)(TextSelectorProcessor& selector,
                                                               const GraphCore::GraphViewTheme& theme);

// A front-panel selector: the user edits a list of texts (the rows of "values") and picks one. The picked
// row's index goes out on one Parameter output, and a sentence built from the picked text ("Mode: %s")
// names the choice on the panel.
//
// Everything runs on the message thread except the compile worker's read of the starting value, which
// takes the selected index from an atomic copy. It is never stepped and takes no host automation.
struct TextSelectorProcessor : GraphCore::NodeProcessor, UnsteppedControlSource
{
    static constexpr int minimumRows = 1;
    static constexpr int maximumRows = 128;

    explicit TextSelectorProcessor(GraphCore::Graph* owner);
    ~TextSelectorProcessor() override;

    // NodeProcessor
    void onConnectedTo(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void refreshFromParameters() override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    GraphCore::NodeEditorPtr createEditor(const GraphCore::GraphViewTheme& theme) override;
    void declareParameters() override;
    void declarePins() override;
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;
    void onLinkedParameterValue(const uuids::uuid& ownPin, float value) override;

    // ICompiledControlSource
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // Message thread: what the inline editor, the selector panels and the front panel show and set.
    int getItemCount() const;
    int getSelectedIndex() const;
    // Empty for a row that does not exist.
    std::string getItemText(int row) const;
    std::vector<std::string> getItemTexts() const;
    // The statement with the selected text in its placeholder; the text alone when it has none.
    std::string getStatementText() const;
    // A user's pick: clamped to the rows, then announced like any edit.
    void setSelectedIndex(int row);
    // Posts the selected index through the output with `changeSource`.
    void emitSelection(int changeSource);

    // Installed once by the GUI layer; any thread.
    static void installEditorFactory(TextSelectorEditorFactory factory) noexcept;

    uuids::uuid outputGroup;
    uuids::uuid outputPin;
    GraphCore::Parameter* statementParameter = nullptr;
    GraphCore::Parameter* valueParameter = nullptr;
    Host::CompiledControlSlotCell outputSlot;

private:
    // Looks the parameters up again and keeps "value" within the rows.
    void refreshCache();

    // The selected index as the compile worker may read it.
    std::atomic<int> selectedIndex { 0 };
};

// The text with every placeholder of `statement` ("%s", "%-8s", "%.3s") replaced by `text` and "%%" read as
// "%"; `text` alone when the statement is empty or has no placeholder.
std::string formatSelectorStatement(const std::string& statement, const std::string& text);

std::shared_ptr<GraphCore::NodeProcessor> makeTextSelectorProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
