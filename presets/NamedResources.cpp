#include "NamedResources.h"

#include "BinaryData.h"

namespace Vostrelle::Quillmere::Presets
{

const char* getNamedResource(const char* name, int& size)
{
    // The generated lookup hashes an empty name to 0, which a resource name could share.
    if (name == nullptr || *name == 0)
    {
        size = 0;
        return nullptr;
    }
    return BinaryData::getNamedResource(name, size);
}

const char* const* const resourceNames = BinaryData::namedResourceList;
const int resourceNameCount = BinaryData::namedResourceListSize;

const NamedResourceTable& embeddedResources()
{
    static const NamedResourceTable table { &getNamedResource, resourceNames, resourceNameCount };
    return table;
}

} // namespace Vostrelle::Quillmere::Presets
