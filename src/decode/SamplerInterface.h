#pragma once

#include "decode/CPUDecoderInterface.h"
#include "utils/sampling/Density1D.h"

#include <string>

namespace ymf::decoding::v1_9::detail {

// The term weights of one given direction in the factorised BRDF sampler
// (KELMIRO::utils::FactorizedBRDFSampler::TermDensity).
using SamplerLookup = KELMIRO::utils::Density1D<8>;

// An importance sampler of a representation: draws directions at a surface
// point with a density that follows the material's reflectance and reports
// that density. Directions are unit vectors in the local frame of the point
// (z along the geometric normal); texture positions (u, v) wrap outside
// [0, 1). After build or load, sample and pdf only read the sampler, so a
// renderer may call them from several threads at once.
class SamplerInterface
{
public:
    virtual ~SamplerInterface();

    // The orientation in which the texture positions of queries are read.
    virtual void setTextureOrigin(const TextureOrigin& origin) = 0;
    // Draws a direction into `sampled` from three numbers in [0, 1) for the
    // given direction (null: (0, 0, 0)) and returns its density; 0 when no
    // direction was drawn. A lookup filled before for the given direction
    // saves the factorised sampler its direction lookup.
    virtual float sample(float u0, float u1, float u2, const float* given, const float* uv, float* sampled,
                         const SamplerLookup* lookup) const = 0;
    // The density with which sample would draw `sampled` for `given`.
    virtual float pdf(const float* sampled, const float* given, const float* uv,
                      const SamplerLookup* lookup) const = 0;
    // Reads the sampler stored in the representation's "com.vemko.Sampler".
    virtual bool load(YmfRepresentationNode* node, KELMIRO::utils::ProgressListener* progress) = 0;
    // Builds the sampler from a loaded CPU decoder of the representation.
    virtual bool build(YmfRepresentationNode* node, const CPUDecoderInterface* decoder,
                       KELMIRO::utils::ProgressListener* progress) = 0;
};

} // namespace ymf::decoding::v1_9::detail

namespace KELMIRO::decode {

// The base of the program's samplers.
class CPUSampler : public ymf::decoding::v1_9::detail::SamplerInterface
{
};

// Registry names of the samplers, the type names of their sampler nodes.
const std::string& factorizedSamplerName();
const std::string& wardSamplerName();
const std::string& ggxSamplerName();

} // namespace KELMIRO::decode
