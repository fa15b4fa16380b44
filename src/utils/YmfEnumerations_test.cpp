#include "utils/YmfEnumerations.h"

#include "utils/ThumbnailTechnique.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

template <class Enum>
std::vector<std::wstring> namesOf(int count)
{
    std::vector<std::wstring> names;
    for (int i = 0; i < count; ++i)
        names.push_back(Enum(static_cast<typename Enum::value_type>(i)).wstring());
    return names;
}

using Names = std::vector<std::wstring>;

// These names are written into appearance files; a change breaks stored files.
TEST(YmfEnumerations, StoredNamesInIndexOrder)
{
    EXPECT_EQ(namesOf<ymf::RepresentationType>(9),
              (Names{L"SVBRDF", L"EnergyPreservingSVBRDF", L"SVBSDF", L"CarPaint", L"VudUrira2", L"FactorizedBTF",
                     L"Layered", L"Volumetric", L"TransmissiveLayered"}));
    EXPECT_EQ(namesOf<ymf::TextureOrigin>(2), (Names{L"TOP_LEFT", L"BOTTOM_LEFT"}));
    EXPECT_EQ(namesOf<ymf::TransmissionModel>(3), (Names{L"RefractiveDirac", L"NonRefractiveDirac", L"GGX"}));
    EXPECT_EQ(namesOf<ymf::resource::ResourceType>(10),
              (Names{L"Color", L"Normal", L"Lobe", L"Height", L"Alpha", L"AnisoRotation", L"Fresnel", L"ColorAlpha",
                     L"IOR", L"SpecularAmount"}));
    EXPECT_EQ(namesOf<ymf::resource::ResourceCollectionKind>(4),
              (Names{L"Default", L"InProgress", L"Material", L"File"}));
    EXPECT_EQ(namesOf<Libraries::Materials::Thumbnails::ETechnique>(2), (Names{L"CPUDecoder", L"OpenGL"}));

    EXPECT_TRUE(ymf::RepresentationType(L"TransmissiveLayered") == ymf::RepresentationType::TransmissiveLayered);
    EXPECT_TRUE(ymf::RepresentationType(static_cast<ymf::RepresentationType::value_type>(9)).empty());
}

} // namespace
