/*
 * Finds or creates the typed children that describe an instrument and computes the file version
 * each kind of instrument needs. The getters pass their create flag on to the shared child access,
 * while the free find functions accept a null node and do not ask for creation. LEDs and linear
 * lights sit one level deeper, in a common lamps node that has to be resolved first.
 */
#include "ymf/nodes/YmfDeviceSpecNode.h"

#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfScannerNodes.h"

namespace ymf {

namespace {

const std::string geometriesName = "com.vemko.Geometries";
const std::string camerasName = "com.vemko.Cameras";
const std::string projectorsName = "com.vemko.Projectors";
const std::string lampsName = "com.vemko.Lamps";
const std::string ledsName = "com.vemko.LEDs";
const std::string linearLightsName = "com.vemko.LinearLights";

// Gives the LED and linear light getters the same parent, so whichever runs first with create set
// makes the node and the other finds it.
YmfRegularNode* lamps(YmfBaseNode& node, bool create)
{
    return detail::typedChild<YmfRegularNode>(node, lampsName, create);
}

} // namespace

// ---- scanner ---------------------------------------------------------------

YmfCameraEnumerationNode* YmfZypDeviceSpecNode::getCameras(bool create)
{
    return detail::typedChild<YmfCameraEnumerationNode>(*this, camerasName, create);
}

YmfProjectorEnumerationNode* YmfZypDeviceSpecNode::getProjectors(bool create)
{
    return detail::typedChild<YmfProjectorEnumerationNode>(*this, projectorsName, create);
}

YmfLEDEnumerationNode* YmfZypDeviceSpecNode::getLEDs(bool create)
{
    YmfRegularNode* container = lamps(*this, create);
    // The container is null when it is absent and not to be created, or when creating it failed,
    // as in a read-only file; there is then no parent to search.
    return container ? detail::typedChild<YmfLEDEnumerationNode>(*container, ledsName, create) : nullptr;
}

YmfLinearLightEnumerationNode* YmfZypDeviceSpecNode::getLinearLights(bool create)
{
    YmfRegularNode* container = lamps(*this, create);
    return container ? detail::typedChild<YmfLinearLightEnumerationNode>(*container, linearLightsName, create)
                     : nullptr;
}

YmfVersion YmfZypDeviceSpecNode::requiredFileVersion()
{
    return minimumVersionFor(28);
}

YmfCameraEnumerationNode* findCameras(YmfBaseNode* node)
{
    return node ? detail::findTypedChild<YmfCameraEnumerationNode>(*node, camerasName) : nullptr;
}

YmfLEDEnumerationNode* findLEDs(YmfBaseNode* node)
{
    YmfRegularNode* container = node ? lamps(*node, false) : nullptr;
    return container ? detail::findTypedChild<YmfLEDEnumerationNode>(*container, ledsName) : nullptr;
}

// ---- fixed-geometry instruments ----------------------------------------------

YmfMeasurementGeometryCollectionNode* YmfFixedGeometryDeviceSpecNode::getGeometries(bool create)
{
    return detail::typedChild<YmfMeasurementGeometryCollectionNode>(*this, geometriesName, create);
}

YmfMeasurementGeometryCollectionNode* YmfFixedGeometryDeviceSpecNode::findGeometries()
{
    return getGeometries(false);
}

YmfVersion YmfFixedGeometryDeviceSpecNode::requiredFileVersion()
{
    // The result starts at the minimum for this kind of instrument and can only rise, so an older
    // geometry does not lower it.
    YmfVersion result = minimumVersionFor(15);
    YmfMeasurementGeometryCollectionNode* geometries = findGeometries();
    if (!geometries)
        return result;
    const std::uint64_t count = geometries->numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto* geometry = dynamic_cast<YmfMeasurementGeometryNode*>(geometries->getChildByIndex(i, false));
        // The collection can hold children of other classes; their stored versions do not count.
        if (!geometry)
            continue;
        // For a geometry without a stored version this takes in what its parts need: an aperture
        // at 1.9.1 lifts the result from 1.8.0 to 1.9.1.
        const YmfVersion version = effectiveVersion(*geometry);
        if (result < version)
            result = version;
    }
    return result;
}

} // namespace ymf
