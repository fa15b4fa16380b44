/*
 * Tests writing a car paint to a Ymf material by building small paints, storing them in a
 * temporary material file and checking the resulting nodes. Most checks walk fixed node paths, so
 * they pin down the order in which operands are appended as well as the stored values. The cases
 * cover both specular models, a write beside or over existing representations, and two refusals:
 * an unsupported model, which leaves a partial tree, and an unsuitable coat, which leaves the
 * material as it was.
 */
#include "carpaint/cpa2/CarPaintData.h"

#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <H5Dpublic.h>
#include <H5Fpublic.h>
#include <H5Ppublic.h>
#include <H5Spublic.h>
#include <H5Tpublic.h>

#include <memory>
#include <optional>

namespace {

using KELMIRO::cpa2::CarPaintData;
using ymf::node_testing::SmallMaterial;

// Node paths are built by joining these two with operand numbers. Without flakes, "0" under the
// input is the product, "0/0" its table and "0/1" the inner sum, in which "0" is Lambert and "1"
// the specular model. With flakes the product moves to "1".
const std::string representations = "/com.vemko.Materials/M/com.vemko.Representations/";
const std::string operands = "/com.vemko.Operands/";

// Builds a paint with predictable numbers: lobe l has coefficient 0.5 + l, roughness 0.1 and f0
// 0.04, so three lobes have 0.5, 1.5 and 2.5. The fresnelVariant is left at its default, and tests
// that need the normalized one set it themselves.
std::unique_ptr<CarPaintData> paint(int model, int lobes, bool withFlakes)
{
    auto data = std::make_unique<CarPaintData>();
    data->model = model;
    data->diffuse = 0.2f;
    data->numLobes = lobes;
    for (int l = 0; l < lobes; ++l)
        data->lobes[static_cast<std::size_t>(l)] = {0.5f + static_cast<float>(l), 0.1f, 0.04f};
    // Four columns, two rows and three channels; unequal extents make a swapped axis show up in
    // the shape check.
    data->colorTable.resize(4, 2, 1, 3);
    for (std::uint64_t i = 0; i < data->colorTable.elementCount(); ++i)
        data->colorTable.data()[i] = static_cast<float>(i);
    if (withFlakes) {
        // The tests expect a flakes node for such a paint, so hasFlakes() has to be true after
        // these two lines.
        data->flakes.setNeutral(3);
        data->flakes.patches[0].data()[0] = vk::half(1.0f);
    }
    return data;
}

// Looks at the file through the HDF5 library itself and not through the node classes. It also
// returns false if the file cannot be opened, so a test for absence needs a test for presence on
// the same file beside it.
bool exists(const boost::filesystem::path& file, const std::string& path)
{
    const hid_t f = H5Fopen(file.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0)
        return false;
    // Checked level by level: H5Lexists fails on a missing intermediate group.
    bool found = true;
    // The search starts at 1 to skip the leading slash. For "/a/b" it checks "/a", then finds no
    // further slash and checks the whole path, since substr with npos takes everything; the break
    // then ends the loop before npos is incremented.
    for (std::size_t at = path.find('/', 1); found; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        found = H5Lexists(f, prefix.c_str(), H5P_DEFAULT) > 0;
        if (at == std::string::npos)
            break;
    }
    H5Fclose(f);
    return found;
}

// Reads back the uniform at position index of a semantic's lookup, which for lobe values is the
// lobe number. Semantics are passed as plain indices; the writer stores diffuse color under 0,
// specular color under 2, lobes under 5, Fresnel under 6 and the roughness threshold under 8.
// Missing entries give an empty vector, so a comparison fails without a crash.
std::vector<float> lobeValues(ymf::YmfRepresentationNode* model, int semantic, std::uint64_t index)
{
    // With false nothing is created, so a check cannot bring about the node it looks for.
    auto* lookup = ymf::findOrCreateLookupOperator(model, semantic, false);
    if (lookup == nullptr)
        return {};
    std::vector<float> values;
    const auto* uniform = ymf::findUniformNode(lookup, ymf::readResourceLocation(lookup, index));
    if (uniform == nullptr || !uniform->readValues(values))
        return {};
    return values;
}

TEST(CarPaintDataYmf, WritesCookTorranceTreeUnderAClearCoatFilter)
{
    SmallMaterial file;
    auto data = paint(0, 1, false);
    // Chosen so that the coefficient has to be rescaled on writing.
    data->fresnelVariant = ymf::FresnelVariant::Schlick1994Normalized;
    auto* filter = data->writeToYmf(&file.materialNode(), "", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getPath(), representations + "0");
    EXPECT_EQ(filter->readWideStringOr("RepresentationClass", L""), L"VudUrira2");
    EXPECT_FALSE(filter->hasDataset("ProcessingInfo"));

    // Path of the inner sum's operands: the product is the only operand of the input, and the sum
    // is its second factor.
    const std::string inner = representations + "0/com.vemko.Input" + operands + "0" + operands + "1" + operands;
    auto* specular =
        dynamic_cast<ymf::YmfCookTorranceSpecularModelNode*>(file.file().getRoot()->nodeAtPath(inner + "1"));
    ASSERT_NE(specular, nullptr);
    // The plain variant is stored although the paint uses the normalized one; the rescaled
    // coefficient below makes up for it.
    EXPECT_EQ(specular->readWideStringOr("FresnelVariant", L""), L"Schlick1994");
    EXPECT_EQ(specular->getVersion(), (ymf::YmfVersion{1, 0, 0}));
    auto* lobes = ymf::findOrCreateLobesOperator(specular, false);
    ASSERT_NE(lobes, nullptr);
    EXPECT_EQ(ymf::readResourceLocation(lobes, 0), "VudUrira2/SpecularModel/Lobes");
    // 12.5 is 0.5 / 0.04; roughness and f0 are stored unchanged.
    EXPECT_EQ(lobeValues(specular, 5, 0), (std::vector<float>{12.5f, 0.1f, 0.04f}))
        << "the coefficient is stored for the plain Schlick Fresnel";
    // The paint keeps the neutral tilt and attenuation, for which no dataset is written.
    EXPECT_FALSE(specular->hasDataset("NormalTilt"));
    EXPECT_FALSE(specular->hasDataset("Attenuation"));
    // 0.3 is the threshold for a paint without flakes.
    EXPECT_EQ(lobeValues(specular, 8, 0), std::vector<float>{0.3f});

    auto* table = dynamic_cast<ymf::YmfTabulatedBrdfNode*>(
        file.file().getRoot()->nodeAtPath(representations + "0/com.vemko.Input" + operands + "0" + operands + "0"));
    ASSERT_NE(table, nullptr);
    // The table's color spec is not spectral, so 1.2.0 is enough.
    EXPECT_EQ(table->getVersion(), (ymf::YmfVersion{1, 2, 0}));
    EXPECT_EQ(table->readWideStringOr("Type", L""), L"ThetaFI");
    auto* lambert =
        dynamic_cast<ymf::YmfLambertDiffuseModelNode*>(file.file().getRoot()->nodeAtPath(inner + "0"));
    ASSERT_NE(lambert, nullptr);
    EXPECT_EQ(lobeValues(lambert, 0, 0), std::vector<float>{0.2f});

    const auto path = file.path();
    // The file is closed before exists() opens it by itself. Node pointers obtained above are not
    // used from here on.
    file.close();
    EXPECT_FALSE(exists(path, representations + "0/com.vemko.Input" + operands + "1"))
        << "without flakes the multiplication is the only operand";
    const std::string tableLookup = representations + "0/com.vemko.Input" + operands + "0" + operands +
                                    "0/com.vemko.Resources/Data";
    // Shows that the file could be opened and the path prefix is right, without which the absence
    // check above would prove nothing.
    EXPECT_TRUE(exists(path, tableLookup));
    EXPECT_TRUE(exists(path, inner + "1/com.vemko.Resources/DiffuseRoughnessThreshold"));
}

TEST(CarPaintDataYmf, WritesBesideAFirstModelCarPaintWithFlakesAndThreeLobes)
{
    SmallMaterial file;
    // A sole first-model node is the one case in which the writer keeps what is there, so the
    // filter lands at "1".
    file.materialNode().getOrCreateRepresentations(true)->appendOfType(ymf::YmfCarpaintNode::typeName());
    auto data = paint(0, 3, true);
    data->normalTilt = 0.1f;
    auto* filter = data->writeToYmf(&file.materialNode(), "", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getPath(), representations + "1");
    EXPECT_NE(dynamic_cast<ymf::YmfCarpaintNode*>(file.materialNode().getRepresentation(0)), nullptr);

    const std::string input = representations + "1/com.vemko.Input" + operands;
    auto* flakes = dynamic_cast<ymf::YmfFlakesBtfNode*>(file.file().getRoot()->nodeAtPath(input + "0"));
    ASSERT_NE(flakes, nullptr);
    EXPECT_EQ(flakes->getVersion(), (ymf::YmfVersion{1, 2, 0}));
    // Three steps, each "1": the product after the flakes, the inner sum after the table, and the
    // specular model after Lambert.
    const std::string inner = input + "1" + operands + "1" + operands;
    auto* specular = dynamic_cast<ymf::YmfSpecularModelNode*>(file.file().getRoot()->nodeAtPath(inner + "1"));
    ASSERT_NE(specular, nullptr);
    // With flakes the threshold is 0.25 and not 0.3.
    EXPECT_EQ(lobeValues(specular, 8, 0), std::vector<float>{0.25f});
    auto* lobes = ymf::findOrCreateLobesOperator(specular, false);
    std::vector<std::string> locations;
    ymf::readResourceLocations(lobes, locations);
    // Several lobes get numbered locations, in the same order as the lobes of the paint.
    EXPECT_EQ(locations, (std::vector<std::string>{"VudUrira2/SpecularModel/Lobes/0", "VudUrira2/SpecularModel/Lobes/1",
                                                   "VudUrira2/SpecularModel/Lobes/2"}));
    // Lobe 2 has coefficient 0.5 + 2 = 2.5, and it is not divided by f0 because the variant is not
    // the normalized one.
    EXPECT_EQ(lobeValues(specular, 5, 2), (std::vector<float>{2.5f, 0.1f, 0.04f}));
    EXPECT_EQ(specular->getNumLobes(), 3);
    float tilt = 0;
    EXPECT_TRUE(specular->readFloatData("NormalTilt", &tilt, 1));
    EXPECT_EQ(tilt, 0.1f);

    // Two representations, one of them first-model: both go.
    file.materialNode().getOrCreateRepresentations(true)->appendOfType(ymf::YmfCarpaintNode::typeName());
    ASSERT_NE(paint(0, 1, false)->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    EXPECT_EQ(file.materialNode().numRepresentations(), 1u);
    EXPECT_NE(dynamic_cast<ymf::YmfClearCoatFilterNode*>(file.materialNode().getRepresentation(0)), nullptr);
}

TEST(CarPaintDataYmf, GGXLobesCarryTheirVersionAndTheFileReopens)
{
    SmallMaterial file;
    auto data = paint(1, 2, false);
    data->fresnelVariant = ymf::FresnelVariant::Schlick1994Normalized;
    // A spectral color spec raises the minimum version of the table from 1.2.0 to 1.8.0.
    data->colorTable.colorSpec =
        boost::make_shared<const ymf::resource::SpectralColorSpec>("spectral", std::vector<float>{400, 500, 600});
    ASSERT_NE(data->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    // Reading after a reopen checks what was stored and not just the nodes in memory. The tree is
    // looked up again from the root, as pointers from before may no longer be valid.
    file.reopen(true);

    const std::string product = representations + "0/com.vemko.Input" + operands + "0" + operands;
    auto* root = file.file().getRoot();
    auto* table = dynamic_cast<ymf::YmfTabulatedBrdfNode*>(root->nodeAtPath(product + "0"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getVersion(), (ymf::YmfVersion{1, 8, 0}));
    auto* specular = dynamic_cast<ymf::YmfGGXSpecularModelNode*>(root->nodeAtPath(product + "1" + operands + "1"));
    ASSERT_NE(specular, nullptr);
    // Two lobes need the version for several GGX lobes; one lobe would take a different minimum.
    EXPECT_EQ(specular->getVersion(), (ymf::YmfVersion{1, 100, 0}));
    // Lobe 1 has coefficient 1.5, divided by f0 for the normalized variant, which gives about
    // 37.5. GGX keeps color, roughness and f0 in separate lookups, hence three checks at the same
    // index.
    EXPECT_EQ(lobeValues(specular, 2, 1), std::vector<float>{1.5f / 0.04f});
    EXPECT_EQ(lobeValues(specular, 5, 1), std::vector<float>{0.1f});
    EXPECT_EQ(lobeValues(specular, 6, 1), std::vector<float>{0.04f});
    EXPECT_EQ(ymf::readResourceLocation(ymf::findOrCreateLookupOperator(specular, 2, false), 1),
              "VudUrira2/SpecularModel/Color/1");
    EXPECT_EQ(ymf::readResourceLocation(ymf::findOrCreateLookupOperator(specular, 6, false), 0),
              "VudUrira2/SpecularModel/Fresnel/0");

    // 21 is the index under which the table's data is looked up.
    auto* lookup = ymf::findOrCreateLookupOperator(table, 21, false);
    ASSERT_NE(lookup, nullptr);
    const auto* tableData = ymf::findDataNode(lookup, ymf::readResourceLocation(lookup, 0));
    ASSERT_NE(tableData, nullptr);
    std::vector<hsize_t> shape;
    EXPECT_TRUE(tableData->readDatasetShape("Data", shape));
    EXPECT_EQ(shape, (std::vector<hsize_t>{2, 4, 3})) << "θi rows, θf columns, channels";
    EXPECT_EQ(tableData->getType({}, true), ymf::resource::ResourceType::Color);
    std::vector<std::wstring> layout;
    EXPECT_TRUE(tableData->getLayout(layout, true));
    // The writer takes this layout from the default for the table semantic; nothing in the paint
    // sets it.
    EXPECT_EQ(layout, (std::vector<std::wstring>{L"ThetaH", L"ThetaD", L"R,G,B"}));
    EXPECT_NE(tableData->getColorSpec(true), nullptr);
    // The lookup is searched only if the node has resources at all, as the && stops at a false
    // left side.
    EXPECT_FALSE(specular->hasChild("com.vemko.Resources") &&
                 ymf::findOrCreateLookupOperator(specular, 8, false) != nullptr)
        << "GGX has no diffuse-roughness threshold";
}

TEST(CarPaintDataYmf, SecondWriteReplacesTheResourcesAtTheSameLocations)
{
    SmallMaterial file;
    ASSERT_NE(paint(0, 2, true)->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    auto again = paint(0, 2, true);
    // Differs from the first write in one value, so the read below shows which of the two writes
    // it came from.
    again->lobes[1].roughness = 0.7f;
    auto* filter = again->writeToYmf(&file.materialNode(), "/com.vemko.ProcessingInfos/p", nullptr);
    ASSERT_NE(filter, nullptr);
    // The earlier filter is not a first-model node, so it is removed and its name "0" is free
    // again.
    EXPECT_EQ(filter->getPath(), representations + "0");
    EXPECT_TRUE(filter->hasDataset("ProcessingInfo"));

    const std::string inner =
        representations + "0/com.vemko.Input" + operands + "1" + operands + "1" + operands + "1";
    auto* specular = dynamic_cast<ymf::YmfSpecularModelNode*>(file.file().getRoot()->nodeAtPath(inner));
    ASSERT_NE(specular, nullptr);
    // Had resources of the first write survived, the same location could have clashed; it must
    // come back unchanged.
    EXPECT_EQ(ymf::readResourceLocation(ymf::findOrCreateLobesOperator(specular, false), 1),
              "VudUrira2/SpecularModel/Lobes/1")
        << "no unique name was made";
    EXPECT_EQ(lobeValues(specular, 5, 1), (std::vector<float>{1.5f, 0.7f, 0.04f}));
    auto* flakes = dynamic_cast<ymf::YmfFlakesBtfNode*>(
        file.file().getRoot()->nodeAtPath(representations + "0/com.vemko.Input" + operands + "0"));
    ASSERT_NE(flakes, nullptr);
    EXPECT_EQ(ymf::readResourceLocation(ymf::findOrCreateFlakesDataOperator(flakes, false), 0),
              "VudUrira2/Flakes/Patch0");
}

TEST(CarPaintDataYmf, UnsupportedModelThrowsAfterTheDiffuseModel)
{
    SmallMaterial file;
    // Model 2 is neither Cook-Torrance (0) nor GGX (1).
    auto data = paint(2, 1, false);
    try {
        data->writeToYmf(&file.materialNode(), "", nullptr);
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "model 2 was written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Model not supported for Ymf writing");
    }
    const std::string inner = representations + "0/com.vemko.Input" + operands + "0" + operands + "1" + operands;
    // The model is examined after Lambert is appended, so the inner sum has operand "0" but no "1"
    // when the exception leaves the writer.
    EXPECT_NE(dynamic_cast<ymf::YmfLambertDiffuseModelNode*>(file.file().getRoot()->nodeAtPath(inner + "0")),
              nullptr);
    EXPECT_EQ(file.file().getRoot()->nodeAtPath(inner + "1"), nullptr);
    // The same unsupported paint does not throw here, because the null material is checked first.
    EXPECT_EQ(data->writeToYmf(nullptr, "", nullptr), nullptr);
}

TEST(CarPaintDataYmf, ACoatTheFilterCannotHoldIsRefusedBeforeAnythingIsReplaced)
{
    SmallMaterial file;
    // Puts a valid filter in place, which the refused write must leave alone.
    ASSERT_NE(paint(0, 1, false)->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    auto rough = paint(0, 1, false);
    KELMIRO::brdf::ClearCoatSpec spec;
    spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
    // A specular model on the coat is what the filter cannot hold; the transmission is refractive,
    // as required.
    spec.specularModel = ymf::SpecularModel::GGX;
    spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    const float up[3] = {0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(rough->coating.createFromValues(spec, up, 1.5f, 0.1f, 0.1f, std::nullopt, 0.0f,
                                                ymf::resource::colorSpecSRGB_E()));
    try {
        rough->writeToYmf(&file.materialNode(), "", nullptr);
        FAIL() << "a rough coat was written";
    } catch (const std::runtime_error& e) {
        // Among the writer's own error texts only the one about the coat contains this name, so
        // the check tells it from the other runtime errors.
        EXPECT_NE(std::string(e.what()).find("VudUrira2"), std::string::npos) << e.what();
    }
    // The coat is checked before the existing representations are touched, so the first filter is
    // still the single child at "0".
    EXPECT_EQ(file.materialNode().getOrCreateRepresentations(false)->numChildren(), 1u);
    EXPECT_NE(dynamic_cast<ymf::YmfClearCoatFilterNode*>(file.file().getRoot()->nodeAtPath(representations + "0")),
              nullptr);
}

} // namespace
