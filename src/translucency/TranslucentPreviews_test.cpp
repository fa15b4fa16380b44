#include "translucency/TranslucentPreviews.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "decode/PreviewImages.h"
#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/PreviewImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace KELMIRO::translucency {
namespace {

TEST(TranslucentPreviews, AVolumetricMaterialIsPathTracedAtHalfSizeAndStored)
{
    registerTranslucentPreviews();
    ymf::node_testing::SmallMaterial file;
    std::vector<float> wavelengths;
    for (int i = 0; i < 31; ++i)
        wavelengths.push_back(400.0f + 10.0f * static_cast<float>(i));
    YmfTranslucentMaterial volume;
    volume.ior = 1.5;
    volume.sigmaA = ymf::resource::UniformColor(vk::Spectrum(wavelengths, std::vector<float>(31, 0.05f)));
    volume.sigmaS = ymf::resource::UniformColor(vk::Spectrum(wavelengths, std::vector<float>(31, 0.2f)));
    std::int32_t index = -1;
    ASSERT_TRUE(volume.writeToMaterialNode(&file.materialNode(), index, 1));

    decode::PreviewImageSettings settings;
    settings.width = 9; // simulated at 4 x 3
    settings.height = 7;
    brdf::testing::LibraryLogCapture log;
    const auto image = decode::renderPreviewImage(settings, file.materialNode().getRepresentation(0), nullptr);
    ASSERT_TRUE(image) << log.text();
    EXPECT_EQ(image->width(), 9u);
    EXPECT_EQ(image->height(), 7u);
    EXPECT_EQ(image->channels(), 31u);
    EXPECT_EQ(image->getColorSpec()->getName(), "spectral");
    EXPECT_GT((*image)(4, 3, 0, 10), 0.0f) << "the scattering chip reflects light";
    EXPECT_NE(log.text().find("Compute spectralpreview image of size 9x7 pixels at 50x50mm at half resolution for "
                              "Volumetric representation"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(decode::storePreviewImage(settings, file.materialNode().getRepresentation(0),
                                          decode::kelmiroPreviewCreator(), nullptr));
}

} // namespace
} // namespace KELMIRO::translucency
