/*
 * Writes a single fitted parameter set into an SVBRDF as one-texel maps. The model and the colour
 * conversion are checked before the first map is created; then normal, rotation, colours, lobes,
 * Fresnel values and the clear coat follow in turn. Each map is obtained from the target as its
 * first image level, resized to the channel count needed and filled. The target's own colour
 * specification is set last, so an exception on the way leaves it untouched.
 */
#include "fitting/brdffitting/BrdfToSvbrdf.h"

#include <algorithm>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/log/sources/record_ostream.hpp>

#include "brdf/Svbrdf.h"
#include "utils/logging/Logger.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

using ymf::ResourceSemantic;
using ymf::resource::ResourceType;
using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;

void logDebug(const std::string& text)
{
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug) << text;
}

// The space goes before each value except the first, so there is none at the end; a count of 0
// gives an empty string.
std::string joined(const float* values, std::size_t count)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < count; ++i)
        out << (i > 0 ? " " : "") << values[i];
    return out.str();
}

std::string bracketed(const std::vector<float>& values)
{
    return values.empty() ? std::string() : "[" + joined(values.data(), values.size()) + "]";
}

// The first image of a new uniform map; uniform maps carry no physical size.
brdf::svbrdf::Level& uniformMap(brdf::svbrdf& target, ResourceSemantic semantic, const ResourceType& type,
                                const ColorSpecPtr& spec, const char* name)
{
    const double noSize[2] = {0.0, 0.0};
    // Exactly one level is requested, and the reference returned below belongs to the target's own
    // storage, so writing through it changes the SVBRDF directly.
    auto& levels = target.setParameterResource(ymf::semanticIndex(semantic), type, spec, 1, noSize,
                                               ymf::TextureOrigin::BOTTOM_LEFT, name, true);
    if (levels.empty())
        throw std::runtime_error(std::string("the SVBRDF's \"") + name + "\" map has no image to write into");
    return levels.front();
}

// Without a converter, the first targetSpec->channelCount() floats of `values` are copied, so the
// array must hold at least that many. With one, sourceChannels floats are read and the converter
// writes the target's channel count.
void writeColor(brdf::svbrdf& target, ResourceSemantic semantic, const char* name, const ColorSpecPtr& targetSpec,
                const vk::ColorTransform* converter, std::size_t sourceChannels, const float* values)
{
    const std::size_t g = targetSpec->channelCount();
    auto& image = uniformMap(target, semantic, ResourceType::Color, targetSpec, name);
    // Passing null only sizes the image. This has to come first, because both branches below write
    // straight into its data.
    fillImage(image, 1, 1, 1, g, nullptr);
    if (converter != nullptr)
        converter->apply(std::span<const float>(values, sourceChannels), std::span<float>(image.data(), g));
    else
        copyFloats(values, g, image.data());
}

} // namespace

bool writeBrdfToSvbrdf(brdf::svbrdf& target, const ColorSpecPtr& sourceSpec, const ColorSpecPtr& targetSpec,
                       const float* normal, float anisotropyRotation, const float* diffuse, const float* specular,
                       const std::vector<float>& lobeParameters, const std::vector<float>& fresnelParameters,
                       float clearCoatIor, bool nonRefractiveCoat)
{
    if (!target.brdfModel)
        throw std::runtime_error("the SVBRDF has no BRDF model to store the fitted parameters for");
    if (!targetSpec)
        throw std::runtime_error("no colour specification to store the fitted colours in");
    // This owner keeps the transform alive for both writeColor calls, which receive just a raw
    // pointer. It stays null when there is no source specification, and that selects the plain
    // copy.
    std::shared_ptr<const vk::ColorTransform> converter;
    std::size_t u = 0;
    if (sourceSpec) {
        converter = sourceSpec->transformTo(*targetSpec, 1, 1);
        // Throwing here, ahead of the first map, means that a missing transform leaves the target
        // unchanged.
        if (!converter)
            throw std::runtime_error("no colour transform from \"" + sourceSpec->getName() + "\" to \""
                                     + targetSpec->getName() + "\" for the fitted colours");
        u = sourceSpec->channelCount();
    }
    const auto& model = *target.brdfModel;

    // Maps that hold no colour are created with a null colour specification. The normal must point
    // to three floats.
    fillImage(uniformMap(target, ResourceSemantic::Normal, ResourceType::Normal, nullptr, "normal"), 1, 1, 1, 3,
              normal);
    logDebug("Normal: " + joined(normal, 3));

    if (model.isAnisotropic()) {
        fillImage(
            uniformMap(target, ResourceSemantic::AnisotropicRotation, ResourceType::AnisoRotation, nullptr, "anisorot"),
            1, 1, 1, 1, &anisotropyRotation);
        logDebug("Anisorot: " + joined(&anisotropyRotation, 1));
    }

    writeColor(target, ResourceSemantic::DiffuseColor, "diffuse", targetSpec, converter.get(), u, diffuse);
    writeColor(target, ResourceSemantic::SpecularColor, "specular", targetSpec, converter.get(), u, specular);

    // The channel count is the length of the vector, so two isotropic lobes with two parameters
    // each make a four-channel texel.
    fillImage(uniformMap(target, ResourceSemantic::Lobes, ResourceType::Lobe, nullptr, "lobe"), 1, 1, 1,
              lobeParameters.size(), lobeParameters.data());
    logDebug("Lobe: " + bracketed(lobeParameters));

    // Both conditions are needed: a model may have a Fresnel term while the fit delivers no values
    // for it, and then no map is created.
    if (model.hasFresnel() && !fresnelParameters.empty()) {
        fillImage(uniformMap(target, ResourceSemantic::Fresnel, ResourceType::Fresnel, nullptr, "fresnel"), 1, 1, 1,
                  fresnelParameters.size(), fresnelParameters.data());
        logDebug("Fresnel: " + bracketed(fresnelParameters));
    }

    // The comparison is exact, so an index even slightly off 1 creates the map and sets a coat. At
    // exactly 1 the target's clear coat is not touched at all.
    if (clearCoatIor != 1.0f) {
        fillImage(uniformMap(target, ResourceSemantic::ClearCoatIor, ResourceType::IOR, nullptr, "clearcoat_ior"), 1, 1,
                  1, 1, &clearCoatIor);
        logDebug("ClearcoatIOR: " + joined(&clearCoatIor, 1));
        brdf::ClearCoatSpec coat;
        if (nonRefractiveCoat) {
            coat.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
        } else {
            coat.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
            // Set for the refractive coat alone; the non-refractive one keeps the default variant
            // of ClearCoatSpec.
            coat.transmissionVariant = ymf::TransmissionVariant::NoSolidAngleCompression;
        }
        coat.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
        target.setClearCoat(coat, false);
    }
    // The colour maps above already hold values in targetSpec, converted or copied, so the SVBRDF
    // is now labelled to match them.
    target.setColorSpec(targetSpec, false);
    return true;
}

// Resizing happens even when `values` is null, which lets a caller allocate first and fill later.
// Otherwise the source must hold the full product of the four sizes, for example 1 · 1 · 1 · 3 = 3
// floats for a normal.
void fillImage(vk::Image<float>& image, std::uint64_t width, std::uint64_t height, std::uint64_t depth,
               std::uint64_t channels, const float* values)
{
    image.resize(width, height, depth, channels);
    if (image.data() != nullptr && values != nullptr)
        copyFloats(values, width * height * depth * channels, image.data());
}

// With a count of 0 neither pointer is read and `target` comes back unchanged. Otherwise the
// ranges must not overlap in a way that std::copy_n forbids, and the returned position lets calls
// be chained to fill consecutive blocks.
float* copyFloats(const float* source, std::uint64_t count, float* target)
{
    if (count > 0)
        std::copy_n(source, count, target);
    return target + count;
}

} // namespace KELMIRO::fitting::brdffitting
