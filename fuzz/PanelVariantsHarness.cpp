// The front-panel and variants readers, both forms. The first byte picks the reader:
//   0 front panel from JSON text, 1 front panel from tree bytes, 2 variants from JSON text,
//   3 variants from tree bytes, 4 front panel from a generic tree written as JSON (the form the patch
//   loader gives module state), 5 variants from the same.
// Whatever the reader made of the rest is written in both forms, and each must read back to what was written.

#include "FuzzCheck.h"

#include "serialization/CheckedJson.h"
#include "serialization/CheckedTreeBytes.h"
#include "serialization/FrontPanelModel.h"
#include "serialization/GraphStateJson.h"
#include "serialization/PatchVariants.h"
#include "support/RawText.h"

#include <cstddef>
#include <cstdint>

namespace
{
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Serialization;

juce::MemoryBlock bytesOf(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream(stream);
    return stream.getMemoryBlock();
}

juce::String jsonOf(const juce::var& value) { return juce::JSON::toString(value, true, 15); }

juce::var readJson(const juce::String& text)
{
    const auto parsed = parseCheckedJson(text);
    QUILLMERE_FUZZ_CHECK(parsed.check == JsonTextCheck::ok, "written JSON passes the check");
    return parsed.value;
}

juce::ValueTree readTree(const juce::MemoryBlock& bytes)
{
    const auto read = readCheckedValueTree(bytes.getData(), bytes.getSize());
    QUILLMERE_FUZZ_CHECK(read.check == TreeBytesCheck::ok, "written tree bytes pass the check");
    return read.tree;
}

// The JSON and tree writers of one kind of record, with their readers.
template <typename Record>
struct Forms
{
    juce::var (*toVar)(const Record&);
    Record (*fromVar)(const juce::var&);
    juce::ValueTree (*toTree)(const Record&);
    Record (*fromTree)(const juce::ValueTree&);
};

template <typename Record>
void checkBothFormsReadBack(const Record& record, const Forms<Record>& forms)
{
    const auto text = jsonOf(forms.toVar(record));
    QUILLMERE_FUZZ_CHECK(jsonOf(forms.toVar(forms.fromVar(readJson(text)))) == text,
                         "written JSON reads back to the same text");
    const auto bytes = bytesOf(forms.toTree(record));
    QUILLMERE_FUZZ_CHECK(bytesOf(forms.toTree(forms.fromTree(readTree(bytes)))) == bytes,
                         "written tree bytes read back to the same bytes");
}

const Forms<FrontPanelModel> panelForms {
    [](const FrontPanelModel& model) { return model.toVar(); },
    [](const juce::var& value) { return FrontPanelModel::fromVar(value); },
    [](const FrontPanelModel& model) { return model.toValueTree(); },
    [](const juce::ValueTree& tree) { return FrontPanelModel::fromValueTree(tree); },
};

const Forms<PatchVariants> variantForms {
    [](const PatchVariants& variants) { return patchVariantsToVar(variants); },
    [](const juce::var& value) { return patchVariantsFromVar(value); },
    [](const PatchVariants& variants) { return patchVariantsToValueTree(variants); },
    [](const juce::ValueTree& tree) { return patchVariantsFromValueTree(tree); },
};

template <typename Record>
void readAndCheck(int form, const std::uint8_t* data, std::size_t size, const Forms<Record>& forms)
{
    Record record;
    if (form == 0)
    {
        const auto parsed = parseCheckedJson(Tests::rawText(data, size));
        record = forms.fromVar(parsed.value);
    }
    else if (form == 1)
    {
        record = forms.fromTree(readCheckedValueTree(data, size).tree);
    }
    else
    {
        const auto parsed = parseCheckedJson(Tests::rawText(data, size));
        record = forms.fromTree(varToValueTree(parsed.value));
    }
    checkBothFormsReadBack(record, forms);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int selector = data[0] % 6;
    const int form = selector < 4 ? selector % 2 : 2;
    if (selector == 0 || selector == 1 || selector == 4)
        readAndCheck(form, data + 1, size - 1, panelForms);
    else
        readAndCheck(form, data + 1, size - 1, variantForms);
    return 0;
}
