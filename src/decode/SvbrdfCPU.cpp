/*
 * Evaluates an SVBRDF on the CPU by turning texture positions into millimetres and handing each
 * query to one loaded svbrdf. A node or item is first checked for one of two accepted classes,
 * then loaded into a fresh svbrdf, and initFromSvbrdf derives the decoder's size from its
 * resources before storing it. The evaluation methods only read that svbrdf, the size and
 * hasCoating, so they need a load to have succeeded first. An exception during loading is logged
 * and reported as false, except that running out of memory is passed on to the caller.
 */
#include "decode/SvbrdfCPU.h"

#include "brdf/Svbrdf.h"
#include "utils/OutOfMemoryError.h"
#include "vk/base/Utf8.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

namespace {

// Used when a caller passes no light, view or incoming direction, so that the svbrdf is handed a
// readable array of three floats in place of a null pointer.
constexpr float noDirection[3] = {0.0f, 0.0f, 0.0f};

bool isSvbrdfClass(const ymf::RepresentationClass& representationClass)
{
    return representationClass == ymf::RepresentationClass::SVBRDF
        || representationClass == ymf::RepresentationClass::EnergyPreservingSVBRDF;
}

// Clamps before the cast, because the pixel sizes arrive in 64 bits and leave as signed 32-bit
// values. A count of 3000000000 gives 2147483647, where a bare cast would turn it negative.
std::int32_t toPixelCount(std::uint64_t count)
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

SvbrdfCPUBase::SvbrdfCPUBase() = default;
SvbrdfCPUBase::~SvbrdfCPUBase() = default;

std::array<double, 2> SvbrdfCPUBase::physicalPosition(const float* uv) const
{
    if (uv == nullptr)
        return {0.0, 0.0};
    // The product is formed in float and widened afterwards. At 80 mm, u = 0.1f gives exactly 8.0
    // once rounded to float, while a product in double would give about 8.0000001. Callers that
    // compare with whole millimetres rely on this.
    return {static_cast<double>(widthMM_ * uv[0]), static_cast<double>(heightMM_ * uv[1])};
}

int SvbrdfCPUBase::evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                            const void* parameters) const
{
    // With null parameters the svbrdf works from the position alone. A block that fetchParameters
    // filled for the same uv gives the same values.
    svbrdf->evaluate(out, opacity, channelCount, light != nullptr ? light : noDirection,
                     view != nullptr ? view : noDirection, physicalPosition(uv), textureOrigin_, 0, false, hasCoating,
                     static_cast<const float*>(parameters));
    return 0;
}

void SvbrdfCPUBase::evaluateTransmission(float* out, const float* view, const float* uv,
                                         const void* parameters) const
{
    svbrdf->evaluateTransmission(out, channelCount, view != nullptr ? view : noDirection, physicalPosition(uv),
                                 textureOrigin_, 0, false, hasCoating, static_cast<const float*>(parameters));
}

void SvbrdfCPUBase::evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection,
                                             const float* uv, const void* parameters) const
{
    svbrdf->evaluateClearCoatMirror(out, channelCount, incoming != nullptr ? incoming : noDirection, mirrorDirection,
                                    physicalPosition(uv), textureOrigin_, 0, false,
                                    static_cast<const float*>(parameters));
}

void SvbrdfCPUBase::fetchParameters(const float* uv, void* parameters) const
{
    // The block is written as floats, so the caller's memory must be aligned for float and hold at
    // least parameterBlockSize() bytes.
    svbrdf->sampleParameters(physicalPosition(uv), textureOrigin_, static_cast<float*>(parameters), 0, false,
                             hasCoating, false);
}

std::size_t SvbrdfCPUBase::parameterBlockSize() const
{
    return svbrdf->sampleBlockSize();
}

void SvbrdfCPUBase::brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                                   int& samplesPerEntry) const
{
    // The order of the five entries is fixed: view theta, view phi, half theta, half phi, samples
    // per entry.
    thetaViewCount = carPaintBrdfTableSizes[0];
    phiViewCount = carPaintBrdfTableSizes[1];
    thetaHalfCount = carPaintBrdfTableSizes[2];
    phiHalfCount = carPaintBrdfTableSizes[3];
    samplesPerEntry = carPaintBrdfTableSizes[4];
}

bool SvbrdfCPUBase::hasAlpha() const
{
    return svbrdf->hasAlpha();
}

bool SvbrdfCPUBase::hasTransmission() const
{
    return svbrdf->hasTransmission();
}

bool SvbrdfCPUBase::hasClearCoat() const
{
    // Both conditions are needed: a model can carry coat settings while the svbrdf has no coating
    // parameters, and then there is no coat to show.
    return hasCoating && svbrdf->hasSmoothClearCoat();
}

bool SvbrdfCPUBase::supportsRepresentation(const ymf::YmfRepresentationNode* node) const
{
    return node != nullptr && isSvbrdfClass(node->getRepresentationClass(true));
}

bool SvbrdfCPUBase::initFromSvbrdf(std::shared_ptr<brdf::svbrdf> loaded, const ymf::TextureOrigin& origin)
{
    const auto& base = loaded->parameterResources;
    const auto& coating = loaded->coatingResources;
    // Each dimension takes its maximum over base and coating separately, so the resulting size may
    // belong to no single resource.
    const double width = std::max(ymf::resource::maxPhysicalWidth(base), ymf::resource::maxPhysicalWidth(coating));
    const double height
        = std::max(ymf::resource::maxPhysicalHeight(base), ymf::resource::maxPhysicalHeight(coating));
    const std::uint64_t pixelWidth
        = std::max(ymf::resource::maxPixelWidth(base, 0), ymf::resource::maxPixelWidth(coating, 0));
    const std::uint64_t pixelHeight
        = std::max(ymf::resource::maxPixelHeight(base, 0), ymf::resource::maxPixelHeight(coating, 0));
    // Has to come before the assignments below: when the origin is refused, the earlier svbrdf and
    // hasCoating are still in place.
    if (!init(toPixelCount(pixelWidth), toPixelCount(pixelHeight), static_cast<float>(width),
              static_cast<float>(height), loaded->colorSpec, origin))
        return false;
    // Must be read before the move on the next line, which leaves `loaded` empty.
    hasCoating = loaded->hasCoatingParameters();
    svbrdf = std::move(loaded);
    return true;
}

std::shared_ptr<utils::Texture<float>>
SvbrdfCPUBase::parameterTexture(int semantic, const ymf::TextureOrigin& origin, std::size_t level,
                                const std::optional<vk::ImageDimensions>& size,
                                const std::optional<std::pair<double, double>>& physicalSize) const
{
    std::shared_ptr<utils::Texture<float>> texture;
    try {
        // Looks in the base resources only, so a semantic held just by the coating ends in the
        // default below.
        texture = brdf::parameterImage(svbrdf->parameterResources, semantic, origin, level, size, physicalSize);
    } catch (const std::exception& e) {
        // Out of memory is not treated as an unreadable resource, since the fallback would hide it
        // and allocate again.
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(logger, Severity::warning) << e.what();
    }
    if (texture)
        return texture;
    // Reached without a resource or after a logged failure. With no requested size, a negative
    // parameter count is raised to 0 before the unsigned cast, because -1 would otherwise become
    // 18446744073709551615 channels.
    texture = std::make_shared<utils::Texture<float>>();
    if (size)
        ymf::fillDefaultTexture(semantic, 0, *texture, size->width(), size->height(), size->depth, size->channels);
    else
        ymf::fillDefaultTexture(semantic, 0, *texture, 1, 1, 1,
                                static_cast<std::uint64_t>(std::max(svbrdf->numberOfParameters(semantic), 0)));
    return texture;
}

bool SvbrdfCPU::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                             const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (node == nullptr)
        return false;
    const ymf::RepresentationClass representationClass = node->getRepresentationClass(true);
    const std::string name = node->getName() + ": " + vk::toUtf8Replacing(representationClass.wstring()) + " ("
        + vk::toUtf8Replacing(node->getRepresentationDescription()) + ")";
    BOOST_LOG_SEV(logger, Severity::info) << "Loading data for Ymf representation " << name;
    if (!isSvbrdfClass(representationClass)) {
        BOOST_LOG_SEV(logger, Severity::error) << "Unsupported representation class!";
        return false;
    }
    try {
        BOOST_LOG_SEV(logger, Severity::info) << "Creating CPU decoder for Ymf representation " << name;
        // Loading goes into a new object, so an exception half-way leaves the svbrdf of an earlier
        // load untouched for everyone sharing it.
        auto loaded = std::make_shared<brdf::svbrdf>();
        loaded->loadFromRepresentationNode(node, target, progress);
        return initFromSvbrdf(std::move(loaded), origin);
    } catch (const std::exception& e) {
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

bool SvbrdfCPU::initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                             const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (item == nullptr)
        return false;
    const ymf::RepresentationClass itemClass = item->getRepresentationClass(false);
    // Class and version are refused by one shared message, which therefore names both so that the
    // reader can tell which one was at fault.
    if (!item->hasValidVersion() || !isSvbrdfClass(itemClass)) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "Unsupported representation (class " << vk::toUtf8Replacing(itemClass.wstring()) << ", version "
            << vk::toUtf8Replacing(item->getVersion().toWString(true)) << ")!";
        return false;
    }
    try {
        BOOST_LOG_SEV(logger, Severity::info)
            << "Creating CPU decoder for Ymf representation: " << vk::toUtf8Replacing(itemClass.wstring()) << " ("
            << vk::toUtf8Replacing(item->getDescription()) << ")";
        auto loaded = std::make_shared<brdf::svbrdf>();
        loaded->loadFromRepresentationItem(*item, target, progress);
        return initFromSvbrdf(std::move(loaded), origin);
    } catch (const std::exception& e) {
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

} // namespace KELMIRO::decode
