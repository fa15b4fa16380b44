#pragma once

#include "decode/SamplerInterface.h"
#include "utils/sampling/FactorizedBRDFSampler.h"

#include <memory>

namespace KELMIRO::decode {

// The sampler of every representation without an analytic one: the
// decoder's tabulated BRDF factorised (utils::FactorizedBRDFSampler), stored
// as the representation's "com.vemko.Sampler" of type
// "com.vemko.FactorizedSampler". The BRDF does not vary over the surface, so
// texture positions and the texture origin are ignored.
class FactorizedSamplerCPU : public CPUSampler
{
public:
    using Lookup = ymf::decoding::v1_9::detail::SamplerLookup;

    void setTextureOrigin(const ymf::TextureOrigin&) override {}
    // 0 before a build or load.
    float sample(float u0, float u1, float u2, const float* given, const float* uv, float* sampled,
                 const Lookup* lookup) const override;
    float pdf(const float* sampled, const float* given, const float* uv, const Lookup* lookup) const override;
    // False for a missing sampler node or one of another type, and, with an
    // error line, for stored factors that do not fit their bin counts; the
    // sampler then keeps what it had.
    bool load(ymf::YmfRepresentationNode* node, utils::ProgressListener* progress) override;
    // Factorises the decoder's BRDF table (random engine seeded 5489) and,
    // given a node in a writable file, stores the factors there.
    bool build(ymf::YmfRepresentationNode* node, const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
               utils::ProgressListener* progress) override;

    // The term weights for a given direction, to be passed to several
    // sample and pdf calls for that direction. Needs a build or load.
    void lookupDirection(const float* given, Lookup& lookup) const;

    const utils::FactorizedBRDFSampler* factorizedSampler() const noexcept { return sampler.get(); }

private:
    std::unique_ptr<utils::FactorizedBRDFSampler> sampler;
};

} // namespace KELMIRO::decode
