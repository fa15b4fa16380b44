/*
 * Evaluates a stored car paint for one light and one view direction and brings the result into the
 * target's three colour channels. Initialisation fills the shared state from a representation
 * node. Each evaluation then only reads that state: the tabulated BRDF writes the output, flake
 * values are added, the hue is rotated if asked, and the colour matrix comes last. The mirror part
 * is separate and needs only the incoming direction and the binder's index. Initialisation has to
 * succeed first, because it is what checks that the colour table has as many channels as the
 * output.
 */
#include "decode/CarPaintCPU.h"

#include "decode/CarPaintDecoderHelpers.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

namespace {

// cos 89.9°: grazing directions give no value.
constexpr float flatGrazingLimit = 0.0017453284f;

} // namespace

// Converts to hue, saturation and value, shifts the hue and converts back in place. For (0.2, 0.4,
// 0.8) and 180 degrees the hue 220 becomes 400 and wraps to 40, which is sector 0 with f = 2/3; p
// = 0.2 and t = 0.6 then give (0.8, 0.6, 0.2).
void rotateHue(float* rgb, float degrees)
{
    const float r = rgb[0];
    const float g = rgb[1];
    const float b = rgb[2];
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    float h = 0.0f;
    if (max != min) {
        if (max == r)
            h = 60.0f * (g - b) / delta;
        else if (max == g)
            h = 60.0f * ((b - r) / delta + 2.0f);
        else
            h = 60.0f * ((r - g) / delta + 4.0f);
    }
    // Happens when red is the maximum and blue exceeds green: (1, 0, 1) gives -60, kept as 300.
    if (h < 0.0f)
        h += 360.0f;
    const float s = max == 0.0f ? 0.0f : delta / max;
    h = std::fmod(h + degrees, 360.0f);
    if (h < 0.0f)
        h += 360.0f;
    // A NaN hue (NaN input or rotation) keeps its sector 0 below.
    const float sector = std::floor(h / 60.0f);
    const float f = h / 60.0f - sector;
    const float p = (1.0f - s) * max;
    const float q = (1.0f - s * f) * max;
    const float t = (1.0f - (1.0f - f) * s) * max;
    // The range test keeps the index inside the table. Adding 360 to a tiny negative hue can round
    // to exactly 360, which is sector 6; sector 0 gives the same colour there, since f is 0 and
    // both hues are red.
    const int i = sector >= 0.0f && sector < 6.0f ? static_cast<int>(sector) : 0;
    const float sectors[6][3] = {{max, t, p}, {q, max, p}, {p, max, t}, {p, q, max}, {t, p, max}, {max, p, q}};
    std::copy(sectors[i], sectors[i] + 3, rgb);
}

CarPaintCPU::CarPaintCPU() = default;
CarPaintCPU::~CarPaintCPU() = default;

int CarPaintCPU::evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                          const void*) const
{
    if (opacity != nullptr)
        *opacity = 1.0f;
    // Also catches NaN directions.
    if (!(light[2] >= flatGrazingLimit && view[2] >= flatGrazingLimit)) {
        std::fill(out, out + channelCount, 0.0f);
        return 0;
    }
    const float u = uv != nullptr ? uv[0] : 0.0f;
    const float v = uv != nullptr ? uv[1] : 0.0f;
    const carpaint::Direction V(view[0], view[1], view[2]);
    const carpaint::Direction L(light[0], light[1], light[2]);
    carpaint::evaluateCarPaintBrdf(out, brdfScale, state.brdf, state.colorTable, V, L);

    // Flake values are added to what the BRDF call wrote into the output, so that call has to come
    // first.
    if (!state.btf.hasNoFlakes()) {
        float flakes[carpaint::CarPaintBTF::maxChannels];
        const auto origin = textureOrigin_ == ymf::TextureOriginBase::BOTTOM_LEFT ? ymf::TextureOriginBase::BOTTOM_LEFT
                                                                                : ymf::TextureOriginBase::TOP_LEFT;
        state.btf.evaluate(flakes, V, L, u, v, origin, state.brdf.binderIOR);
        // The output holds channelCount values; a flake BTF of more channels
        // is not written past it.
        const std::size_t added = std::min<std::size_t>(state.btf.channels, channelCount);
        const bool flakeBoost = flag;
        for (std::size_t c = 0; c < added; ++c) {
            float x = flakes[c];
            if (flakeBoost) {
                // Negative values skip the quadratic boost and are only scaled. With a scale of 2,
                // a flake value of 0.2 becomes 0.2 + 5 * 0.04 = 0.4 and then 0.8.
                if (x >= 0.0f)
                    x += 5.0f * x * x;
                x *= flakeScale;
            } else if (flakeScale != 1.0f) {
                x *= flakeScale;
            }
            out[c] += x;
        }
    }

    if (hueRotation != 0.0f && state.colorTable.channels == 3)
        rotateHue(out, hueRotation);

    // The loop overwrites the output while later rows still need all three inputs, hence the
    // copies.
    const float x = out[0];
    const float y = out[1];
    const float z = out[2];
    for (int i = 0; i < 3; ++i)
        out[i] = colorMatrix(i, 0) * x + colorMatrix(i, 1) * y + colorMatrix(i, 2) * z;
    return 0;
}

void CarPaintCPU::evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection, const float*,
                                           const void*) const
{
    const float eta = state.brdf.binderIOR;
    if (eta == 1.0f) {
        std::fill(out, out + channelCount, 0.0f);
        std::fill(mirrorDirection, mirrorDirection + 3, 0.0f);
        return;
    }
    // A null direction counts as (0, 0, 0). Its cosine of 0 lies below the helper's grazing limit,
    // so the coat then reflects fully.
    const float d[3] = {incoming != nullptr ? incoming[0] : 0.0f, incoming != nullptr ? incoming[1] : 0.0f,
                        incoming != nullptr ? incoming[2] : 0.0f};
    const float c = d[2];
    mirrorDirection[0] = -d[0];
    mirrorDirection[1] = -d[1];
    mirrorDirection[2] = d[2];
    std::fill(out, out + channelCount, coatMirrorReflectance(c, eta));
}

void CarPaintCPU::brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                                 int& samplesPerEntry) const
{
    thetaViewCount = carPaintBrdfTableSizes[0];
    phiViewCount = carPaintBrdfTableSizes[1];
    thetaHalfCount = carPaintBrdfTableSizes[2];
    phiHalfCount = carPaintBrdfTableSizes[3];
    samplesPerEntry = carPaintBrdfTableSizes[4];
}

// The same exact comparison with 1 as in evaluateMirrorReflection, so a paint reported as uncoated
// is also one that mirrors nothing.
bool CarPaintCPU::hasClearCoat() const
{
    return state.brdf.binderIOR != 1.0f;
}

bool CarPaintCPU::supportsRepresentation(const ymf::YmfRepresentationNode* node) const
{
    return carpaint::isCarPaintRepresentation(node);
}

bool CarPaintCPU::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                               const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (!checkTrichromaticTarget(target))
        return false;
    {
        std::optional<utils::SubProgressListenerProxy> stage;
        // The proxy lives only for the base class's part of the work, which reports into the first
        // half of the caller's range.
        if (progress != nullptr)
            stage.emplace(progress, 0.0, 0.5);
        if (!CPUDecoder::initFromNode(node, target, origin, stage ? &*stage : nullptr))
            return false;
    }
    if (progress != nullptr)
        progress->setProgress(0.5);
    BOOST_LOG_SEV(logger, Severity::info) << "Loading data for representation class "
                                          << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
    carpaint::readCarPaintRepresentation(*this, node, false, state, targetColorSpec);
    // Evaluation writes the colour table's channels into the caller's
    // channelCount values and mixes the first three through the matrix.
    if (state.colorTable.channels != static_cast<std::int32_t>(channelCount)) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "Car paint color table has " << state.colorTable.channels << " channels instead of " << channelCount;
        return false;
    }
    if (progress != nullptr)
        progress->setProgress(1.0);
    // Limits a count to 1 through 2147483647 before widening it, so a paint whose synthesis width
    // is 0 still reports one pixel.
    const auto pixels = [](std::uint64_t count) {
        return static_cast<std::int64_t>(std::clamp<std::uint64_t>(count, 1, std::numeric_limits<std::int32_t>::max()));
    };
    widthPixels_ = pixels(state.btf.synthWidth);
    heightPixels_ = pixels(state.btf.synthHeight);
    return true;
}

} // namespace KELMIRO::decode
