/*
 * Gives access to the parts of a processing record: child nodes for the region of interest,
 * turntable and 2D targets, a device spec held elsewhere in the file, and two datasets for the 3D
 * targets. The child getters share one typed lookup that creates a child only when asked. The two
 * writers note whether the file is writable, write, then read the dataset back, so their result
 * reflects what is stored rather than what was attempted.
 */
#include "ymf/nodes/YmfProcessingInfoNode.h"

#include "ymf/core/YmfFile.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfScannerNodes.h"

#include <hdf5.h>

#include <cstdint>
#include <cstring>

namespace ymf {

namespace {

const std::string targetPos3DName = "com.vemko.TargetPos3D";
const std::string rightHandedName = "com.vemko.TargetPos3DRightHanded";

// A name read from the file must name a child, not a path to elsewhere.
bool isPlainChildName(const std::string& name)
{
    // Either separator rejects the name: "first" passes, "../com.vemko.DeviceSpecs/first" does
    // not.
    return !name.empty() && name.find_first_of("/\\") == std::string::npos;
}

} // namespace

YmfDeviceSpecNode* YmfProcessingInfoNode::getDeviceSpec()
{
    // A link to a node of another class fails the cast and falls through to the older name.
    if (auto* linked = dynamic_cast<YmfDeviceSpecNode*>(getLinkedNode("DeviceSpec")))
        return linked;
    YmfFile* owner = getFile();
    auto* deviceSpecs = owner ? owner->findDeviceSpecs() : nullptr;
    if (!deviceSpecs)
        return nullptr;
    const std::string name = readStringOr("RDeviceSpec", {});
    if (!isPlainChildName(name))
        return nullptr;
    return dynamic_cast<YmfDeviceSpecNode*>(deviceSpecs->getChild(name));
}

YmfRoiNode* YmfProcessingInfoNode::getRoi(bool create)
{
    return detail::typedChild<YmfRoiNode>(*this, "com.vemko.Roi", create);
}

YmfTurnTableNode* YmfProcessingInfoNode::getTurnTable(bool create)
{
    return detail::typedChild<YmfTurnTableNode>(*this, "com.vemko.TurnTable", create);
}

YmfRegularEnumerationNode* YmfProcessingInfoNode::getTargetPos2D(bool create)
{
    return getRegularEnumeration(*this, "com.vemko.TargetPos2D", create);
}

bool YmfProcessingInfoNode::hasTargetPos2D()
{
    YmfRegularEnumerationNode* targets = getTargetPos2D(false);
    return targets != nullptr && targets->numChildren() > 0;
}

bool YmfProcessingInfoNode::hasTargetPos3D() const
{
    return hasDataset(targetPos3DName);
}

bool YmfProcessingInfoNode::readTargetPos3D(TargetPoints& points) const
{
    // The size passed is twelve, so a dataset of nine values makes the read fail.
    return readFloatData(targetPos3DName, points.data(), points.size());
}

bool YmfProcessingInfoNode::writeTargetPos3D(const TargetPoints& points)
{
    // A refused write may leave equal values from before; only a writable
    // file can report success.
    const bool writable = !isReadOnly();
    const hsize_t dims[2] = {4, 3};
    writeDataset(targetPos3DName, points.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
    // Success below requires an empty tag, so the tags are cleared before the check.
    clearDatatypeTags(targetPos3DName);
    TargetPoints stored{};
    // The comparison is by bytes: a NaN matches its own bit pattern, while 0 and -0 count as
    // different.
    return writable && readDataset(targetPos3DName, stored.data(), stored.size(), H5T_NATIVE_FLOAT) &&
           readDatatypeTag(targetPos3DName).empty() &&
           std::memcmp(stored.data(), points.data(), sizeof(float) * points.size()) == 0;
}

bool YmfProcessingInfoNode::setTargetPos3DRightHanded(bool rightHanded)
{
    const bool writable = !isReadOnly();
    const std::uint8_t value = rightHanded ? 1 : 0;
    // Rank 0 with null dimensions stores a single value, not an array.
    writeBooleanDataset(rightHandedName, &value, 0, nullptr);
    // Starts at 2, which is neither value written, so an untouched variable cannot pass for a
    // match.
    std::uint8_t stored = 2;
    return writable && readDataset(rightHandedName, &stored, 1, H5T_NATIVE_UINT8) && stored == value &&
           readDatatypeTag(rightHandedName) == DatatypeTag::boolean;
}

YmfRegularEnumerationNode* getRegularEnumeration(YmfBaseNode& node, const std::string& childName, bool create)
{
    return detail::typedChild<YmfRegularEnumerationNode>(node, childName, create);
}

} // namespace ymf
