/*
 * Supplies the defaulted constructor and destructor of a size-limited component base.
 */
#include "ConstrainedComponent.h"

namespace Vostrelle::Quillmere::UI
{

ConstrainedComponent::ConstrainedComponent() = default;

ConstrainedComponent::~ConstrainedComponent() = default;

} // namespace Vostrelle::Quillmere::UI
