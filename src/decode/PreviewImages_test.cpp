/*
 * Checks preview making from two sides: a constant decoder with known outputs pins down channel
 * counts and values, while small material files exercise the path from a stored representation to
 * an image. Log captures show which failures are reported, and an allocation cap shows that
 * exhausted memory is thrown. The registered chip renderer is shared by the whole process, so the
 * test that sets it also clears it, and the last test depends on finding none.
 */
#include "decode/PreviewImages.h"

#include "brdf/Svbrdf.h"
#include "brdf/YmfTranslucentMaterial.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "brdf/testing/SpectralVolume.h"
#include "carpaint/cpa2/CarPaintData.h"
#include "decode/CPUDecoder.h"
#include "decode/testing/DecoderTesting.h"
#include "legacy/testing/AllocationCap.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/PreviewImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace {

using KELMIRO::decode::PreviewImageSettings;
using ymf::node_testing::SmallMaterial;

// A constant decoder with switchable alpha and transmission.
class FlatDecoder : public KELMIRO::decode::CPUDecoder
{
public:
    // The bottom-left origin given here is the one the channel test expects to find again in the
    // image.
    FlatDecoder(bool alpha, bool transmission)
        : alpha(alpha)
        , transmission(transmission)
    {
        init(8, 8, 50.0f, 50.0f, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT);
    }
    // Ignores directions and position, so the expected pixel values are known beforehand. The
    // opacity pointer may be null and is then left alone.
    int evaluate(float* out, float* opacity, const float*, const float*, const float*, const void*) const override
    {
        std::fill(out, out + channelCount, 0.5f);
        if (opacity != nullptr)
            *opacity = 0.3f;
        return 0;
    }
    void evaluateTransmission(float* out, const float*, const float*, const void*) const override
    {
        std::fill(out, out + channelCount, 0.2f);
    }
    // The tests hand this decoder straight to renderWithDecoder, so it never has to be chosen for
    // a representation.
    bool supportsRepresentation(const ymf::YmfRepresentationNode*) const override { return false; }
    bool hasAlpha() const override { return alpha; }
    bool hasTransmission() const override { return transmission; }
    bool alpha;
    bool transmission;
};

TEST(PreviewImageSettings, DefaultsAndColorSpecChoice)
{
    PreviewImageSettings settings;
    EXPECT_EQ(settings.name, "default");
    EXPECT_EQ(settings.width, 256u);
    EXPECT_EQ(settings.height, 256u);
    EXPECT_EQ(settings.widthMM, 50.0f);
    EXPECT_EQ(settings.heightMM, 50.0f);
    EXPECT_EQ(settings.colorSpecFor(false)->getName(), "sRGB,E");
    const auto spectral = settings.colorSpecFor(true);
    ASSERT_EQ(spectral->channelCount(), 31u);
    EXPECT_EQ(spectral->getName(), "spectral");
    // The name alone would not prove the type, so the cast checks that a real spectral spec was
    // made.
    const auto* samples = dynamic_cast<const ymf::resource::SpectralColorSpec*>(spectral.get());
    ASSERT_NE(samples, nullptr);
    settings.colorSpec = ymf::resource::colorSpecSRGB_E();
    // Shared pointers compare by address, so this expects the very object that was set, and relies
    // on colorSpecSRGB_E handing out the same one on each call. Asking with true shows that the
    // set spec beats the spectral choice.
    EXPECT_EQ(settings.colorSpecFor(true), ymf::resource::colorSpecSRGB_E());

    const auto& creator = KELMIRO::decode::kelmiroPreviewCreator();
    EXPECT_TRUE(creator.creator == Libraries::Materials::Thumbnails::ECreator::Kelmiro);
    EXPECT_EQ(creator.version, (std::vector<std::int32_t>{1, 9, 3}));
    EXPECT_EQ(creator.versionSuffix, L" SP1");
}

TEST(PreviewImages, AlphaKeepsOpacityAndTransmissionGivesOpaqueComposite)
{
    // Unequal sides would reveal swapped width and height.
    PreviewImageSettings settings;
    settings.width = 16;
    settings.height = 12;
    struct Case
    {
        bool alpha, transmission;
        std::uint64_t channels;
    };
    // Only alpha without transmission yields a fourth channel. The third case has both and still
    // expects 3, because the composite over the checkerboard is opaque.
    for (const Case& c : {Case{false, false, 3}, Case{true, false, 4}, Case{true, true, 3}, Case{false, true, 3}}) {
        FlatDecoder decoder(c.alpha, c.transmission);
        const auto image = KELMIRO::decode::renderWithDecoder(settings, decoder, nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), 16u);
        EXPECT_EQ(image->height(), 12u);
        EXPECT_EQ(image->channels(), c.channels) << c.alpha << c.transmission;
        EXPECT_TRUE(image->getTextureOrigin() == ymf::TextureOrigin::BOTTOM_LEFT);
        EXPECT_EQ(image->getPhysicalSize()[0], 50.0f);
        // Index 3 is the first pixel's opacity, right after its three colour values. The
        // transmissive cases check no value, since theirs depends on the checkerboard behind the
        // patch.
        if (c.channels == 4) {
            EXPECT_EQ(image->data()[3], 0.3f);
        } else if (!c.alpha && !c.transmission) {
            EXPECT_EQ(image->data()[0], 0.5f);
        }
    }
}

TEST(PreviewImages, MissingRepresentationsAreWarnedAndEmptyMaterialsPass)
{
    SmallMaterial file;
    KELMIRO::brdf::testing::LibraryLogCapture log;
    // This counts on a new SmallMaterial having no representations: the loop does not run and the
    // result stays true.
    EXPECT_TRUE(KELMIRO::decode::computePreviewImages({}, &file.materialNode(),
                                                      KELMIRO::decode::kelmiroPreviewCreator(), nullptr));
    // Index 5 lies past the end, so the lookup gives a null node, and the warning must name the
    // index that was asked for.
    EXPECT_FALSE(KELMIRO::decode::computePreviewImage({}, &file.materialNode(), 5,
                                                      KELMIRO::decode::kelmiroPreviewCreator(), nullptr));
    EXPECT_NE(log.text().find("No representation #5 in material node."), std::string::npos) << log.text();
}

// Loading the stored maps runs out of memory: the previews fail with it
// instead of logging a broken representation.
TEST(PreviewImages, MemoryThatRunsOutWhileLoadingIsThrownNotLogged)
{
    SmallMaterial file;
    KELMIRO::brdf::svbrdf svbrdf;
    KELMIRO::decode::decoder_testing::fillGGX(svbrdf);
    // 3 MiB as floats.
    svbrdf.setParameterTexture(ymf::semanticIndex(ymf::ResourceSemantic::DiffuseColor),
                               KELMIRO::decode::decoder_testing::rampImage(512, 512, 3, 0.5f, 0.0f),
                               ymf::TextureOrigin::TOP_LEFT, false);
    // The maps are stored before the cap exists, so that only the loading runs under it.
    KELMIRO::decode::decoder_testing::storeSvbrdf(file.materialNode(), svbrdf);

    // The limit is 1048576 bytes, while the map needs 512 * 512 * 3 * 4 = 3145728. The cap needs a
    // name to last until the end of the test; an unnamed temporary would be gone before the next
    // line.
    const KELMIRO::legacy::testing::AllocationCap cap(std::size_t{1} << 20);
    EXPECT_THROW(KELMIRO::decode::computePreviewImages({}, &file.materialNode(),
                                                       KELMIRO::decode::kelmiroPreviewCreator(), nullptr),
                 std::bad_alloc);
}

// Follows a car paint from its file through createCPUDecoder and back to the file, with default
// settings throughout.
TEST(PreviewImages, VudUrira2PreviewIsRenderedThroughTheRegistryAndStored)
{
    SmallMaterial file;
    KELMIRO::cpa2::CarPaintData paint;
    paint.diffuse = 0.3f;
    paint.numLobes = 1;
    paint.lobes[0] = {0.5f, 0.2f, 0.04f};
    // A constant table keeps the input simple; the test needs a picture that is not black, not a
    // particular colour.
    paint.colorTable.resize(2, 2, 1, 3);
    for (std::uint64_t i = 0; i < paint.colorTable.elementCount(); ++i)
        paint.colorTable.data()[i] = 0.8f;
    paint.colorTable.colorSpec = ymf::resource::colorSpecSRGB_E();
    ASSERT_NE(paint.writeToYmf(&file.materialNode(), "", nullptr), nullptr);

    ASSERT_TRUE(KELMIRO::decode::computePreviewImages({}, &file.materialNode(),
                                                      KELMIRO::decode::kelmiroPreviewCreator(), nullptr));
    // Reopening makes the checks read what reached the file. The representation is fetched after
    // it and not kept from before.
    file.reopen(true);
    ymf::YmfRepresentationNode* node = file.materialNode().getRepresentation(0);
    auto* previews = ymf::findPreviewImageCollection(node);
    ASSERT_NE(previews, nullptr);
    // "default" is the name PreviewImageSettings starts with, and the 256 x 256 size below also
    // comes from there.
    auto* stored = dynamic_cast<ymf::YmfResourceNode*>(previews->getChild("default"));
    vk::Image<float> image;
    ASSERT_TRUE(stored != nullptr && stored->readImage(image, 0, false));
    EXPECT_EQ(image.width(), 256u);
    EXPECT_EQ(image.height(), 256u);
    EXPECT_EQ(image.channels(), 3u);
    float brightest = 0.0f;
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        brightest = std::max(brightest, image.data()[i]);
    // The exact brightness depends on the decoder and the light, so the test asks only for some
    // light in the picture.
    EXPECT_GT(brightest, 0.0f);

    // The parameter record sits in a collection of its own under the same name as the image, so it
    // is looked up separately.
    auto* record = findPreviewImageParametersCollection(node)->getChild("default");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->readWideStringOr("Illumination", L""), L"PointLight");
    EXPECT_EQ(record->readWideStringOr("Technique", L""), L"CPUDecoder");
    EXPECT_EQ(record->readWideStringOr("Creator", L""), L"Kelmiro");
    EXPECT_EQ(record->readWideStringOr("CreatorVersionSuffix", L""), L" SP1");
    std::int32_t version[3] = {};
    ASSERT_TRUE(record->readIntData("CreatorVersion", version, 3));
    EXPECT_EQ((std::vector<std::int32_t>(version, version + 3)), (std::vector<std::int32_t>{1, 9, 3}));
}

TEST(PreviewImages, VolumetricPreviewIsRenderedAtHalfSizeThroughTheRegisteredRendererAndResampled)
{
    SmallMaterial file;
    ASSERT_TRUE(KELMIRO::brdf::testing::writeSpectralVolume(file.materialNode()));
    // Odd sides show both that halving rounds down and that the result still returns to the full
    // size, which doubling 4 x 3 to 8 x 6 would miss.
    PreviewImageSettings settings;
    settings.width = 9; // rendered at 4 x 3
    settings.height = 7;

    // Records what the renderer was called with. The zero defaults differ from the expected
    // values, so a renderer that is never called fails the checks.
    struct Request
    {
        double sigmaA = 0.0;
        std::string spec;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        double widthMM = 0.0;
    } request;
    // The lambda holds request by reference while the registration is process-wide, so it must be
    // cleared before this test returns.
    KELMIRO::decode::setTranslucentChipRenderer(
        [&request](const KELMIRO::translucency::YmfTranslucentMaterial& material,
                   const PreviewImageSettings::ColorSpecPtr& spec, std::uint64_t width, std::uint64_t height,
                   double widthMM, KELMIRO::utils::ProgressListener*) -> KELMIRO::decode::PreviewImagePtr {
            request = {material.sigmaA[0], spec->getName(), width, height, widthMM};
            vk::Image<float> chip(width, height, 1, spec->channelCount());
            // A constant chip should keep its value through resampling, which lets the check below
            // expect 0.25 without knowing the filter.
            std::fill(chip.data(), chip.data() + chip.elementCount(), 0.25f);
            return ymf::resource::makeTexture(std::move(chip), {static_cast<float>(widthMM), 50.0f},
                                              ymf::TextureOrigin::TOP_LEFT, spec);
        });
    KELMIRO::brdf::testing::LibraryLogCapture log;
    const auto image = KELMIRO::decode::renderPreviewImage(settings, file.materialNode().getRepresentation(0), nullptr);
    // Cleared before the first ASSERT that follows, because a failing ASSERT leaves the test at
    // once and the registered lambda would then refer to a dead request.
    KELMIRO::decode::setTranslucentChipRenderer({});

    ASSERT_TRUE(image) << log.text();
    EXPECT_NEAR(request.sigmaA, 0.05, 1e-6) << "the material is read from the representation";
    // No spec was set, so this one was chosen because the stored volume holds spectral data.
    EXPECT_EQ(request.spec, "spectral");
    EXPECT_EQ(request.width, 4u);
    EXPECT_EQ(request.height, 3u);
    // The physical width arrives whole although the pixel count was halved.
    EXPECT_EQ(request.widthMM, 50.0);
    EXPECT_EQ(image->width(), 9u);
    EXPECT_EQ(image->height(), 7u);
    // Pixel (4, 3) is the centre of 9 x 7, and channel 10 exists only if the spectral channels
    // survived instead of being reduced to RGB.
    EXPECT_FLOAT_EQ((*image)(4, 3, 0, 10), 0.25f);
    EXPECT_NE(log.text().find("Compute spectralpreview image of size 9x7 pixels at 50x50mm at half resolution for "
                              "Volumetric representation"),
              std::string::npos)
        << log.text();
}

// Needs an empty registration, which holds after the previous test because that one clears its
// renderer. The material is the same volume, so the missing renderer is what makes the result
// empty.
TEST(PreviewImages, VolumetricPreviewWithoutARegisteredRendererIsWarnedAndEmpty)
{
    SmallMaterial file;
    ASSERT_TRUE(KELMIRO::brdf::testing::writeSpectralVolume(file.materialNode()));
    KELMIRO::brdf::testing::LibraryLogCapture log;
    EXPECT_FALSE(KELMIRO::decode::renderPreviewImage({}, file.materialNode().getRepresentation(0), nullptr));
    EXPECT_NE(log.text().find("no renderer for translucent preview images is registered"), std::string::npos)
        << log.text();
}

} // namespace
