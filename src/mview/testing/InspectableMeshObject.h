#pragma once

#include "mview/TriangleMeshObject.h"

namespace KELMIRO::mview::testing {

// A mesh object whose protected display fields the stream tests set directly.
class InspectableMeshObject : public TriangleMeshObject
{
public:
    using SceneObject::displayFlagC;
    using SceneObject::displayFlagD;
    using SceneObject::displayFlagE;
    using SceneObject::displayVector;
};

} // namespace KELMIRO::mview::testing
