#pragma once

#include "decode/SvbrdfCPU.h"

namespace KELMIRO::decode {

// A "TransmissiveLayered" stack (at most one coating over an SVBRDF base)
// evaluated as one svbrdf with clear-coat parameters. The layered form is
// needed only while loading.
class TransmissiveLayeredCPU : public SvbrdfCPUBase
{
public:
    // A "TransmissiveLayered" node whose first layering operator (the node
    // itself or the first below it) has an SVBRDF as its last operand, the
    // base of the stack.
    bool supportsRepresentation(const ymf::YmfRepresentationNode* node) const override;
    bool supportsItems() const override { return true; }
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;
};

} // namespace KELMIRO::decode
