#pragma once

#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"

#include <array>
#include <string>

namespace ymf {

class YmfDeviceSpecNode;
class YmfRoiNode;
class YmfTurnTableNode;

using YmfRegularEnumerationNode = YmfEnumerationNode<YmfRegularNode, YmfBaseNode>;

// The record of how a scan was processed: the instrument, the region of
// interest, the turntable and the target positions used for registration.
class YmfProcessingInfoNode : public YmfMetaDataNode
{
public:
    // Four points of x, y and z, row-major.
    using TargetPoints = std::array<float, 12>;

    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // The linked "DeviceSpec", else the device spec that older files name in
    // "RDeviceSpec"; null when neither leads to one.
    YmfDeviceSpecNode* getDeviceSpec();

    YmfRoiNode* getRoi(bool create);
    YmfTurnTableNode* getTurnTable(bool create);
    // "com.vemko.TargetPos2D", one regular node per 2D target record.
    YmfRegularEnumerationNode* getTargetPos2D(bool create);
    // Whether that enumeration exists and is not empty; creates nothing.
    bool hasTargetPos2D();

    bool hasTargetPos3D() const;
    // False unless "com.vemko.TargetPos3D" holds exactly twelve values.
    bool readTargetPos3D(TargetPoints& points) const;
    // False when the points were not stored.
    bool writeTargetPos3D(const TargetPoints& points);
    bool setTargetPos3DRightHanded(bool rightHanded);
};

// The child of that name as an enumeration of regular nodes, created on
// request (replacing a child of that name of another class).
YmfRegularEnumerationNode* getRegularEnumeration(YmfBaseNode& node, const std::string& childName, bool create);

} // namespace ymf
