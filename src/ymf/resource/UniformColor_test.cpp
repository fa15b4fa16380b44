/*
 * Checks the colour class and the default resources through their public functions. Failures are
 * compared by message text, so each refusal is tied to the check that raised it. The round trip
 * sends one spectrum through a colour and a resource and back, and expects equal values at the
 * end. The last test covers how semantic, channel count and given spec decide the spec of a
 * default resource.
 */
#include "ymf/resource/UniformColor.h"

#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

// Sets values and spec without comparing their counts, which lets the tests build the mismatched
// resources that the UniformColor constructor must refuse.
std::shared_ptr<Resource> uniformColorResource(const std::vector<float>& values,
                                               const boost::shared_ptr<const ColorSpec>& spec)
{
    auto resource = std::make_shared<Resource>(0, ResourceType(ResourceType::Color), Resource::PhysicalSize{0.0, 0.0},
                                               TextureOrigin(), false);
    resource->assignImage(values);
    resource->setColorSpec(spec);
    return resource;
}

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<none>";
}

TEST(UniformColor, CheckingConstructorsRefuseAnotherChannelCount)
{
    const auto srgb = colorSpecSRGB_E();
    EXPECT_EQ(errorOf([&] { UniformColor({0.1f, 0.2f}, srgb); }), "Color spec and channel count do not match");
    EXPECT_EQ(errorOf([&] { UniformColor(Eigen::VectorXf::Zero(4), srgb); }),
              "Color spec and channel count do not match");
    // Here the value count is fixed at three by the constructor and the spec is the odd one, with
    // two wavelengths and so two channels.
    EXPECT_EQ(errorOf([&] { UniformColor(0.1f, 0.2f, 0.3f, makeSpectralColorSpec(std::vector<float>{400, 500}, "s")); }),
              "Color spec and channel count do not match");

    const UniformColor color(0.1f, 0.2f, 0.3f, srgb);
    EXPECT_EQ(color.getChannelCount(), 3u);
    EXPECT_FLOAT_EQ(color[2], 0.3f);
    EXPECT_FALSE(color.isSpectral());
    EXPECT_TRUE(color.toSpectrum().empty()) << "no reconstruction is attempted";
    EXPECT_TRUE(color.getWavelengths().empty());

    // Only the spec gives a size here: three wavelengths must lead to three zeros.
    const UniformColor filled(makeSpectralColorSpec(std::vector<float>{400, 500, 600}, "s"), 0.0f);
    EXPECT_EQ(filled.getValues(), Eigen::Vector3f::Zero());
}

TEST(UniformColor, LoadsOnlyUniformResourcesMatchingTheirSpec)
{
    auto resource = uniformColorResource({0.25f, 0.5f, 0.75f}, colorSpecSRGB_E());
    const UniformColor color(*resource);
    EXPECT_EQ(color.getValues(), Eigen::Vector3f(0.25f, 0.5f, 0.75f));

    // Values and spec still match from the successful load above, so the spatial check is the only
    // one left to throw.
    resource->setSpatial(true);
    EXPECT_EQ(errorOf([&] { UniformColor{*resource}; }),
              "Non uniform resource cannot be loaded into UniformColor object");

    EXPECT_EQ(errorOf([&] { UniformColor{*uniformColorResource({1, 2, 3, 4}, colorSpecSRGB_E())}; }),
              "Color spec and channel count do not match in resource");
    // The empty braces make a null spec; that is tested before the channel counts, as the count
    // would be read through the pointer.
    EXPECT_EQ(errorOf([&] { UniformColor{*uniformColorResource({1, 2, 3}, {})}; }),
              "Resource without color spec cannot be loaded into UniformColor object");
}

TEST(UniformColor, SpectrumRoundTripsThroughColourAndResource)
{
    std::vector<float> wavelengths(31);
    std::iota(wavelengths.begin(), wavelengths.end(), 0.0f);
    // Gives 400, 410 and so on up to 700, since the last index is 30.
    for (float& w : wavelengths)
        w = 400.0f + 10.0f * w;
    std::vector<float> values(31);
    // Values rise from 0 to 0.30 and all differ, so a swapped or dropped channel would break the
    // equality below.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.01f * static_cast<float>(i);
    const vk::Spectrum spectrum(wavelengths, values);

    const UniformColor color(spectrum);
    EXPECT_TRUE(color.isSpectral());
    EXPECT_EQ(color.getColorSpec()->getName(), "spectral");
    EXPECT_EQ(color.toSpectrum(), spectrum);
    EXPECT_EQ(color.getWavelengths(), wavelengths);

    const auto resource = color.toResource();
    EXPECT_FALSE(resource->isSpatial());
    EXPECT_TRUE(resource->getType() == ResourceType::Color);
    ASSERT_EQ(resource->getLayers().size(), 1u);
    const auto shape = resource->getShape(0);
    EXPECT_EQ(shape.width(), 1u);
    EXPECT_EQ(shape.height(), 1u);
    EXPECT_EQ(shape.channels, 31u);
    // Compares the pointers: the resource shares the colour's spec object and does not get an
    // equal copy.
    EXPECT_EQ(resource->getColorSpec(), color.getColorSpec());
    EXPECT_EQ(UniformColor(*resource).toSpectrum(), spectrum);
}

TEST(DefaultResource, FollowsTheSemanticsTypeAndSpec)
{
    const auto normal = makeDefaultResourceItem(semanticIndex(ResourceSemantic::Normal), 0, 3, std::nullopt);
    EXPECT_EQ(normal->getColorSpec(), nullptr) << "normals are not colour data";
    EXPECT_TRUE(normal->getType() == ResourceType::Normal);
    float n[3] = {};
    ASSERT_TRUE(normal->getValuesAt(n, 3, 0, 0, TextureOrigin(TextureOrigin::TOP_LEFT), 0, false, true));
    // The default normal is the unit vector along z, not zero.
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 1}));

    const int diffuse = semanticIndex(ResourceSemantic::DiffuseColor);
    const auto color = makeDefaultResourceItem(diffuse, 0, 3, std::nullopt);
    // Pointer equality again, so this also relies on colorSpecSRGB_E returning the same object on
    // each call.
    EXPECT_EQ(color->getColorSpec(), colorSpecSRGB_E());
    const auto spectral = makeSpectralColorSpec(std::vector<float>{400, 500, 600, 700}, "s");
    EXPECT_EQ(makeDefaultResourceItem(diffuse, 0, 4, spectral)->getColorSpec(), spectral);
    EXPECT_EQ(makeDefaultResourceItem(diffuse, 0, 1, boost::shared_ptr<const ColorSpec>())->getColorSpec(), nullptr);

    // Five channels fail for a different reason each time: nullopt leads to the three-channel sRGB
    // spec, the null spec allows one channel only, and the spectral spec has four.
    for (const auto& spec : std::vector<std::optional<UniformColor::ColorSpecPtr>>{
             std::nullopt, UniformColor::ColorSpecPtr(), spectral}) {
        EXPECT_EQ(errorOf([&] { makeDefaultResourceItem(diffuse, 0, 5, spec); }),
                  "Mismatching number of color channels!");
    }
}

} // namespace
} // namespace ymf::resource
