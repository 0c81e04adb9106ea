#include "pdhost/PdModuleTable.h"
#include "processors/ModuleTable.h"

// The Pure Data tests build graphs with every module type, the Pure Data module among them.
namespace
{
const bool moduleTableInstalled =
    (Vostrelle::Quillmere::Processors::installModuleTable(Vostrelle::Quillmere::PdHost::pdModuleTable()), true);
}
