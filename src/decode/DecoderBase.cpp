/*
 * Holds the output description that decoders have in common and the checks on two of their
 * arguments. init() tests the origin before it assigns the first member, so a refused call leaves
 * an earlier setup intact. The trichromatic check is a free function with no decoder at hand, so
 * it logs through the global logger and not through the member.
 */
#include "decode/DecoderBase.h"

#include "utils/logging/LoggingSetup.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"

#include <boost/log/keywords/channel.hpp>
#include <boost/log/sources/record_ostream.hpp>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

DecoderBase::DecoderBase() : logger(boost::log::keywords::channel = base::logging::EChannel::decode)
{
    utils::loggingSetup();
}

DecoderBase::~DecoderBase() = default;

bool isValidTextureOrigin(const ymf::TextureOrigin& origin)
{
    return origin == ymf::TextureOrigin::TOP_LEFT || origin == ymf::TextureOrigin::BOTTOM_LEFT;
}

bool DecoderBase::init(std::int32_t widthPixels, std::int32_t heightPixels, float widthMM, float heightMM,
                       const ColorSpecPtr& target, const ymf::TextureOrigin& origin)
{
    if (!isValidTextureOrigin(origin)) {
        BOOST_LOG_SEV(logger, Severity::error) << "Invalid value for texture origin argument";
        return false;
    }
    widthPixels_ = widthPixels;
    heightPixels_ = heightPixels;
    widthMM_ = widthMM;
    heightMM_ = heightMM;
    // Without a target the count becomes 0, replacing the initial 3.
    channelCount = target ? target->channelCount() : 0;
    targetColorSpec = target;
    textureOrigin_ = origin;
    return true;
}

bool checkTrichromaticTarget(const DecoderBase::ColorSpecPtr& target)
{
    // A null target also casts to null, so it is refused like a spec of another type.
    const auto* nonSpectral = dynamic_cast<const ymf::resource::NonSpectralColorSpec*>(target.get());
    if (nonSpectral != nullptr && nonSpectral->channelCount() == 3)
        return true;
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::error) << "Only trichromatic target color space supported in this decoder";
    return false;
}

} // namespace KELMIRO::decode
