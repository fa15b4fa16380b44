#pragma once

#include "ymf/nodes/YmfRepresentationNode.h"

#include <cstdint>
#include <string>

namespace ymf {

// A layered representation: its layers are the representation lookups of
// its "com.vemko.Operands" enumeration, and its size is that of its largest
// layer.
class YmfLayeredNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Layered; }

    // The info node's size when there is an info node (0 without the
    // dataset), else the largest size of the layers.
    float widthMM() const override;
    float heightMM() const override;
    // Always the largest size of the layers.
    std::int32_t widthPixels() const override;
    std::int32_t heightPixels() const override;

    bool defaultRepresentationClass(RepresentationClass& out) const override;
};

} // namespace ymf
