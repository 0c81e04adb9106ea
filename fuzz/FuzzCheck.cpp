#include "FuzzCheck.h"

#include "graphcore/Graph.h"

#include <cstdio>
#include <cstdlib>

// Made before the first input by the harnesses that drive a processor (weak, so that the others need none).
extern "C" __attribute__((weak)) void quillmereFuzzPrepare();

// Before the first input: the graphs a harness makes draw the same ids in every run, so that a run with the same
// seed and inputs mutates the same way (the ids reach the coverage through the maps they order, and the
// mutations through the comparisons libFuzzer records). What a harness sets up once is made here too, where no
// input's coverage counts it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Vostrelle::GraphCore::Graph::drawReproducibleIds();
    if (quillmereFuzzPrepare != nullptr)
        quillmereFuzzPrepare();
    return 0;
}

namespace Vostrelle::Quillmere::Fuzz
{

void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "\n==== fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

const char* const basePatchText = R"({"type": "GraphState", "async": false, "version": 1,
"settings": {"automationResolutionDivider": 4, "modulationResolutionDivider": 4,
             "forceAudioRateModulationFromAudioInputs": false},
"nodes": [
 {"type": "AudioInNodeProcessor", "name": "AIn1", "muted": false, "params": {"channel": 1}},
 {"type": "AudioInNodeProcessor", "name": "AIn2", "muted": false, "params": {"channel": 2}},
 {"type": "AudioOutNodeProcessor", "name": "AOut1", "muted": false, "params": {"channel": 1}},
 {"type": "AudioOutNodeProcessor", "name": "AOut2", "muted": false, "params": {"channel": 2}},
 {"type": "GainProcessor", "name": "Gain1", "muted": false, "params": {"gain": -6.0}},
 {"type": "KnobProcessor", "name": "Knob", "muted": false, "params": {"step": 0.5}},
 {"type": "SubmoduleProcessor", "name": "Sub", "muted": false, "stateProps": {"submoduleName": "Inner"},
  "subgraph": {"type": "GraphState", "nodes": [
    {"type": "SubmoduleAudioInputProcessor", "name": "PortIn", "muted": false},
    {"type": "GainProcessor", "name": "G", "muted": false, "params": {"gain": -1.5}},
    {"type": "SubmoduleAudioOutputProcessor", "name": "PortOut", "muted": false}],
   "edges": [{"from": "PortIn.out", "to": "G.in"}, {"from": "G.out", "to": "PortOut.in"}]}}],
"edges": [
 {"from": "AIn1.out", "to": "Gain1.in"}, {"from": "Gain1.out", "to": "Sub.audioIn:PortIn"},
 {"from": "Sub.audioOut:PortOut", "to": "AOut1.in"}, {"from": "AIn2.out", "to": "AOut2.in"},
 {"from": "Knob.out", "to": "Gain1.gain"}],
"descriptors": [{"type": "descriptor", "node": "Gain1", "nd-kind": 0, "nd-position-x": 120.0, "nd-position-y": 40.0}],
"metadata": {"title": "Fuzz base", "author": "Vostrelle", "category": "utility", "tags": ["fuzz"]},
"frontPanel": {"items": [{"id": "fp-gain1-gain", "targetNodeName": "Gain1", "parameterKey": "gain"},
                         {"kind": "text", "text": "Level", "x": 10.0, "y": 200.0}]},
"editorViewSizes": {"operateWidth": 640, "operateHeight": 480},
"variants": {"items": [{"name": "Quiet", "modules": {"Gain1": {"p": ["gain", -12.0]}}}]}})";

} // namespace Vostrelle::Quillmere::Fuzz
