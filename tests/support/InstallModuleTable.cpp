#include "processors/ModuleTable.h"

// Test programs build graphs of real modules without a processor to install the table for them.
namespace
{
const bool moduleTableInstalled = (Vostrelle::Quillmere::Processors::installModuleTable(), true);
}
