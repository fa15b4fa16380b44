/*
 * Evaluates a VudUrira2 car paint on the CPU for one light and view direction at a time. Either
 * init method reads the stored paint into data, and finishLoading then checks channel counts and
 * caches what evaluation needs: coat normal, refractive index, flake scales and transmission
 * model. evaluate turns the tinted BRDF into the target colour channels and adds the boosted and
 * scaled flake value; evaluateMirrorReflection answers for the coat's mirror direction. Both const
 * methods work on the state that loading left behind, so a successful init has to come before
 * evaluate.
 */
#include "decode/Cpa2CPU.h"

#include "brdf/ClearCoatModels.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "decode/CarPaintDecoderHelpers.h"
#include "utils/OutOfMemoryError.h"
#include "vk/base/Utf8.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

namespace {

// cos 89.9°: grazing directions give no value.
constexpr float grazingLimit = 0.0017453284f;
// Below this cosine to the coat normal the coat mirrors everything.

constexpr std::size_t maxChannels = cpa2::maxEvaluationChannels;

} // namespace

// The three pointers are shortcuts into this object's own data member. Loading therefore has to
// fill data in place, and the pointers are tied to this object's address.
Cpa2CPU::Cpa2CPU() : coating(&data.coating), colorTable(&data.colorTable), flakes(&data.flakes) {}

Cpa2CPU::~Cpa2CPU() = default;

float Cpa2CPU::coatFrame(float u, float v, float* normal) const
{
    normal[0] = 0.0f;
    normal[1] = 0.0f;
    normal[2] = 1.0f;
    // Without a normal resource the caller gets the upright normal set above and index 1.
    if (!coatNormal)
        return 1.0f;
    // A failed lookup restores the upright normal, whatever the call left in the buffer, but still
    // returns the coat's own index.
    if (!coatNormal->getValuesAt(normal, 3, u, v, ymf::TextureOrigin(), 0, false, false)) {
        normal[0] = 0.0f;
        normal[1] = 0.0f;
        normal[2] = 1.0f;
    }
    return coatIor;
}

int Cpa2CPU::evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                      const void*) const
{
    if (opacity != nullptr)
        *opacity = 1.0f;
    // The z components are the cosines to the surface normal. This exit comes after opacity is
    // set, so a grazing or below-surface direction still reports opacity 1 along with zeros in all
    // channels.
    if (light[2] < grazingLimit || view[2] < grazingLimit) {
        std::fill(out, out + channelCount, 0.0f);
        return 0;
    }
    const float u = uv != nullptr ? uv[0] : 0.0f;
    const float v = uv != nullptr ? uv[1] : 0.0f;
    float normal[3];
    const float ior = coatFrame(u, v, normal);
    const cpa2::Vector3 viewVector(view[0], view[1], view[2]);
    const cpa2::Vector3 lightVector(light[0], light[1], light[2]);

    // finishLoading has refused tables with more than maxChannels channels, so the value fits this
    // stack buffer. The transform then writes exactly channelCount values to out, a count checked
    // there as well.
    float tableValue[maxChannels];
    cpa2::CarPaintBRDF::evaluateColor(tableValue, brdfScale, data, transmissionModel, ior, normal, *colorTable,
                                      viewVector, lightVector);
    colorTableTransform->apply(std::span<const float>(tableValue, colorTableTransform->inputChannels()),
                               std::span<float>(out, colorTableTransform->outputChannels()));

    if (flakes->patches.empty() || flakes->patches.front().data() == nullptr)
        return 0;
    float flakeValue[maxChannels];
    // The flakes have their own physical size, so the texture coordinates are rescaled before the
    // lookup; the coat normal above uses the unscaled u and v.
    std::pair<float, float> flakePosition{u * flakeScaleU, v * flakeScaleV};
    flakes->evaluate(flakeValue, viewVector, lightVector, flakePosition, textureOrigin_, transmissionModel, ior,
                     normal);
    const std::uint64_t flakeChannels = flakes->patches.front().channels();
    // The boost is quadratic and is applied in the flakes' stored channels, before the colour
    // transform; swapping the two would change the result. With boost 2 and scale 3, a value of
    // 0.5 becomes 0.5 + 2 * 0.25 = 1, then 3. A negative value skips the boost, which would pull
    // it towards or past zero, and is just scaled.
    if (flakeBoost > 0.0f) {
        for (std::uint64_t c = 0; c < flakeChannels; ++c) {
            float& x = flakeValue[c];
            if (x >= 0.0f)
                x += flakeBoost * x * x;
            x *= flakeScale;
        }
    } else if (flakeScale != 1.0f) {
        for (std::uint64_t c = 0; c < flakeChannels; ++c)
            flakeValue[c] *= flakeScale;
    }
    float flakeColour[maxChannels];
    flakesTransform->apply(std::span<const float>(flakeValue, flakesTransform->inputChannels()),
                           std::span<float>(flakeColour, flakesTransform->outputChannels()));
    // The smaller of the two output counts keeps the sum inside both buffers.
    const std::size_t added = std::min(colorTableTransform->outputChannels(), flakesTransform->outputChannels());
    for (std::size_t c = 0; c < added; ++c)
        out[c] += flakeColour[c];
    return 0;
}

void Cpa2CPU::evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection, const float* uv,
                                       const void*) const
{
    // Without a coat there is no mirror direction, so both the reflectance and the direction are
    // zero.
    if (!hasClearCoat()) {
        std::fill(out, out + channelCount, 0.0f);
        std::fill(mirrorDirection, mirrorDirection + 3, 0.0f);
        return;
    }
    // Copying the direction first turns a null pointer into a zero vector and lets mirrorDirection
    // be the same array as incoming.
    const float d[3] = {incoming != nullptr ? incoming[0] : 0.0f, incoming != nullptr ? incoming[1] : 0.0f,
                        incoming != nullptr ? incoming[2] : 0.0f};
    float n[3];
    const float eta = coatFrame(uv != nullptr ? uv[0] : 0.0f, uv != nullptr ? uv[1] : 0.0f, n);
    // Reflection about the coat normal, 2(d·n)n - d, with d pointing away from the surface. For n
    // = (0, 0, 1) and d = (0.6, 0, 0.8) the cosine is 0.8 and the result (-0.6, 0, 0.8). The
    // reflectance depends on that cosine and the index alone, so it is the same for all channels.
    const float c = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    for (int i = 0; i < 3; ++i)
        mirrorDirection[i] = 2.0f * c * n[i] - d[i];
    std::fill(out, out + channelCount, coatMirrorReflectance(c, eta));
}

void Cpa2CPU::brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                             int& samplesPerEntry) const
{
    thetaViewCount = carPaintBrdfTableSizes[0];
    phiViewCount = carPaintBrdfTableSizes[1];
    thetaHalfCount = carPaintBrdfTableSizes[2];
    phiHalfCount = carPaintBrdfTableSizes[3];
    samplesPerEntry = carPaintBrdfTableSizes[4];
}

bool Cpa2CPU::hasClearCoat() const
{
    // False for a decoder that has not loaded anything. A paint stored without an explicit coat
    // can still report true after loading.
    return coating->representationItem() != nullptr;
}

bool Cpa2CPU::supportsRepresentation(const ymf::YmfRepresentationNode* node) const
{
    return cpa2::isVudUrira2Representation(node);
}

bool Cpa2CPU::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                           const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    try {
        // The base class has to run first, since the cache and the loading below use
        // textureOrigin_ and targetColorSpec.
        if (!CPUDecoder::initFromNode(node, target, origin, progress))
            return false;
        BOOST_LOG_SEV(logger, Severity::info) << "Loading data for representation class "
                                              << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
        cpa2::CoatingCache cache{textureOrigin_};
        // The coat's resources in the decoder's origin, as evaluation samples them.
        const std::uint32_t cacheFlags = brdf::CoatingLayer::useOrigin;
        loadFromYmfNode(node, data, targetColorSpec, cacheFlags, cache, progress);
        // Replaced after loading and just when the call returns a spec, so the paint itself is
        // loaded with the earlier one.
        if (auto withSpectra = targetColorSpec->withSpectralReconstructionFromNode(node->getMaterial(), false))
            targetColorSpec = withSpectra;
        finishLoading();
        return true;
    } catch (const std::exception& e) {
        // Running out of memory is passed on to the caller. Other standard exceptions, including
        // the refusals of finishLoading, become a log entry and false.
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

bool Cpa2CPU::initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                           const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (item == nullptr)
        return false;
    try {
        const ymf::RepresentationClass itemClass = item->getRepresentationClass(false);
        // Class and version are checked before any data is loaded.
        if (!item->hasValidVersion() || !(itemClass == ymf::RepresentationClass::VudUrira2)) {
            BOOST_LOG_SEV(logger, Severity::error)
                << "Unsupported representation (class " << vk::toUtf8Replacing(itemClass.wstring()) << ", version "
                << vk::toUtf8Replacing(item->getVersion().toWString(true)) << ")!";
            return false;
        }
        const auto resolution = item->getResolution();
        const auto size = item->getMaxSize();
        // The resolution is unsigned while init takes signed values: 3000000000 is clamped to
        // 2147483647 instead of turning negative.
        if (!init(static_cast<std::int32_t>(std::min<std::uint32_t>(resolution.first, INT32_MAX)),
                  static_cast<std::int32_t>(std::min<std::uint32_t>(resolution.second, INT32_MAX)),
                  static_cast<float>(size.first), static_cast<float>(size.second), target, origin))
            return false;
        BOOST_LOG_SEV(logger, Severity::info)
            << "Creating CPU decoder for Ymf representation: " << vk::toUtf8Replacing(itemClass.wstring());
        cpa2::CoatingCache cache{textureOrigin_};
        loadFromRepresentationItem(item, data, targetColorSpec, brdf::CoatingLayer::useOrigin, cache, progress);
        finishLoading();
        return true;
    } catch (const std::exception& e) {
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

// Last step of both init methods. It throws on inconsistent data, which they report as a failed
// load.
void Cpa2CPU::finishLoading()
{
    // Evaluation keeps its values in fixed stack buffers and hands the
    // flakes row 0 as is: a stored file whose parts disagree is refused here.
    const bool hasPatch = !flakes->patches.empty() && flakes->patches.front().data() != nullptr;
    const std::uint64_t tableChannels = colorTable->channels();
    if (!colorTableTransform || !flakesTransform || tableChannels != colorTableTransform->inputChannels() ||
        tableChannels > maxChannels || colorTableTransform->outputChannels() != channelCount ||
        flakesTransform->outputChannels() != channelCount || channelCount > maxChannels)
        throw std::runtime_error("VudUrira2 color table does not match its color specification");
    if (!hasPatch || flakes->numThetaF < 1 ||
        flakes->patches.front().channels() != flakesTransform->inputChannels() ||
        flakes->patches.front().channels() > maxChannels)
        throw std::runtime_error("VudUrira2 flakes do not match their color specification");

    const auto& patch = flakes->patches.front();
    // The pixel size is at least 1 x 1 and grows to the coat normal's size where that is larger: a
    // 256 pixel patch under a 512 pixel normal map gives 512.
    widthPixels_ = std::max<std::int64_t>(static_cast<std::int64_t>(patch.width()), 1);
    heightPixels_ = std::max<std::int64_t>(static_cast<std::int64_t>(patch.height()), 1);
    // Cleared first so that loading again does not keep the coat of the previous paint.
    coatNormal.reset();
    coatIor = 1.0f;
    if (hasClearCoat()) {
        coatNormal = coatingNormalResource(*coating);
        coatIor = coating->ior();
        if (coatNormal) {
            widthPixels_ = std::max<std::int64_t>(widthPixels_, static_cast<std::int64_t>(coatNormal->getWidth(0)));
            heightPixels_ =
                std::max<std::int64_t>(heightPixels_, static_cast<std::int64_t>(coatNormal->getHeight(0)));
        }
    }
    // Ratio of the decoder's physical size to that of the flakes: a width of 20 over flakes 10
    // wide gives 2, so u = 0.5 is looked up at 1.
    flakeScaleU = 1.0f;
    flakeScaleV = 1.0f;
    if (widthMM_ != flakes->width) {
        flakeScaleU = widthMM_ / flakes->width;
        flakeScaleV = heightMM_ / flakes->height;
    }
    transmissionModel = coating->createTransmissionModel();
}

} // namespace KELMIRO::decode
