/*
 * Tests the svbrdf queries on small objects built in memory, mostly with uniform resources placed
 * straight into slots. Slots and models are given by raw number, so these tests also pin the
 * numbering of the semantics and model ids. File versions are compared as text, where 1.100.0 is
 * what unstorable content yields.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfNodeKinds.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace svbrdf_queries_test {

using namespace KELMIRO::brdf;
using ymf::YmfVersion;
using ymf::resource::Resource;
using ymf::resource::ResourceType;

// Takes one value per channel. The default size of 0 by 0 means no physical extent, so such a
// resource cannot affect the extent queries.
std::shared_ptr<Resource> uniform(const ResourceType& type, std::vector<float> values,
                                  std::pair<double, double> size = {0.0, 0.0})
{
    auto r = std::make_shared<Resource>(0, type, size, ymf::TextureOrigin(), false);
    r->assignImage(values);
    return r;
}

// Adds a rough reflection model to the default coat and leaves its transmission untouched. No
// roughness resource comes with it; tests that need one fill coating slot 5.
ClearCoatSpec roughCoat()
{
    ClearCoatSpec spec = svbrdf::defaultClearCoatSpec();
    spec.specularModel = ymf::SpecularModel::GGX;
    spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    return spec;
}

std::string versionText(const YmfVersion& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

TEST(SvbrdfQueries, ParameterNames)
{
    EXPECT_EQ(svbrdf::parameterName(0), "DiffuseColor");
    // 5 and 32 are the plain and the Gaussian lobes, which share a name.
    EXPECT_EQ(svbrdf::parameterName(5), "SpecularLobe");
    EXPECT_EQ(svbrdf::parameterName(32), "SpecularLobe");
    EXPECT_EQ(svbrdf::parameterName(23), "ClearcoatNormal");
    EXPECT_EQ(svbrdf::parameterName(24), "ClearcoatIOR");
    EXPECT_EQ(svbrdf::parameterName(11), "SheenLobe");
    // Mixes semantics that have no parameter name with numbers outside the enumeration; both must
    // end in the same exception.
    for (int semantic : {4, 8, 9, 12, 14, 33, 37, -1, 99}) {
        try {
            svbrdf::parameterName(semantic);
            // Reports the number that failed to throw and lets the loop go on to the rest.
            ADD_FAILURE() << semantic;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported SVBRDF parameter");
        }
    }
}

TEST(SvbrdfQueries, CoatingParametersFromAnyCoatSlot)
{
    svbrdf s;
    EXPECT_FALSE(s.hasCoatingParameters());
    EXPECT_FALSE(s.hasSmoothClearCoat());
    // A fresh svbrdf for every slot makes each one prove itself alone; with a shared object the
    // first filled slot would hide a missing check. The IOR type does not matter, as the query
    // looks at presence.
    for (int coating : {19, 9, 14, 4, 13, 20, 5}) {
        svbrdf t;
        t.coatingResource(coating) = uniform(ResourceType::IOR, {1.5f});
        EXPECT_TRUE(t.hasCoatingParameters()) << coating;
    }
    for (int parameter : {23, 24}) {
        svbrdf t;
        t.parameterResource(parameter) = uniform(ResourceType::IOR, {1.5f});
        EXPECT_TRUE(t.hasCoatingParameters()) << parameter;
    }
    svbrdf other;
    // Coating slot 3 is not among those the query lists, so filling it must not suggest a coat;
    // setting a coat then must.
    other.coatingResource(3) = uniform(ResourceType::SpecularAmount, {1.0f});
    EXPECT_FALSE(other.hasCoatingParameters());
    other.setClearCoat(svbrdf::defaultClearCoatSpec(), true);
    EXPECT_TRUE(other.hasCoatingParameters());
}

TEST(SvbrdfQueries, RoughColoredAndSmoothCoats)
{
    svbrdf s;
    s.setClearCoat(roughCoat(), true);
    EXPECT_TRUE(s.hasSmoothClearCoat()) << "rough model without roughness";
    EXPECT_FALSE(s.hasRoughClearCoatLobe());
    // A present but all-zero lobe satisfies both queries: the coat is smooth by value and has a
    // rough lobe by presence.
    s.coatingResource(5) = uniform(ResourceType::Lobe, {0.0f});
    EXPECT_TRUE(s.hasSmoothClearCoat()) << "roughness all 0";
    EXPECT_TRUE(s.hasRoughClearCoatLobe()) << "the lobe resource is present";
    // One value above 0 is enough to end smoothness.
    s.coatingResource(5) = uniform(ResourceType::Lobe, {0.1f});
    EXPECT_FALSE(s.hasSmoothClearCoat());

    EXPECT_FALSE(s.hasColoredClearCoat());
    // The colour takes effect because the default transmission model uses the IOR Fresnel term.
    s.coatingResource(13) = uniform(ResourceType::Color, {1.0f, 0.9f, 0.8f});
    EXPECT_TRUE(s.hasColoredClearCoat());
    ClearCoatSpec dspbr = roughCoat();
    dspbr.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
    dspbr.transmissionVariant = ymf::TransmissionVariant::DSPBR2020x;
    s.setClearCoat(dspbr, true);
    EXPECT_FALSE(s.hasColoredClearCoat()) << "DSPBR2020x takes no IOR Fresnel";
}

TEST(SvbrdfQueries, InternalReflectionAndFresnelParameter)
{
    ClearCoatSpec spec = svbrdf::defaultClearCoatSpec();
    EXPECT_FALSE(spec.usesInternalReflection()) << "no reflection model";
    spec = roughCoat();
    EXPECT_TRUE(spec.usesInternalReflection());
    spec.transmissionVariant = ymf::TransmissionVariant::DSPBR2020x;
    EXPECT_FALSE(spec.usesInternalReflection());
    // Starting again from roughCoat() drops the DSPBR2020x variant, so the GGX transmission model
    // alone must turn the result false.
    spec = roughCoat();
    spec.transmissionModel = ymf::TransmissionModel::GGX;
    EXPECT_FALSE(spec.usesInternalReflection());

    // Model 61 names a Fresnel variant and takes no Fresnel parameter. Clearing the variant brings
    // the parameter back, and switching Fresnel off removes it again.
    BrdfModelInfo info = BrdfModelInfo::fromModelId(61);
    EXPECT_FALSE(info.usesFresnelParameter());
    info.fresnelVariant = {};
    EXPECT_TRUE(info.usesFresnelParameter());
    info.fresnel = false;
    EXPECT_FALSE(info.usesFresnelParameter());
}

TEST(SvbrdfQueries, PhysicalExtentAndResourcesOfType)
{
    svbrdf s;
    EXPECT_EQ(s.maxPhysicalWidth(false), 0.0);
    s.parameterResource(0) = uniform(ResourceType::Color, {1, 1, 1}, {3.0, 4.0});
    s.parameterResource(2) = uniform(ResourceType::Color, {1, 1, 1}, {5.0, 1.0});
    s.coatingResource(13) = uniform(ResourceType::Color, {1, 1, 1}, {9.0, 7.0});
    // Larger than all the others in both directions, so it decides width and height by itself
    // until it is reset.
    s.parameterResource(1) = uniform(ResourceType::Normal, {0, 0, 1}, {20.0, 20.0});
    EXPECT_EQ(s.maxPhysicalSize(false), (std::pair<double, double>{20.0, 20.0}));
    s.parameterResource(1).reset();
    // Width 5 comes from slot 2 and height 4 from slot 0, which shows that the two are maximised
    // independently.
    EXPECT_EQ(s.maxPhysicalSize(false), (std::pair<double, double>{5.0, 4.0}));
    // With the coating included, its 9 by 7 resource exceeds both.
    EXPECT_EQ(s.maxPhysicalSize(true), (std::pair<double, double>{9.0, 7.0}));

    const auto colors = s.resourcesOfType(ResourceType::Color);
    ASSERT_EQ(colors.size(), 3u);
    // The order is part of the contract: parameter slots by number, then coating slots.
    EXPECT_EQ(colors[0], s.parameterResource(0));
    EXPECT_EQ(colors[1], s.parameterResource(2));
    EXPECT_EQ(colors[2], s.coatingResource(13));
}

TEST(SvbrdfQueries, ParameterImageCopiesTheLevel)
{
    svbrdf s;
    s.physicalSize = {2.0, 2.0};
    svbrdf::Level image(2, 1, 1, 1);
    image.data()[0] = 0.25f;
    image.data()[1] = 0.75f;
    s.setParameterTexture(25, image, ymf::TextureOrigin::TOP_LEFT, false);
    const auto copy = parameterImage(s.parameterResources, 25, ymf::TextureOrigin::TOP_LEFT, 0, {}, {});
    ASSERT_TRUE(copy);
    // The address must differ from that of the svbrdf's own level, so that writing to the copy
    // leaves the svbrdf alone.
    EXPECT_NE(copy->data(), s.textures.at("_a")->at(0).data());
    EXPECT_EQ((*copy)(1, 0, 0, 0), 0.75f);
    // An empty slot gives a null result, whereas 38 lies past the last slot and throws.
    EXPECT_FALSE(parameterImage(s.parameterResources, 26, ymf::TextureOrigin::TOP_LEFT, 0, {}, {}));
    EXPECT_THROW(parameterImage(s.parameterResources, 38, ymf::TextureOrigin::TOP_LEFT, 0, {}, {}), std::out_of_range);
}

TEST(SvbrdfQueries, StorableModelDowngradesNormalizedFresnel)
{
    svbrdf s;
    s.modelInfo = BrdfModelInfo::fromModelId(47);
    // Relies on two things: downgrading is on by default, and the current version does not support
    // normalised Fresnel. The second half of the test turns the first one off.
    EXPECT_TRUE(s.storableModelInfo().fresnelVariant == ymf::FresnelVariant::Schlick1994);
    s.downgradeNormalizedFresnel = false;
    EXPECT_TRUE(s.storableModelInfo().fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized);
}

TEST(SvbrdfQueries, MinimumFileVersionOfModels)
{
    struct Case
    {
        int id;
        const char* version;
    };
    // Where a model needs several features the highest version wins: 59 has a single GGX lobe,
    // which alone would need 1.5.0, yet ends at 1.7.0.
    const Case cases[] = {
        {0, "1.100.0"}, // Phong
        {6, "1.0.0"}, // plain Ward
        {21, "1.1.0"}, // Ward with Schlick
        {37, "1.100.0"}, // normalised Fresnel
        {45, "1.5.0"}, // GGX, one lobe
        {51, "1.7.0"}, // Ross2005
        {59, "1.7.0"}, // energy compensation, coloured Fresnel
        {63, "1.9.0"}, // sheen
        {17, "1.100.0"}, // Cook-Torrance
    };
    for (const Case& c : cases) {
        svbrdf s;
        s.modelInfo = BrdfModelInfo::fromModelId(c.id);
        EXPECT_EQ(versionText(s.minimumFileVersion()), c.version) << c.id;
    }
    svbrdf s;
    s.modelInfo = BrdfModelInfo::fromModelId(6);
    // The svbrdf itself is plain Ward and would need 1.0.0, so 1.100.0 can only come from the two
    // lobes of the argument.
    BrdfModelInfo twoLobes = BrdfModelInfo::fromModelId(45);
    twoLobes.numLobes = 2;
    EXPECT_EQ(versionText(s.minimumFileVersion(twoLobes)), "1.100.0") << "the given description wins";
}

TEST(SvbrdfQueries, MinimumFileVersionOfParts)
{
    svbrdf s;
    s.modelInfo = BrdfModelInfo::fromModelId(6);
    s.setUniformParameter(25, 1.0f);
    s.setUniformParameter(26, 0.0f);
    EXPECT_EQ(versionText(s.minimumFileVersion()), "1.4.0");

    // Transmission alone lifts the version from 1.4.0 to 1.8.0; a variant on it then makes the
    // whole svbrdf unstorable.
    s.setUniformParameter(13, 0.5f);
    EXPECT_EQ(versionText(s.minimumFileVersion()), "1.8.0");
    s.transmissionVariant = ymf::TransmissionVariant::DSPBR2020x;
    EXPECT_EQ(versionText(s.minimumFileVersion()), "1.100.0");
    s.transmissionVariant = {};

    svbrdf coat;
    // Ward adds nothing to the version, so the results below show the needs of the coat alone.
    coat.modelInfo = BrdfModelInfo::fromModelId(6);
    coat.setClearCoat(svbrdf::defaultClearCoatSpec(), true);
    EXPECT_EQ(versionText(coat.minimumFileVersion()), "1.1.0");
    ClearCoatSpec spec = svbrdf::defaultClearCoatSpec();
    spec.transmissionVariant = {};
    coat.setClearCoat(spec, true);
    EXPECT_EQ(versionText(coat.minimumFileVersion()), "1.8.0");
    spec.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
    coat.setClearCoat(spec, true);
    // The version falls from 1.8.0 to 1.3.0 because every call starts again at 1.0.0, and an empty
    // variant is the plain form for a non-refractive coat.
    EXPECT_EQ(versionText(coat.minimumFileVersion()), "1.3.0");
    spec.transmissionVariant = ymf::TransmissionVariant::DSPBR2020x;
    coat.setClearCoat(spec, true);
    EXPECT_EQ(versionText(coat.minimumFileVersion()), "1.7.1");
    coat.setClearCoat(roughCoat(), true);
    // The default transmission would need just 1.1.0; the roughness resource brings in the layer
    // models and with them 1.8.0.
    coat.coatingResource(5) = uniform(ResourceType::Lobe, {0.2f});
    EXPECT_EQ(versionText(coat.minimumFileVersion()), "1.8.0") << "rough coat";

    using Kind = ymf::RepresentationKind;
    // Captures the coat by reference, so later changes to it show in the parts asked for
    // afterwards.
    const auto part = [&coat](Kind kind, const BrdfModelInfo& info) {
        return versionText(coat.minimumFileVersionForPart(static_cast<int>(kind), info));
    };
    const BrdfModelInfo ward = BrdfModelInfo::fromModelId(6);
    EXPECT_EQ(part(Kind::SpecularModel, ward), "1.0.0");
    EXPECT_EQ(part(Kind::SpecularModel, BrdfModelInfo::fromModelId(53)), "1.100.0");
    coat.downgradeNormalizedFresnel = false;
    EXPECT_EQ(part(Kind::SpecularModel, BrdfModelInfo::fromModelId(53)), "1.7.0");
    EXPECT_EQ(part(Kind::ClearCoatFilter, ward), "1.8.0");
    // The coat was given no alpha, height, sheen or transmission data; a part's version depends on
    // its kind, not on such data being there.
    EXPECT_EQ(part(Kind::TransparencyFilter, ward), "1.4.0");
    EXPECT_EQ(part(Kind::DisplacementFilter, ward), "1.4.0");
    EXPECT_EQ(part(Kind::SpecularEnergyCompensationModel, ward), "1.7.0");
    EXPECT_EQ(part(Kind::SheenModel, ward), "1.9.0");
    EXPECT_EQ(part(Kind::TransmissionModel, ward), "1.8.0");
    // A kind the function does not list keeps the starting version.
    EXPECT_EQ(part(Kind::Svbrdf, ward), "1.0.0");
}

TEST(SvbrdfQueries, SpectralColorSpecRaisesTheVersion)
{
    svbrdf s;
    s.modelInfo = BrdfModelInfo::fromModelId(6);
    s.setDiffuseFactor(1.0f, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E());
    EXPECT_EQ(versionText(s.minimumFileVersion()), "1.0.0");
    // Set as a factor rather than in a slot, which checks that the version also takes the factors'
    // colour specifications into account.
    s.setSpecularFactor(1.0f, 1.0f, 1.0f,
                        boost::make_shared<const ymf::resource::SpectralColorSpec>(
                            "spectral", std::vector<float>{400.0f, 500.0f, 600.0f}));
    EXPECT_EQ(versionText(s.minimumFileVersion()), "1.6.1");
}

} // namespace svbrdf_queries_test
