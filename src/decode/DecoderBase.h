#pragma once

#include "utils/YmfEnumerations.h"
#include "utils/logging/Logger.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::decode {

// What CPU and texture decoders share: sizes, channel count, texture origin,
// target colour spec and a logger on the "decode" channel.
class DecoderBase
{
public:
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;

    DecoderBase();
    virtual ~DecoderBase();

    // Refuses an absent or unknown origin (logged, nothing changed);
    // otherwise takes the sizes, the spec and its channel count.
    bool init(std::int32_t widthPixels, std::int32_t heightPixels, float widthMM, float heightMM,
              const ColorSpecPtr& target, const ymf::TextureOrigin& origin);

    std::int64_t widthPixels_ = 0;
    std::int64_t heightPixels_ = 0;
    float widthMM_ = 0.0f;
    float heightMM_ = 0.0f;
    std::uint64_t channelCount = 3;
    ymf::TextureOrigin textureOrigin_;
    ColorSpecPtr targetColorSpec;
    mutable base::logging::Logger logger;
};

// True for an origin of TOP_LEFT or BOTTOM_LEFT.
bool isValidTextureOrigin(const ymf::TextureOrigin& origin);

// True for a three-channel non-spectral spec; logs an error otherwise.
bool checkTrichromaticTarget(const DecoderBase::ColorSpecPtr& target);

} // namespace KELMIRO::decode
