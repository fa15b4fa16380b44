/*
 * Tests how a representation item's parameters end up in the datasets and links of its node. Each
 * test creates a node in a small material, fills an item, calls writeParameters and reads the node
 * back through the small helpers at the top. Many nodes first get stale values, so that a removal
 * can be told from a dataset that was never written. The compensation test additionally builds
 * matching node and item trees, because the links depend on positions in both.
 */
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>
#include <hdf5.h>

#include <memory>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;

// Stands for a missing dataset, so that a comparison can tell it from a stored empty text.
constexpr const wchar_t* absentText = L"<absentText>";

std::wstring storedText(const YmfBaseNode& node, const std::string& name)
{
    return node.hasDataset(name) ? node.readWideStringOr(name, L"") : absentText;
}

std::int32_t storedInt(const YmfBaseNode& node, const std::string& name)
{
    // The result of the read is not checked. A value that is left unchanged matches none of the
    // expected numbers and so fails the comparison.
    std::int32_t value = -12345;
    node.readIntData(name, &value, 1);
    return value;
}

std::vector<float> storedFloats(const YmfBaseNode& node, const std::string& name)
{
    // A scalar counts as one element, which is why scalar parameters are compared with vectors of
    // length one.
    std::vector<float> values(node.datasetSize(name));
    if (!values.empty())
        node.readFloatData(name, values.data(), values.size());
    return values;
}

// The item starts without parameters, so a test that sets nothing sees the defaults of the writer.
std::unique_ptr<YmfRepresentationItem> parameterItem(RepresentationKind kind)
{
    return std::make_unique<YmfRepresentationItem>(static_cast<std::int32_t>(kind), YmfVersion{1, 8, 0});
}

class ParameterWriting : public ::testing::Test
{
protected:
    // Each call adds another representation to the material, which gives every case in a loop a
    // node of its own.
    template <class T>
    T* top()
    {
        return material.addRepresentation<T>();
    }

    // Creates the operands group on first use and appends to it, so the order of the calls fixes
    // the positions that links refer to. The result is null if the new node is not a T.
    template <class T>
    static T* operand(YmfRepresentationNode& parent)
    {
        return dynamic_cast<T*>(getOrCreateOperandsNode(&parent, true)->appendOfType(T::typeName()));
    }

    // GoogleTest constructs the fixture anew for each test, so no test sees nodes left by another.
    SmallMaterial material;
};

TEST_F(ParameterWriting, BareGgxWritesDefaultsAndRemovesFresnelVariant)
{
    auto* node = top<YmfGGXSpecularModelNode>();
    // Left from an earlier write, as it were; writing an item without Fresnel has to remove it.
    node->writeString("FresnelVariant", L"Schlick1994");
    const auto item = parameterItem(RepresentationKind::SpecularModel);
    EXPECT_TRUE(item->writeParameters(node, false));

    EXPECT_EQ(storedText(*node, "Variant"), L"");
    // The default handed to readBooleanFlag is the opposite of the expected value, so a flag that
    // was not written fails the check.
    EXPECT_FALSE(readBooleanFlag(*node, "Normalized", true));
    EXPECT_FALSE(readBooleanFlag(*node, "Anisotropic", true));
    EXPECT_FALSE(readBooleanFlag(*node, "Fresnel", true));
    // A false flag is stored explicitly, in contrast to the optional numbers below, which stay
    // absent when the item lacks them.
    EXPECT_TRUE(node->hasDataset("Fresnel"));
    EXPECT_EQ(storedText(*node, "FresnelVariant"), absentText);
    EXPECT_EQ(storedInt(*node, "NumLobes"), 0);
    EXPECT_FALSE(node->hasDataset("NormalTilt"));
    EXPECT_FALSE(node->hasDataset("Attenuation"));
    EXPECT_FALSE(node->hasDataset("AnisotropyVariant"));
    EXPECT_FALSE(node->hasDataset("RepresentationClass"));
}

TEST_F(ParameterWriting, SpecularParametersAndAnisotropy)
{
    auto* node = top<YmfCookTorranceSpecularModelNode>();
    const auto item = parameterItem(RepresentationKind::SpecularModel);
    auto& p = item->getParameters();
    // No known variant has to match: the text must reach the file unchanged.
    p["Variant"] = std::wstring(L"MyOwnVariant");
    p["Anisotropic"] = true;
    p["AnisotropyVariant"] = std::wstring(L"Covariance");
    p["NormalTilt"] = 0.25f;
    p["Attenuation"] = 2.0f;
    p["NumLobes"] = std::int32_t{2};
    EXPECT_TRUE(item->writeParameters(node, false));
    EXPECT_EQ(storedText(*node, "Variant"), L"MyOwnVariant");
    EXPECT_TRUE(readBooleanFlag(*node, "Anisotropic", false));
    EXPECT_EQ(storedText(*node, "AnisotropyVariant"), L"Covariance");
    EXPECT_EQ(storedFloats(*node, "NormalTilt"), std::vector<float>{0.25f});
    EXPECT_EQ(storedFloats(*node, "Attenuation"), std::vector<float>{2.0f});
    EXPECT_EQ(storedInt(*node, "NumLobes"), 2);

    // The parameter now holds a float where an integer is read. It is not converted; boost::get
    // throws, and the exception passes through writeParameters.
    p["NumLobes"] = 1.5f;
    EXPECT_THROW(item->writeParameters(node, false), boost::bad_get);
}

TEST_F(ParameterWriting, WardFresnelNeedsAnEnabledResourceWhenSkipping)
{
    // The resource counts only when skipping is on: the second case has none and keeps its Fresnel
    // term, while the first, equally without one, loses it. The last two differ only in whether
    // the resource is enabled.
    const struct
    {
        bool skip;
        bool withResource;
        bool enabled;
        bool fresnel;
    } cases[] = {{true, false, true, false}, {false, false, true, true}, {true, true, true, true},
                 {true, true, false, false}};
    for (const auto& c : cases) {
        auto* node = top<YmfWardSpecularModelNode>();
        const auto item = parameterItem(RepresentationKind::SpecularModel);
        item->getParameters()["Fresnel"] = true;
        item->getParameters()["FresnelVariant"] = std::wstring(L"Schlick1994");
        if (c.withResource) {
            auto* resource = item->setResource(
                6, std::make_unique<YmfResourceItem>(std::vector<float>{0.04f}, ResourceType::Fresnel));
            resource->setEnabled(c.enabled);
        }
        // The three digits name the case in a failure message; "110" means skipping with a
        // disabled resource.
        const std::string name = std::to_string(c.skip) + std::to_string(c.withResource) + std::to_string(c.enabled);
        EXPECT_TRUE(item->writeParameters(node, c.skip)) << name;
        // The opposite of the expected flag serves as default here as well, so both outcomes prove
        // that the dataset exists.
        EXPECT_EQ(readBooleanFlag(*node, "Fresnel", !c.fresnel), c.fresnel) << name;
        EXPECT_EQ(storedText(*node, "FresnelVariant"), c.fresnel ? L"Schlick1994" : absentText) << name;
    }
}

TEST_F(ParameterWriting, GaussianLobesAndAngles)
{
    auto* node = top<YmfGaussianSpecularModelNode>();
    // A stale scalar under the name of the array. The item has no theta angles, so the first write
    // must remove it.
    node->writeDataset("Angles", std::vector<float>{1.0f}.data(), H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
    const auto item = parameterItem(RepresentationKind::SpecularModel);
    auto& p = item->getParameters();
    p["NumLobes"] = std::int32_t{2};
    p["NumGaussLobes"] = std::int32_t{3};
    p["NumGaussParams"] = std::int32_t{4};
    p["OriginalModel"] = std::wstring(L"Ward");
    EXPECT_TRUE(item->writeParameters(node, false));
    // The Gaussian count 3 replaces the general count 2, which was written to the same dataset a
    // moment before.
    EXPECT_EQ(storedInt(*node, "NumLobes"), 3);
    EXPECT_EQ(storedInt(*node, "NumParams"), 4);
    EXPECT_EQ(storedText(*node, "OriginalSpecularModel"), L"Ward");
    // No phi angles were given, so the default of one angle at 0 is stored.
    EXPECT_EQ(storedFloats(*node, "PhiAngles"), std::vector<float>{0.0f});
    EXPECT_FALSE(node->hasDataset("Angles"));

    p["GaussThetaAngles"] = std::vector<float>{0.1f, 0.2f};
    // An empty array that is present does not fall back to that default; it removes the dataset.
    p["GaussPhiAngles"] = std::vector<float>{};
    EXPECT_TRUE(item->writeParameters(node, false));
    EXPECT_EQ(storedFloats(*node, "Angles"), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_FALSE(node->hasDataset("PhiAngles"));
}

TEST_F(ParameterWriting, ClearCoatFlagsAndVariant)
{
    // A third state beside 0 and 1, for the volumetric case where the flag must not exist at all.
    constexpr int removed = -1;
    // The stored variant is the part to follow. NonRefractiveDirac sets noRefraction, so a reader
    // assumes an empty variant: none is stored for a missing one, but DSPBR2020x is. GGX with
    // NoSolidAngleCompression leaves both flags false, which already implies the variant. The
    // volumetric row drops the variant whatever its text.
    const struct
    {
        const wchar_t* model;
        const wchar_t* variant;
        const wchar_t* representationClass;
        bool noRefraction;
        int useSolidAngleCompression;
        const wchar_t* storedVariant;
    } cases[] = {
        {L"NonRefractiveDirac", nullptr, L"SVBRDF", true, 0, absentText},
        {L"NonRefractiveDirac", L"DSPBR2020x", L"SVBRDF", true, 0, L"DSPBR2020x"},
        {L"GGX", L"NoSolidAngleCompression", L"SVBRDF", false, 0, absentText},
        {L"GGX", L"DSPBR2020x", L"SVBRDF", false, 1, L"DSPBR2020x"},
        {L"GGX", nullptr, L"SVBRDF", false, 1, absentText},
        {L"GGX", L"DSPBR2020x", L"Volumetric", false, removed, absentText},
        {L"RefractiveDirac", L"DSPBR2020x", nullptr, false, 1, L"DSPBR2020x"},
    };
    for (const auto& c : cases) {
        auto* node = top<YmfClearCoatFilterNode>();
        // Both datasets start with stale content, so the rows that expect absence test a real
        // removal.
        node->writeString("TransmissionVariant", L"stale");
        const std::uint8_t stale = 1;
        node->writeBooleanDataset("UseSolidAngleCompression", &stale, 0, nullptr);
        const auto item = parameterItem(RepresentationKind::ClearCoatFilter);
        // The null in the last row leaves the class unset, which is treated like any class that is
        // not volumetric.
        if (c.representationClass)
            item->setRepresentationClass(RepresentationClass(std::wstring(c.representationClass)));
        item->getParameters()["TransmissionModel"] = std::wstring(c.model);
        if (c.variant)
            item->getParameters()["TransmissionVariant"] = std::wstring(c.variant);
        const std::wstring name = std::wstring(c.model) + L" " + (c.variant ? c.variant : L"-");
        EXPECT_TRUE(item->writeParameters(node, false));
        EXPECT_EQ(readBooleanFlag(*node, "NoRefraction", !c.noRefraction), c.noRefraction) << name;
        // The default is false here, so a case expecting 0 would also pass without the dataset;
        // the cases expecting 1 need it to be stored.
        if (c.useSolidAngleCompression == removed)
            EXPECT_FALSE(node->hasDataset("UseSolidAngleCompression")) << name;
        else
            EXPECT_EQ(readBooleanFlag(*node, "UseSolidAngleCompression", false), c.useSolidAngleCompression == 1) << name;
        EXPECT_EQ(storedText(*node, "TransmissionVariant"), c.storedVariant) << name;
    }
}

TEST_F(ParameterWriting, TransmissionModels)
{
    auto* ggx = top<YmfGGXTransmissionModelNode>();
    // The item has no transmission variant at first, so this text must disappear with the first
    // write.
    ggx->writeString("Variant", L"stale");
    const auto item = parameterItem(RepresentationKind::TransmissionModel);
    EXPECT_TRUE(item->writeParameters(ggx, false));
    EXPECT_EQ(storedText(*ggx, "GeometryTerm"), L"Ross2005");
    EXPECT_EQ(storedText(*ggx, "Variant"), absentText);
    EXPECT_EQ(storedText(*ggx, "FresnelVariant"), L"");

    // Present but empty: the stored text has to become empty instead of falling back to Ross2005.
    item->getParameters()["GeometryTerm"] = std::wstring();
    item->getParameters()["TransmissionVariant"] = std::wstring(L"DSPBR2020x");
    item->getParameters()["FresnelVariant"] = std::wstring(L"SimpleFresnel");
    EXPECT_TRUE(item->writeParameters(ggx, false));
    EXPECT_EQ(storedText(*ggx, "GeometryTerm"), L"");
    EXPECT_EQ(storedText(*ggx, "Variant"), L"DSPBR2020x");
    EXPECT_EQ(storedText(*ggx, "FresnelVariant"), L"SimpleFresnel");

    auto* dirac = top<YmfRefractiveDiracTransmissionModelNode>();
    // The same item still carries a geometry term, yet a node that is not GGX must not receive it.
    EXPECT_TRUE(item->writeParameters(dirac, false));
    EXPECT_FALSE(dirac->hasDataset("GeometryTerm"));
}

TEST_F(ParameterWriting, FlakesTableMustFillItsShape)
{
    // Five values do not fill 2 by 3. The sizes -2 and -3 multiply to a matching 6 and must still
    // be refused. An empty table with shape 0 by 0 is valid and creates the dataset.
    const struct
    {
        std::int32_t rows;
        std::int32_t columns;
        std::vector<std::int32_t> table;
        bool written;
    } cases[] = {{2, 3, {1, 2, 3, 4, 5, 6}, true},
                 {2, 3, {1, 2, 3, 4, 5}, false},
                 {-2, -3, {1, 2, 3, 4, 5, 6}, false},
                 {0, 0, {}, true}};
    for (const auto& c : cases) {
        auto* node = top<YmfFlakesBtfNode>();
        const auto item = parameterItem(RepresentationKind::FlakesBtf);
        auto& p = item->getParameters();
        p["Type"] = std::wstring(L"ThetaFI");
        p["NumThetaF"] = std::int32_t{7};
        p["MaxThetaI"] = c.rows;
        p["MaxThetaF"] = c.columns;
        p["PatchesLookupTable"] = c.table;
        const std::string name = std::to_string(c.rows) + "x" + std::to_string(c.columns);
        EXPECT_EQ(item->writeParameters(node, false), c.written) << name;
        // These hold for the refused tables too, because type and counts are written before the
        // table is checked. "NumThetaI" was not set and becomes 0.
        EXPECT_EQ(storedText(*node, "Type"), L"ThetaFI") << name;
        EXPECT_EQ(storedInt(*node, "NumThetaF"), 7) << name;
        EXPECT_EQ(storedInt(*node, "NumThetaI"), 0) << name;
        EXPECT_EQ(node->hasDataset("PatchesLookupTable"), c.written) << name;
        // Shape and content are compared only for the 2 by 3 table, whose expected dimensions are
        // fixed below.
        if (c.written && !c.table.empty()) {
            std::vector<hsize_t> dims;
            ASSERT_TRUE(node->readDatasetShape("PatchesLookupTable", dims));
            EXPECT_EQ(dims, (std::vector<hsize_t>{2, 3}));
            std::vector<std::int32_t> stored(6);
            ASSERT_TRUE(node->readIntData("PatchesLookupTable", stored.data(), stored.size()));
            EXPECT_EQ(stored, c.table);
        }
    }
}

TEST_F(ParameterWriting, CompensationLinksTheSummationsSpecularModel)
{
    // The operand nodes and, further down, the child items are added in the same order: diffuse 0,
    // specular 1, compensation 2, sheen compensation 3. The link joins a path from the one tree
    // with an index from the other.
    auto* summation = top<YmfSummationOperatorNode>();
    operand<YmfLambertDiffuseModelNode>(*summation);
    auto* specularNode = operand<YmfGGXSpecularModelNode>(*summation);
    auto* compensationNode = operand<YmfSpecularCompensationModelNode>(*summation);
    auto* sheenCompensationNode = operand<YmfSheenCompensationModelNode>(*summation);
    ASSERT_NE(compensationNode, nullptr);
    ASSERT_NE(sheenCompensationNode, nullptr);

    auto summationItem = parameterItem(RepresentationKind::AdditionOperator);
    summationItem->addChild(parameterItem(RepresentationKind::DiffuseModel));
    summationItem->addChild(parameterItem(RepresentationKind::SpecularModel));
    auto* compensation = summationItem->addChild(parameterItem(RepresentationKind::SpecularEnergyCompensationModel));
    auto* sheenCompensation = summationItem->addChild(parameterItem(RepresentationKind::SheenEnergyCompensationModel));
    compensation->getParameters()["Variant"] = std::wstring(L"KullaConty2017");

    EXPECT_TRUE(compensation->writeParameters(compensationNode, false));
    const std::string link = compensationNode->readLinkOr("SpecularModel", false, "");
    // Only the end of the link is compared, since the path before it depends on where the nodes
    // lie. That the whole link is right follows from the next check, which resolves it to the
    // specular node.
    EXPECT_EQ(link.substr(link.size() - 2), "/1");
    EXPECT_EQ(compensationNode->getLinkedNode("SpecularModel"), specularNode);
    EXPECT_EQ(storedText(*compensationNode, "Variant"), L"KullaConty2017");

    // No sheen model in the summation: no link.
    sheenCompensationNode->writeLink("SheenModel", "stale");
    // The item tree has no sheen model, so an empty link is written, and that removes the stale
    // one.
    EXPECT_TRUE(sheenCompensation->writeParameters(sheenCompensationNode, false));
    EXPECT_FALSE(sheenCompensationNode->hasDataset("SheenModel"));
    // Unlike the specular compensation, this branch writes no variant.
    EXPECT_FALSE(sheenCompensationNode->hasDataset("Variant"));

    // An explicit link is stored as given, without being resolved, and replaces the one found
    // through the summation.
    compensation->getParameters()["NonDefaultSpecularModel"] = std::wstring(L"x");
    EXPECT_TRUE(compensation->writeParameters(compensationNode, false));
    EXPECT_EQ(compensationNode->readLinkOr("SpecularModel", false, ""), "x");
}

TEST_F(ParameterWriting, RepresentationInfoWritesOnlyWhatIsSet)
{
    auto* node = top<YmfLambertDiffuseModelNode>();
    // The description and the link are set beforehand; the item offers no description and a
    // location that leads nowhere, so both must survive the write.
    node->writeString("RepresentationDescription", L"kept");
    node->writeLink("ProcessingInfo", "kept");
    const auto item = parameterItem(RepresentationKind::DiffuseModel);
    item->setRepresentationClass(RepresentationClass::Layered);
    item->setLatin1StringParameter("ProcessingInfo", "/not/there");
    EXPECT_TRUE(item->writeParameters(node, false));
    EXPECT_EQ(storedText(*node, "RepresentationClass"), L"Layered");
    EXPECT_EQ(storedText(*node, "RepresentationDescription"), L"kept");
    EXPECT_EQ(node->readLinkOr("ProcessingInfo", false, ""), "kept");
    // A null node is reported by the return value in both functions.
    EXPECT_FALSE(item->writeParameters(nullptr, false));
    EXPECT_FALSE(item->writeRepresentationInfo(nullptr));
}

} // namespace
} // namespace ymf::resource
