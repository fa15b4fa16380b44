/*
 * Checks the preview from the material's spectra through the channel choice, backing and chip
 * geometry to the finished image. Small helpers build materials with flat spectra and settings
 * with few samples, so that expected values can be worked out by hand and renders stay short. The
 * image tests compare against bareBacking, which renders the same scene with the chip taken out.
 * The renderer keeps only a pointer to its material, so each test that goes on using a renderer
 * declares the material before it.
 */
#include "translucency/PreviewRenderer.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "translucency/Backings.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/MultiThicknessChip.h"
#include "translucency/SampleGenerator.h"
#include "translucency/SceneObject.h"
#include "translucency/TranslucencySimulator.h"
#include "utils/Progress.h"
#include "utils/ProgressListener.h"
#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/PreviewImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace translucency_preview_renderer_test {

using namespace KELMIRO::translucency;
using KELMIRO::utils::Texture;

ymf::resource::UniformColor spectral(std::vector<float> wavelengths, float value)
{
    // The size is read before the vector is moved from; inside the call below, the order in which
    // the arguments are evaluated would not be guaranteed.
    const std::size_t n = wavelengths.size();
    return ymf::resource::UniformColor(vk::Spectrum(std::move(wavelengths), std::vector<float>(n, value)));
}

// Both ends count: grid(400, 10, 31) runs from 400 to 700. Each value is computed from its index,
// and with whole-number steps the floats are exact, so grids of step 5 and step 10 have
// wavelengths that compare equal.
std::vector<float> grid(float first, float step, int count)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        values.push_back(first + step * static_cast<float>(i));
    return values;
}

// Both coefficients get the same two wavelengths, so they have a common grid and the preview is
// rendered with two spectral channels.
YmfTranslucentMaterial slab(float sigmaA, float sigmaS, double ior)
{
    YmfTranslucentMaterial material;
    material.ior = ior;
    material.sigmaA = spectral({400.0f, 700.0f}, sigmaA);
    material.sigmaS = spectral({400.0f, 700.0f}, sigmaS);
    return material;
}

// Reports cancellation from the first query on, so a render given this listener has to end without
// an image.
class CancellingListener : public KELMIRO::utils::ProgressListener
{
public:
    void setProgress(double) override { }
    bool isCanceled() const override { return true; }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }
};

TEST(PreviewRenderer, StartsWithThePreviewDefaults)
{
    const YmfTranslucentMaterial material;
    const PreviewRenderer renderer(&material);
    EXPECT_EQ(renderer.getGeometryType(), 0);
    EXPECT_EQ(renderer.getThickness(), 6.0);
    EXPECT_EQ(renderer.getBackingType(), 1);
    EXPECT_EQ(renderer.getFirstReflectance(), 0.8);
    EXPECT_EQ(renderer.getSecondReflectance(), 0.04);
    EXPECT_EQ(renderer.getBackingRotation(), 0.0);
    const RenderSettings& settings = renderer.getSimulationSettings();
    EXPECT_EQ(settings.numSamples, 0);
    EXPECT_EQ(settings.numSamplesMax, 100000);
    EXPECT_EQ(settings.minRRDepth, 20);
    EXPECT_EQ(settings.minPathProb, 1e-7);
}

TEST(PreviewRenderer, ChipFillsTheImageAcrossItsExtent)
{
    const YmfTranslucentMaterial material = slab(0.1f, 0.1f, 1.5);
    PreviewRenderer renderer(&material);
    const SpectralConfig config = renderer.spectralConfig();
    // Declared before the container because the scene's chip object points to this material.
    HomogeneousTranslucentMaterial chipMaterial(material, config);

    const double w = 50.0;
    // Height 0 leaves the image height to the chip's extent, which is two thirds of the width at
    // angle 0.
    const auto container = renderer.createScene(config, 128, 0, w, 0.0, &chipMaterial);
    EXPECT_EQ(container->camera->resolution[0], 128u);
    EXPECT_EQ(container->camera->resolution[1], 85u); // 128 · 2/3, truncated
    EXPECT_NEAR(container->heightMm, 2.0 / 3.0 * w, 1e-12);
    EXPECT_EQ(container->widthMm, w);
    // The default camera sees exactly w at the backing.
    EXPECT_NEAR(container->camera->fovX, 2.0 * std::atan(1.0 / 8.0), 1e-15);
    // Half the field of view has the tangent 1/8, so a plane at distance d is seen d/4 wide. For
    // 50 mm the camera therefore stands 200 mm up.
    EXPECT_NEAR(container->camera->position.z() * container->camera->imagePlaneWidth, w, 1e-12);
    const auto& pieces = container->chip->getPieces();
    ASSERT_EQ(pieces.size(), 3u);
    // The first step is the thickest and has the full default thickness of 6; the last of the
    // three has a third of it, 2.
    EXPECT_NEAR(pieces[0].thickness, 6.0, 1e-12);
    EXPECT_NEAR(pieces[2].thickness, 2.0, 1e-12);
    // The steps together are shorter than the image by the factor 1.15, about 43.5 of 50 mm, which
    // leaves a border of bare backing. The chip's width shrinks by the same factor.
    EXPECT_NEAR(3.0 * pieces[0].length, w / 1.15, 1e-12);
    EXPECT_NEAR(container->chip->getWidth(), 2.0 / 3.0 * w / 1.15, 1e-12);
    ASSERT_EQ(container->scene->objects.size(), 2u);
    // The backing comes first and the chip second; the scene holds plain pointers to objects that
    // the container owns.
    EXPECT_EQ(container->scene->objects[0], container->backingObject.get());
    EXPECT_EQ(container->scene->objects[1]->material, &chipMaterial);
    EXPECT_EQ(container->scene->light, container->light.get());

    // A given height is kept whatever the chip's extent.
    for (const std::uint64_t height : {1u, 7u, 200u})
        EXPECT_EQ(renderer.createScene(config, 49, height, w, 30.0, &chipMaterial)->camera->resolution[1], height);
}

TEST(PreviewRenderer, GeometryTypesTable)
{
    const YmfTranslucentMaterial material;
    PreviewRenderer renderer(&material);
    const double a = 12.0;
    const double t = std::numbers::pi / 4.0;
    struct Case
    {
        int type;
        double angle;
        double length;
        double width;
        double extent;
        std::size_t pieces;
    };
    // A chip of length L and width 2/3 L turned by t spans L·cos t + 2/3·L·sin t across the image.
    // Setting this equal to a gives L; for a = 12 and 45 degrees it is about 10.18.
    const double stepped = a / (std::cos(t) + 2.0 / 3.0 * std::sin(t));
    // The slab is square, so at 45 degrees its side is a/√2, about 8.49. The case with -t expects
    // the same numbers: the direction of the turn must not change the size.
    const Case cases[] = {
        {0, 0.0, a, 2.0 / 3.0 * a, 2.0 / 3.0 * a, 3},         {1, 0.0, a, 2.0 / 3.0 * a, 2.0 / 3.0 * a, 2},
        {0, t, stepped, 2.0 / 3.0 * stepped, a, 3}, // rotated, the chip still spans a
        {2, t, a / std::sqrt(2.0), a / std::sqrt(2.0), a, 1}, {2, -t, a / std::sqrt(2.0), a / std::sqrt(2.0), a, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        renderer.setGeometry(c.type, 3.0, 1.5);
        // The angle is in radians here, whereas createScene takes degrees.
        const auto [chip, extent] = renderer.createGeometry(a, c.angle);
        ASSERT_EQ(chip->getPieces().size(), c.pieces);
        // The steps divide the length between them, so only their sum can be compared across types
        // with one, two or three pieces.
        double length = 0.0;
        for (const ChipPiece& piece : chip->getPieces())
            length += piece.length;
        EXPECT_NEAR(length, c.length, 1e-12);
        EXPECT_NEAR(chip->getWidth(), c.width, 1e-12);
        EXPECT_NEAR(extent, c.extent, 1e-12);
        // The last piece is the thinnest: of a thickness of 3 it has 1 with three steps, 1.5 with
        // two, and all 3 for the slab.
        EXPECT_NEAR(chip->getPieces().back().thickness, 3.0 / static_cast<double>(c.pieces), 1e-12);
        EXPECT_NEAR(chip->getReferencePoint()[2], 1.5, 1e-12);
    }
    // The setter has to accept the unknown type, since it stands outside the EXPECT_THROW; the
    // error is expected only when the geometry is built.
    renderer.setGeometry(3, 6.0, 0.0);
    EXPECT_THROW(
        try { renderer.createGeometry(a, 0.0); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported geometry type");
            // Rethrown after the message check, because EXPECT_THROW must still see the exception
            // leave the statement.
            throw;
        },
        std::runtime_error);
}

TEST(PreviewRenderer, BackingTypes)
{
    const YmfTranslucentMaterial material;
    PreviewRenderer renderer(&material);
    const SpectralConfig config{false, 4, 400.0f, 700.0f};
    // Nothing has been set yet, so this is the default type 1, the backing of two halves.
    EXPECT_NE(dynamic_cast<PlanarDiffuseTwoColorBack*>(renderer.createPreviewBacking(config).get()), nullptr);

    renderer.setBacking(0, 10.0, 0.5, 0.1, 90.0);
    const auto checker = renderer.createPreviewBacking(config);
    ASSERT_NE(dynamic_cast<CheckerboardBacking*>(checker.get()), nullptr);
    // A turn by 90 degrees has -sin 90° = -1 above the diagonal and +1 below it, which fixes both
    // the unit and the direction of the rotation.
    const Mat3& rotation = checker->getUVTransform();
    EXPECT_NEAR(rotation(0, 1), -1.0, 1e-12);
    EXPECT_NEAR(rotation(1, 0), 1.0, 1e-12);
    SurfaceHit hit;
    // With squares of side 10 the point (5, 5) lies well away from an edge and must get the first
    // reflectance, 0.5.
    hit.u = 5.0;
    hit.v = 5.0;
    // The reflectance is spread over as many channels as the configuration has; index 3 is the
    // last of the four.
    EXPECT_EQ(checker->albedoAt(hit).numChannels, 4);
    EXPECT_FLOAT_EQ(checker->albedoAt(hit)[3], 0.5f);

    renderer.setBacking(2, 10.0, 0.5, 0.1, 0.0);
    EXPECT_THROW(
        try { renderer.createPreviewBacking(config); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported backing type");
            throw;
        },
        std::runtime_error);
}

TEST(PreviewRenderer, ChannelsFollowTheCoefficientsSpectra)
{
    struct Case
    {
        const char* why;
        std::vector<float> sigmaA;
        std::vector<float> sigmaS;
        SpectralConfig expected;
    };
    // A step of 5 from 400 to 700 contains every wavelength of the step of 10, so 31 remain. The
    // ranges 400 to 440 and 600 to 640 share none, and 71 common wavelengths are too many; both
    // fall back to XYZ.
    const Case cases[] = {
        {"same grid", grid(400.0f, 10.0f, 31), grid(400.0f, 10.0f, 31), {false, 31, 400.0f, 700.0f}},
        {"finer grid contains the coarser",
         grid(400.0f, 5.0f, 61),
         grid(400.0f, 10.0f, 31),
         {false, 31, 400.0f, 700.0f}},
        {"no common wavelength", grid(400.0f, 10.0f, 5), grid(600.0f, 10.0f, 5), {true, 3, 0.0f, 0.0f}},
        {"more than a render spectrum holds", grid(380.0f, 5.0f, 71), grid(380.0f, 5.0f, 71), {true, 3, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        YmfTranslucentMaterial material;
        material.sigmaA = spectral(c.sigmaA, 0.1f);
        material.sigmaS = spectral(c.sigmaS, 0.1f);
        EXPECT_EQ(PreviewRenderer(&material).spectralConfig(), c.expected);
    }

    YmfTranslucentMaterial tinted;
    tinted.sigmaA = spectral(grid(400.0f, 10.0f, 31), 0.1f);
    tinted.sigmaS = spectral(grid(400.0f, 10.0f, 31), 0.1f);
    // The transmission colour narrows the choice further: the coefficients cover 400 to 700, but
    // only the 11 wavelengths from 500 to 600 are in all three.
    tinted.transmissionColor = spectral(grid(500.0f, 10.0f, 11), 0.5f).toResource();
    EXPECT_EQ(PreviewRenderer(&tinted).spectralConfig(), (SpectralConfig{false, 11, 500.0f, 600.0f}));

    YmfTranslucentMaterial tristimulus;
    tristimulus.sigmaA = ymf::resource::UniformColor(0.1f, 0.1f, 0.1f, ymf::resource::colorSpecXYZ_E());
    tristimulus.sigmaS = ymf::resource::UniformColor(0.1f, 0.1f, 0.1f, ymf::resource::colorSpecXYZ_E());
    const SpectralConfig xyz = PreviewRenderer(&tristimulus).spectralConfig();
    EXPECT_EQ(xyz, (SpectralConfig{true, 3, 0.0f, 0.0f}));
    EXPECT_EQ(xyz.colorSpec()->getName(), "XYZ,E");
}

// The sample count and its maximum are the same number, so the count is fixed and two renders can
// be compared pixel by pixel.
RenderSettings fixedSamples(int samples)
{
    return RenderSettings{2, samples, samples, 100, 10, 0.0, 0.0, 0.01};
}

// The backing alone, rendered through the same scene as the preview.
Texture<float> bareBacking(const PreviewRenderer& renderer, std::uint64_t width, double widthMm)
{
    const SpectralConfig config = renderer.spectralConfig();
    // createScene needs a chip material even though the chip is removed again below.
    HomogeneousTranslucentMaterial unused(config.numChannels);
    const auto container = renderer.createScene(config, width, 0, widthMm, 0.0, &unused);
    // Clearing takes out backing and chip together, so the backing is added again; camera and
    // light stay as the preview has them.
    container->scene->clearObjects();
    container->scene->addObject(container->backingObject.get());
    TranslucencySimulator simulator(config);
    HaltonSampleGenerator generator(true);
    // The simulator gets plain pointers to the scene and the generator, so both must live until
    // renderImage returns.
    simulator.setScene(container->scene.get());
    simulator.setSampleGenerator(&generator);
    simulator.setRenderSettings(renderer.getSimulationSettings());
    Texture<float> image;
    simulator.renderImage(image, KELMIRO::utils::Progress());
    return image;
}

TEST(PreviewRenderer, InvisibleChipShowsTheBareBackingAndAnAbsorbingOneDarkensOnlyItself)
{
    // 40 columns: the chip covers the central 1/1.15, about 35 of them.
    const std::uint64_t width = 40;
    const double widthMm = 20.0;
    // Without absorption or scattering, and with a refractive index of 1, the chip neither dims,
    // bends nor reflects light.
    const YmfTranslucentMaterial invisible = slab(0.0f, 0.0f, 1.0);
    PreviewRenderer renderer(&invisible);
    renderer.setSimulationSettings(fixedSamples(8));
    // The renderer's own colour spec as target keeps the channels as rendered, so they can be
    // compared directly with the bare backing.
    const auto spec = renderer.spectralConfig().colorSpec();
    const Texture<float> bare = bareBacking(renderer, width, widthMm);
    ASSERT_EQ(bare.height(), 26u); // an even count: no row straddles the backing's two halves

    const auto seeThrough = renderer.renderPreview(spec, width, 0, widthMm, 0.0);
    ASSERT_TRUE(seeThrough);
    const Texture<float>& image = *seeThrough;
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), bare.height());
    ASSERT_EQ(image.channels(), 2u);
    // A path that crosses the invisible chip draws more random numbers than
    // the same path over the bare backing, so it continues with other
    // samples: a pixel at the chip's rim can differ by one sample's share.
    // Everywhere else the two renders agree closely.
    std::size_t offPixels = 0;
    double imageSum = 0.0;
    double bareSum = 0.0;
    for (std::uint64_t y = 0; y < image.height(); ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (std::uint64_t c = 0; c < 2; ++c) {
                if (std::abs(image(x, y, 0, c) - bare(x, y, 0, c)) > 0.01 * bare(x, y, 0, c))
                    ++offPixels;
                imageSum += image(x, y, 0, c);
                bareSum += bare(x, y, 0, c);
            }
    // Deviations are counted per channel: 40 · 26 · 2 = 2080 values allow at most 20, about one
    // percent.
    EXPECT_LE(offPixels, width * image.height() * 2 / 100);
    EXPECT_NEAR(imageSum / bareSum, 1.0, 0.002);
    // Both halves of the backing are in the picture.
    EXPECT_GT(bare(0, 0, 0, 0), 5.0f * bare(0, 25, 0, 0));

    // The index stays 1 and nothing scatters, so this chip can only take light away.
    const YmfTranslucentMaterial absorbing = slab(2.0f, 0.0f, 1.0);
    PreviewRenderer dark(&absorbing);
    dark.setSimulationSettings(fixedSamples(8));
    const auto darkened = dark.renderPreview(spec, width, 0, widthMm, 0.0);
    ASSERT_TRUE(darkened);
    const Texture<float>& darkImage = *darkened;
    // The picture is 1.15 times the chip both ways: about 2.6 columns and
    // 1.7 rows of bare backing around it. The light comes from +x and +y, so
    // the chip's shadow falls to the other sides, and light entering through
    // the lit side faces brightens a rim inside the chip.
    for (std::uint64_t y = 0; y < darkImage.height(); ++y) {
        // The last two columns lie in the border on the side the light comes from, where no shadow
        // falls, so they must match the bare backing.
        for (const std::uint64_t x : {width - 2, width - 1})
            EXPECT_NEAR(darkImage(x, y, 0, 0), bare(x, y, 0, 0), 0.01 * bare(x, y, 0, 0)) << x << ", " << y;
        // Rows 3 to 22 and columns 4 to 33 stay clear of the chip's edges; the wider gap on the
        // right leaves out the rim brightened through the lit side.
        if (y < 3 || y > 22)
            continue;
        for (std::uint64_t x = 4; x < 34; ++x)
            EXPECT_LT(darkImage(x, y, 0, 0), 0.05f * bare(x, y, 0, 0)) << x << ", " << y;
    }
    EXPECT_FLOAT_EQ(darkened->getPhysicalSize()[0], 20.0f);
    // The physical height comes from the exact extent, 13.33 mm, and not from the truncated 26
    // rows, which at 0.5 mm each would give 13.
    EXPECT_NEAR(darkened->getPhysicalSize()[1], 20.0 * 2.0 / 3.0, 1e-5);
}

TEST(PreviewRenderer, ConvertsIntoTheTargetSpecOrRefuses)
{
    YmfTranslucentMaterial material;
    material.ior = 1.5;
    material.sigmaA = spectral(grid(380.0f, 5.0f, 71), 0.5f); // too many channels: rendered as XYZ
    material.sigmaS = spectral(grid(380.0f, 5.0f, 71), 0.5f);
    PreviewRenderer renderer(&material);
    renderer.setSimulationSettings(fixedSamples(2));
    // Both sizes are given, so the image has to be exactly 6 by 4 whatever the chip's extent.
    const auto image = renderer.renderPreview(ymf::resource::colorSpecSRGB_E(), 6, 4, 10.0, 0.0);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image).width(), 6u);
    EXPECT_EQ((*image).height(), 4u);
    EXPECT_EQ((*image).channels(), 3u);
    EXPECT_EQ(image->getColorSpec()->getName(), "sRGB,E");
    EXPECT_GT((*image)(0, 0, 0, 1), 0.0f);

    EXPECT_THROW(
        try { renderer.renderPreview(nullptr, 6, 4, 10.0, 0.0); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot convert from material color spec to target color spec");
            throw;
        },
        std::runtime_error);

    CancellingListener cancelling;
    // Cancelling is not an error: the result is an empty pointer and nothing is thrown.
    EXPECT_FALSE(renderer.renderPreview(ymf::resource::colorSpecSRGB_E(), 6, 4, 10.0, 0.0, &cancelling));
}

} // namespace translucency_preview_renderer_test
