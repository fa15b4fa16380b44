/*
 * Checks the preview path of a volumetric material from end to end: the registered chip renderer
 * is reached through the decoders' generic preview call, and the result is judged by its size,
 * channels, one pixel and the log, then by whether storing succeeds.
 */
#include "translucency/TranslucentPreviews.h"

#include "brdf/testing/LibraryLogCapture.h"
#include "brdf/testing/SpectralVolume.h"
#include "decode/PreviewImages.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/PreviewImage.h"

#include <gtest/gtest.h>

namespace KELMIRO::translucency {
namespace {

TEST(TranslucentPreviews, AVolumetricMaterialIsPathTracedAtHalfSizeAndStored)
{
    // Must come before the render below, because the decoders reach the path tracer only through
    // the function installed here.
    registerTranslucentPreviews();
    ymf::node_testing::SmallMaterial file;
    ASSERT_TRUE(brdf::testing::writeSpectralVolume(file.materialNode()));

    decode::PreviewImageSettings settings;
    // Odd sizes make the halving round down: doubling 4 x 3 gives only 8 x 6, so the 9 x 7 checks
    // below also cover the return to the exact requested size.
    settings.width = 9; // simulated at 4 x 3
    settings.height = 7;
    brdf::testing::LibraryLogCapture log;
    const auto image = decode::renderPreviewImage(settings, file.materialNode().getRepresentation(0), nullptr);
    // Fatal on failure, since the checks below dereference the image.
    ASSERT_TRUE(image) << log.text();
    EXPECT_EQ(image->width(), 9u);
    EXPECT_EQ(image->height(), 7u);
    EXPECT_EQ(image->channels(), 31u);
    EXPECT_EQ(image->getColorSpec()->getName(), "spectral");
    // Indices 4 and 3 are the middle of 0..8 and 0..6.
    EXPECT_GT((*image)(4, 3, 0, 10), 0.0f) << "the scattering chip reflects light";
    EXPECT_NE(log.text().find("Compute spectralpreview image of size 9x7 pixels at 50x50mm at half resolution for "
                              "Volumetric representation"),
              std::string::npos)
        << log.text();
    // Takes the settings and representation, not the image rendered above; only the reported
    // success is checked.
    EXPECT_TRUE(decode::storePreviewImage(settings, file.materialNode().getRepresentation(0),
                                          decode::kelmiroPreviewCreator(), nullptr));
}

} // namespace
} // namespace KELMIRO::translucency
