#pragma once

#include "decode/CPUDecoder.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace KELMIRO::decode {

// The CPU decoder of a "com.vemko.Layered" node: one decoder per operand,
// created through the registry; the horizontal texture coordinate picks the
// operand, so a whole-texture image shows them side by side in equal bands.
class LayeredCPU : public CPUDecoder
{
public:
    LayeredCPU();
    ~LayeredCPU() override;

    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void* parameters) const override;
    void evaluateTransmission(float* out, const float* view, const float* uv, const void* parameters) const override;
    bool supportsRepresentation(const ymf::YmfRepresentationNode* node) const override;
    // Reports the mean size of its operands. Refuses a node without
    // operands and one whose operand yields no decoder.
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;

    // The operand that u selects among `count` (> 0) operands: u in
    // [k/count, (k+1)/count) selects k, its absolute value counts, and
    // whole multiples wrap around.
    static std::size_t operandIndex(float u, std::size_t count);

    std::vector<std::shared_ptr<ymf::decoding::v1_9::detail::CPUDecoderInterface>> operandDecoders;

private:
    const ymf::decoding::v1_9::detail::CPUDecoderInterface& operandAt(const float* uv) const;
};

} // namespace KELMIRO::decode
