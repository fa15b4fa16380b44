/*
 * Checks the semantic functions against expectations written out by hand rather than read from the
 * code's own table. One large row list covers the plain lookups, and smaller tests cover layout
 * names, display paths, default textures, canonical numbers, class restrictions and format
 * versions. Most tests loop over local rows and use SCOPED_TRACE, so that a failure names the row
 * or semantic it belongs to. Numbers outside 0..36 are included on purpose to pin down the none
 * answers.
 */
#include "ymf/nodes/ResourceSemantics.h"

#include "vk/image/Image.h"
#include "ymf/nodes/RepresentationKinds.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using namespace ymf;

// Expected answers for one semantic number. The number is stored in the row, unlike in the tested
// table, so the rows can also hold values that have no table entry.
struct SemanticRow
{
    int semantic;
    const char* display;
    const char* child;
    const wchar_t* suffix;
    const wchar_t* type; // empty: no resource type
    int channels;
    float defaultValue;
    // Repeats defaultValue where the role makes no difference, so the test needs no special case
    // for it.
    float alternativeDefault;
    std::vector<std::wstring> layout;
    // Expected result of representationKindOfSemantic; the rows without a table entry expect 23.
    int kind;
};

// These layouts must be defined before semanticRows, which copies them: within one source file
// such objects are initialised in the order of their definitions.
const std::vector<std::wstring> rgb = {L"V", L"U", L"R,G,B"};
const std::vector<std::wstring> xyz = {L"V", L"U", L"X,Y,Z"};
// Also expected for semantics without a resource type and for numbers outside the table.
const std::vector<std::wstring> params = {L"V", L"U", L"Params"};
const std::vector<std::wstring> ior = {L"V", L"U", L"IOR"};
const std::vector<std::wstring> height = {L"V", L"U", L"Height"};
const std::vector<std::wstring> alpha = {L"V", L"U", L"Alpha"};

// One row per semantic and the none entry; the alternative default differs
// only for Lobes, TransmissionColor and TransmissionLobes.
const std::vector<SemanticRow> semanticRows = {
    {0, "Color", "Color", L"_d", L"Color", 3, 0.0f, 0.0f, rgb, 3},
    {1, "Normal", "Normal", L"_n", L"Normal", 3, 0.0f, 0.0f, xyz, 3},
    {2, "Color", "Color", L"_s", L"Color", 3, 1.0f, 1.0f, rgb, 4},
    {3, "Specular Amount", "SpecularAmount", L"_sa", L"SpecularAmount", 1, 1.0f, 1.0f, params, 4},
    {4, "Normal", "Normal", L"_sn", L"Normal", 3, 0.0f, 0.0f, xyz, 4},
    {5, "Lobes", "Lobes", L"_r", L"Lobe", 0, 0.5f, 0.0f, params, 4},
    {6, "Fresnel", "Fresnel", L"_f", L"Fresnel", 0, 1.0f, 1.0f, params, 4},
    {7, "Anisotropic Rotation", "AnisoRotation", L"_ar", L"AnisoRotation", 1, 0.0f, 0.0f, {L"V", L"U", L"Angle"}, 4},
    {8, "Diffuse Roughness Threshold", "DiffuseRoughnessThreshold", L"_diffrough", L"", 1, 0.3f, 0.3f, params, 4},
    {9, "IOR", "IOR", L"_sior", L"IOR", 1, 1.0f, 1.0f, ior, 4},
    {10, "Color", "Color", L"_shc", L"Color", 3, 0.0f, 0.0f, rgb, 22},
    {11, "Lobes", "Lobes", L"_shr", L"Lobe", 1, 0.5f, 0.5f, params, 22},
    {12, "Normal", "Normal", L"_shn", L"Normal", 3, 0.0f, 0.0f, xyz, 22},
    {13, "Color", "Color", L"_t", L"Color", 3, 0.0f, 1.0f, rgb, 5},
    {14, "Normal", "Normal", L"_tn", L"Normal", 3, 0.0f, 0.0f, xyz, 5},
    {15, "Lobes", "Lobes", L"_tr", L"Lobe", 1, 0.5f, 0.0f, params, 5},
    {16, "Specular Color", "SpecularColor", L"_ts", L"Color", 3, 1.0f, 1.0f, rgb, 5},
    {17, "Specular Amount", "SpecularAmount", L"_tsa", L"SpecularAmount", 1, 1.0f, 1.0f, params, 5},
    {18, "Fresnel", "Fresnel", L"_tf", L"Fresnel", 0, 1.0f, 1.0f, params, 5},
    {19, "IOR", "IOR", L"_tior", L"IOR", 1, 1.0f, 1.0f, ior, 5},
    {20, "Internal Reflection Amount", "InternalReflectionAmount", L"_ir", L"", 1, 0.0f, 0.0f, params, 5},
    {21, "Color", "Data", L"_tabbrdf", L"Color", 3, 0.0f, 0.0f, {L"ThetaH", L"ThetaD", L"R,G,B"}, 6},
    {22, "Color", "Data", L"_flakes", L"Color", 3, 0.0f, 0.0f, rgb, 7},
    {23, "Normal", "Normal", L"_ccn", L"Normal", 3, 0.0f, 0.0f, xyz, 8},
    {24, "IOR", "IOR", L"_ccior", L"IOR", 1, 1.0f, 1.0f, ior, 8},
    {25, "Alpha", "Alpha", L"_a", L"Alpha", 1, 1.0f, 1.0f, alpha, 9},
    {26, "Height", "Height", L"_h", L"Height", 1, 0.0f, 0.0f, height, 10},
    {27, "SigmaA", "SigmaA", L"_sigmaa", L"Color", 3, 0.0f, 0.0f, rgb, 16},
    {28, "SigmaS", "SigmaS", L"_sigmas", L"Color", 3, 0.0f, 0.0f, rgb, 16},
    {29, "PhaseFuncG", "PhaseFuncG", L"_g", L"", 1, 0.0f, 0.0f, params, 16},
    {30, "IOR", "IOR", L"_vior", L"IOR", 1, 1.0f, 1.0f, ior, 16},
    {31, "SynthLUT", "SynthLUT", L"_synthlut", L"", 1, 0.0f, 0.0f, {L"V", L"U", L"Index"}, 17},
    {32, "Gaussian Lobes", "Lobes", L"_r", L"Lobe", 0, 0.5f, 0.5f, {L"Angles", L"V", L"U", L"Params"}, 4},
    {33, "Alpha", "Alpha", L"_a", L"Alpha", 1, 1.0f, 1.0f, alpha, 1},
    {34, "Height", "Height", L"_h", L"Height", 1, 1.0f, 1.0f, height, 1},
    {35, "Height", "Height", L"_h", L"Height", 1, 1.0f, 1.0f, height, 4},
    {36, "Height", "Height", L"_h", L"Height", 1, 0.0f, 0.0f, height, 3},
    {37, "", "", L"_unknown", L"", 0, 0.0f, 0.0f, params, 23},
    {-1, "", "", L"_unknown", L"", 0, 0.0f, 0.0f, params, 23},
    {100, "", "", L"_unknown", L"", 0, 0.0f, 0.0f, params, 23},
};

TEST(ResourceSemantics, EverySemanticAnswersAsItsTableRow)
{
    for (const SemanticRow& row : semanticRows) {
        SCOPED_TRACE(row.semantic);
        // The function returns a std::string, so this compares the characters and not the
        // addresses of the literals.
        EXPECT_EQ(semanticDisplayName(row.semantic), row.display);
        EXPECT_EQ(semanticResourceName(row.semantic), row.child);
        EXPECT_EQ(semanticFileSuffix(row.semantic), row.suffix);
        // Compares the type by its name; a semantic without a type must give the empty string.
        EXPECT_EQ(resourceTypeForSemantic(row.semantic).wstring(), row.type);
        EXPECT_EQ(channelCountForSemantic(row.semantic), row.channels);
        // Exact comparison works even for 0.3f, because the value is only copied from an equal
        // literal and never computed.
        EXPECT_EQ(defaultValueForSemantic(row.semantic, 0), row.defaultValue);
        // The 1 stands for any non-zero role.
        EXPECT_EQ(defaultValueForSemantic(row.semantic, 1), row.alternativeDefault);
        EXPECT_EQ(defaultLayoutForSemantic(row.semantic), row.layout);
        EXPECT_EQ(representationKindOfSemantic(row.semantic), row.kind);
    }
}

// Covers types directly by name, including ColorAlpha, which no semantic uses, and a name that is
// not registered; the latter must fall back to "Params" just like the empty type.
TEST(ResourceSemantics, ChannelLayoutFollowsTheResourceType)
{
    const struct
    {
        const wchar_t* type;
        const wchar_t* channels;
    } rows[] = {
        {L"Color", L"R,G,B"},   {L"Normal", L"X,Y,Z"},         {L"Lobe", L"Params"},
        {L"Height", L"Height"}, {L"Alpha", L"Alpha"},          {L"AnisoRotation", L"Angle"},
        {L"Fresnel", L"Params"}, {L"ColorAlpha", L"R,G,B,Alpha"}, {L"IOR", L"IOR"},
        {L"SpecularAmount", L"Params"}, {L"", L"Params"}, {L"NotARegisteredType", L"Params"},
    };
    for (const auto& row : rows) {
        // Builds a narrow string from the wide one character by character, which suits these names
        // because they are plain ASCII.
        SCOPED_TRACE(std::string(row.type, row.type + std::wcslen(row.type)));
        const std::vector<std::wstring> expected = {L"V", L"U", row.channels};
        EXPECT_EQ(channelLayoutNames(resource::ResourceType(std::wstring(row.type))), expected);
    }
}

TEST(ResourceSemantics, DisplayPathJoinsPrefixKindAndSemantic)
{
    const struct
    {
        int semantic;
        // The backslashes are escaped: the prefix in the row for semantic 3 really reads
        // \\Layer\A//. Its outer separators are stripped while the inner backslash stays in the
        // expected path.
        const char* prefix;
        // Empty where the semantic has no kind, even if a prefix is given, as for 37 with "Base".
        const char* expected;
    } rows[] = {
        {0, "", "DiffuseModel/Color"},
        {21, "", "TabulatedBrdf/Color"},
        {32, "Base/", "Base/SpecularModel/GaussianLobes"},
        {9, "X/SpecularModel", "SpecularModel/IOR"}, // the prefix already ends in the kind
        {3, "\\\\Layer\\A//", "Layer\\A/SpecularModel/SpecularAmount"},
        {7, "//", "SpecularModel/AnisotropicRotation"},
        {37, "Base", ""},
        {-4, "", ""},
    };
    for (const auto& row : rows) {
        // The semantic is enough to identify the row, since no two rows here share one.
        SCOPED_TRACE(row.semantic);
        EXPECT_EQ(semanticDisplayPath(row.semantic, row.prefix), row.expected);
    }
}

TEST(ResourceSemantics, NormalsFillAsUnitVectorsOnlyOnThreeChannels)
{
    vk::Image<float> image;
    // 2 x 2 pixels with 3 channels give 12 values, that is four triples.
    fillDefaultTexture(semanticIndex(ResourceSemantic::Normal), 0, image, 2, 2, 1, 3);
    // An assertion rather than an expectation, so that the loop below does not read past a buffer
    // of the wrong size.
    ASSERT_EQ(image.elementCount(), 12u);
    // Indices 2, 5, 8 and 11 hold the third component and must be 1; the others must be 0.
    for (std::uint64_t i = 0; i < 12; ++i)
        EXPECT_EQ(image.data()[i], i % 3 == 2 ? 1.0f : 0.0f);

    // Reuses the image that still held unit vectors. With four channels the fill must fall back to
    // the normal default, so all 16 values become 0.
    fillDefaultTexture(semanticIndex(ResourceSemantic::Normal), 0, image, 2, 2, 1, 4);
    ASSERT_EQ(image.elementCount(), 16u);
    for (std::uint64_t i = 0; i < 16; ++i)
        EXPECT_EQ(image.data()[i], 0.0f);
}

TEST(ResourceSemantics, DefaultTextureTakesTheDefaultOfTheSemanticAndRole)
{
    // Three values set to 7, which matches no default used in this test, so a value that was not
    // overwritten would show.
    vk::Image<float> image(3, 1, 1, 1);
    image.fill(7.0f);
    // Same size: the old content must not survive the fill.
    fillDefaultTexture(semanticIndex(ResourceSemantic::Height), 0, image, 3, 1, 1, 1);
    for (std::uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(image.data()[i], 0.0f);

    // Height and SvbrdfHeight share a resource type but not a default, so the change from 0 to 1
    // shows that the semantic itself selects the value.
    fillDefaultTexture(semanticIndex(ResourceSemantic::SvbrdfHeight), 0, image, 3, 1, 1, 1);
    EXPECT_EQ(image.data()[2], 1.0f);

    // Role 1 selects the alternative: TransmissionColor fills with 1 here, where role 0 would give
    // 0.
    fillDefaultTexture(semanticIndex(ResourceSemantic::TransmissionColor), 1, image, 1, 2, 1, 3);
    ASSERT_EQ(image.elementCount(), 6u);
    for (std::uint64_t i = 0; i < 6; ++i)
        EXPECT_EQ(image.data()[i], 1.0f);
}

TEST(ResourceSemantics, HeightsAndAlphasMapToTheirCanonicalSemantic)
{
    // Runs past both ends of the table to show that unknown numbers pass through canonicalSemantic
    // unchanged.
    for (int semantic = -1; semantic <= 38; ++semantic) {
        SCOPED_TRACE(semantic);
        int expected = semantic;
        if (semantic == 33)
            expected = 25;
        else if (semantic == 34 || semantic == 35 || semantic == 36)
            expected = 26;
        EXPECT_EQ(canonicalSemantic(semantic), expected);
        // 34 is expected to be false here although it maps to Height like 35 and 36.
        EXPECT_EQ(isSecondaryHeightSemantic(semantic), semantic == 35 || semantic == 36);
        EXPECT_EQ(isPlainMapSemantic(semantic), semantic != 21 && semantic != 22);
    }
}

TEST(ResourceSemantics, RepresentationClassesRestrictTheEditableSemantics)
{
    const struct
    {
        const wchar_t* className; // empty: no class
        // Both markers lie outside the tested range 0..37, so neither can be mistaken for a
        // semantic.
        int forbidden;            // -1: none, 99: all
        bool deprecated;
    } rows[] = {
        {L"", -1, false},
        {L"SVBRDF", -1, false},
        {L"EnergyPreservingSVBRDF", 6, false},
        {L"SVBSDF", 20, false},
        {L"CarPaint", -1, true},
        {L"VudUrira2", 24, false},
        {L"FactorizedBTF", -1, false},
        {L"Layered", -1, true},
        {L"Volumetric", 99, false},
        {L"TransmissiveLayered", -1, false},
        {L"SomethingElse", -1, false},
    };
    for (const auto& row : rows) {
        const RepresentationClass representationClass{std::wstring(row.className)};
        // Includes None (37), which is allowed for every class here except Volumetric.
        for (int semantic = 0; semantic <= 37; ++semantic) {
            SCOPED_TRACE(semantic);
            // For the SVBSDF row, for example, semantic 20 must be refused and the other 37
            // numbers accepted.
            EXPECT_EQ(isSemanticAllowedForClass(representationClass, semantic),
                      row.forbidden != 99 && row.forbidden != semantic);
        }
        // Deprecation is separate from the restriction: CarPaint and Layered are deprecated and
        // still allow every semantic.
        EXPECT_EQ(isDeprecatedRepresentationClass(representationClass), row.deprecated);
    }
}

// Brackets the current format version between known features, so raising the version far enough
// would require a change here.
TEST(ResourceSemantics, FeaturesUpToTheCurrentVersionAreSupported)
{
    EXPECT_TRUE(isFeatureSupportedByCurrentVersion(6));  // 1.4.0
    EXPECT_TRUE(isFeatureSupportedByCurrentVersion(17)); // 1.8.0
    // Also guards the numeric ordering: compared as text, 1.100.0 would sort before 1.8.0 and
    // count as supported.
    EXPECT_FALSE(isFeatureSupportedByCurrentVersion(28)); // 1.100.0
}

} // namespace
