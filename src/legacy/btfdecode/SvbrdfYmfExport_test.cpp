/*
 * Checks the YMF export of legacy SVBRDFs by building small legacy files in memory, decoding them
 * with the real loader and exporting the result into a SmallMaterial. legacyFile produces texels
 * with predictable numbers, and readFloats, locations and resourceAt fetch what the export stored
 * so that it can be compared with those numbers. The tests cover mip maps, uniform values, the
 * texture origin, repeated exports and the exceptions. For the exceptions they also pin down what
 * remains in the representation, so moving a check inside exportToYmf can break them.
 */
#include "legacy/btfdecode/Svbrdf.h"

#include "brdf/Svbrdf.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::svbrdfModelWord;
using ymf::node_testing::SmallMaterial;

// Legacy model 6 (the one of model word 0) with three channels.
constexpr std::uint32_t kModel = 6;

// Asks a scratch decoder for the number of floats per texel of a three-channel model, so the tests
// need no size table of their own. The result includes the shadow parameters.
int texelSizeOf(std::uint32_t modelId, std::uint32_t shadowType)
{
    svbrdf scratch;
    scratch.configure(static_cast<int>(modelId), static_cast<int>(shadowType), 3, 1);
    return scratch.texelSize;
}

// Texel i: normal, diffuse (0.1, 0.2, 0.3) + i / 10, the given specular
// colour, then parameters 0.5 + i / 10 + k / 100 up to the texel size.
std::unique_ptr<svbrdf> legacyFile(const std::vector<std::array<float, 3>>& speculars,
                                   const std::vector<std::array<float, 3>>& normals, std::uint32_t shadowType = 0,
                                   std::uint32_t modelId = kModel, std::uint32_t channels = 3,
                                   const std::string& xml = "<measurement/>")
{
    legacy::testing::SvbrdfLayout layout;
    layout.container.width = static_cast<std::uint32_t>(speculars.size());
    layout.container.height = 1;
    layout.container.xml = xml;
    layout.modelWord = svbrdfModelWord(modelId, shadowType, channels);
    // Size 0 is a placeholder for other channel counts, whose texels are made in the branch below.
    const int size = channels == 3 ? texelSizeOf(modelId, shadowType) : 0;
    if (channels != 3) {
        svbrdf scratch;
        scratch.configure(static_cast<int>(modelId), static_cast<int>(shadowType), static_cast<int>(channels), 1);
        // Zeros for exactly one texel, so with a channel count other than 3 the callers must pass
        // a single specular entry; the given colours and normals are not used.
        layout.texels.assign(static_cast<std::size_t>(scratch.texelSize), 0.0f);
    }
    // The specular list sets the number of texels, so normals needs at least as many entries.
    for (std::size_t i = 0; i < speculars.size() && channels == 3; ++i) {
        const float step = 0.1f * static_cast<float>(i);
        std::vector<float> texel{normals[i][0], normals[i][1], normals[i][2], 0.1f + step, 0.2f + step, 0.3f + step,
                                 speculars[i][0], speculars[i][1], speculars[i][2]};
        // Fills the texel up to its full size, shadow parameters included. Parameter 9 is 0.59 in
        // texel 0 and 0.69 in texel 1, which makes a shifted channel or a swapped texel show up in
        // the comparison.
        for (int k = 9; k < size; ++k)
            texel.push_back(0.5f + step + 0.01f * static_cast<float>(k));
        layout.texels.insert(layout.texels.end(), texel.begin(), texel.end());
    }
    legacy::testing::ByteWriter out;
    writeSvbrdf(out, layout);
    return legacy::testing::loadFromBytes<svbrdf>(out.bytes());
}

// Reads a whole dataset and reports its shape in dims. A null node or a missing dataset gives an
// empty vector, so the caller's comparison fails instead of crashing; with a null node dims keeps
// its earlier content.
std::vector<float> readFloats(const ymf::YmfBaseNode* node, const std::string& name, std::vector<hsize_t>& dims)
{
    std::vector<float> values;
    if (!node || !node->readDatasetShape(name, dims))
        return values;
    // The element count is the product of the dimensions, so 1, 2, 3 gives 6 floats.
    hsize_t count = 1;
    for (hsize_t d : dims)
        count *= d;
    values.resize(count);
    EXPECT_TRUE(node->readDataset(name, values.data(), count, H5T_NATIVE_FLOAT));
    return values;
}

// Returns an empty list for a null node, so a missing lookup shows up as a failed comparison.
std::vector<std::string> locations(const ymf::YmfBaseNode* node)
{
    std::vector<std::string> list;
    if (node)
        node->readStringList("ResourceLocations", list);
    return list;
}

// Paths are looked up below the material's resources, the same form in which the lookups store
// their locations.
ymf::YmfResourceNode* resourceAt(SmallMaterial& file, const std::string& location)
{
    return ymf::getResourceNodeByPath(&file.materialResources(), location);
}

// Exports into a newly added representation and returns the exception's text, or "exported" when
// none was thrown. The representation stays in the file, so the caller can inspect what the failed
// export left behind.
std::string exportError(const svbrdf& decoder, SmallMaterial& file, bool writeResources = true)
{
    try {
        decoder.exportToYmf(file.addRepresentation<ymf::YmfSvbrdfNode>(), nullptr, writeResources);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "exported";
}

TEST(SvbrdfYmfExport, TextureRoundTripThroughTheSvbrdfLoader)
{
    // Pure red and pure green specular colours give two different greys, 11 / 32 = 0.34375 and 16
    // / 32 = 0.5, so a mistake in the weights or in the texel order is noticed.
    const auto decoder = legacyFile({{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0.6f, 0, 0.8f}});
    const int lobes = decoder->texelSizeWithoutShadow - 9;
    ASSERT_GT(lobes, 0);
    SmallMaterial file;
    // This node serves as the colour spec that the two colour resources must link to.
    auto* spec = file.materialResources().createChild<ymf::YmfTrichromaticColorNode>("Spec", false);
    ASSERT_NE(spec, nullptr);
    decoder->exportToYmf(file.addRepresentation<ymf::YmfSvbrdfNode>(), spec, true);
    // The checks below fetch their nodes anew after reopening, so they see what was stored in the
    // file.
    file.reopen();

    const struct
    {
        const char* location;
        hsize_t channels;
        // Empty vectors mark the lobes, whose expected values are computed in the loop because
        // their number depends on the model.
        std::vector<float> texel0, texel1;
        bool colorSpec;
    } cases[] = {
        {"SVBRDF/Normal", 3, {0, 0, 1}, {0.6f, 0, 0.8f}, false},
        {"DiffuseModel/Color", 3, {0.1f, 0.2f, 0.3f}, {0.2f, 0.3f, 0.4f}, true},
        {"SpecularModel/Color", 3, {0.34375f, 0.34375f, 0.34375f}, {0.5f, 0.5f, 0.5f}, true},
        {"SpecularModel/Lobes", static_cast<hsize_t>(lobes), {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto* mipMap = dynamic_cast<ymf::YmfMipMapNode*>(resourceAt(file, c.location));
        ASSERT_NE(mipMap, nullptr);
        EXPECT_EQ(mipMap->numChildren(), 1u);
        std::vector<hsize_t> dims;
        const auto values = readFloats(mipMap->getChild("0"), "Data", dims);
        // Height comes before width: one row of two texels.
        ASSERT_EQ(dims, (std::vector<hsize_t>{1, 2, c.channels}));
        std::vector<float> texel0(values.begin(), values.begin() + c.channels);
        std::vector<float> texel1(values.begin() + c.channels, values.end());
        if (c.texel0.empty()) {
            for (hsize_t k = 0; k < c.channels; ++k) {
                // Lobe k is float 9 + k of the texel, which legacyFile filled with 0.5 plus a
                // hundredth of that index; texel 1 lies 0.1 higher.
                EXPECT_FLOAT_EQ(texel0[k], 0.5f + 0.01f * static_cast<float>(9 + k));
                EXPECT_FLOAT_EQ(texel1[k], 0.6f + 0.01f * static_cast<float>(9 + k));
            }
        } else {
            // Texel 0 can be compared exactly, since its step is zero and 11 / 32 is exact in
            // binary. Texel 1 holds rounded sums such as 0.2f + 0.1f and needs the tolerance.
            EXPECT_EQ(texel0, c.texel0);
            for (hsize_t k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(texel1[k], c.texel1[k]);
        }
        // The XML of this file names no handedness, which gives the top left origin.
        EXPECT_TRUE(mipMap->getTextureOrigin({}, true) == ymf::TextureOriginBase::TOP_LEFT);
        // Two texels across and one down, each times the pixel size of its axis.
        EXPECT_FLOAT_EQ(mipMap->widthMM(-1.0f, true), 2.0f * decoder->description.pixelSize(0));
        EXPECT_FLOAT_EQ(mipMap->heightMM(-1.0f, true), decoder->description.pixelSize(1));
        std::string link;
        // The link must exist on the two colour resources and be absent from the normals and the
        // lobes.
        EXPECT_EQ(mipMap->readLink("ColorSpec", link, false), c.colorSpec);
    }

    auto* representation = dynamic_cast<ymf::YmfSvbrdfNode*>(file.materialNode().getRepresentation(0));
    ASSERT_NE(representation, nullptr);
    auto* diffuse = representation->getDiffuseModel();
    auto* specular = representation->getSpecularModel();
    ASSERT_NE(diffuse, nullptr);
    ASSERT_NE(specular, nullptr);
    EXPECT_EQ(diffuse->getTypeName(), "com.vemko.LambertDiffuseModel");
    EXPECT_EQ(diffuse->getVersion(), (ymf::YmfVersion{1, 0, 0}));
    EXPECT_EQ(locations(diffuse->findResources()->getChild("Normal")), (std::vector<std::string>{"SVBRDF/Normal"}));
    // Both models must point at the one normal resource; the export copies the lookup to the
    // specular model.
    EXPECT_EQ(locations(specular->findResources()->getChild("Normal")), (std::vector<std::string>{"SVBRDF/Normal"}));
    EXPECT_EQ(locations(specular->findResources()->getChild(ymf::semanticResourceName(5))),
              (std::vector<std::string>{"SpecularModel/Lobes"}));

    // The representation library reads it as an SVBRDF of the legacy
    // model's current counterpart.
    brdf::svbrdf loaded;
    loaded.loadFromRepresentationNode(representation, nullptr);
    EXPECT_TRUE(loaded.modelInfo == common::brdfModelInfoForLegacyModel(kModel));
    const auto& diffuseColor = loaded.parameterResource(0);
    ASSERT_NE(diffuseColor, nullptr);
    float values[3] = {};
    // With two texels across, 0.75 is the centre of the second one, (1 + 0.5) / 2, and 0.5 the
    // centre of the only row. The values must therefore be those of texel 1, 0.2 and 0.4 in the
    // first and third channel.
    ASSERT_TRUE(diffuseColor->getValuesAt(values, 3, 0.75f, 0.5f, {}, 0, false, true));
    EXPECT_FLOAT_EQ(values[0], 0.2f);
    EXPECT_FLOAT_EQ(values[2], 0.4f);
}

// A single texel must not become a mip map: normals and lobes are expected as uniform nodes and
// the two colours as trichromatic nodes.
TEST(SvbrdfYmfExport, SingleTexelBecomesUniformValues)
{
    const auto decoder = legacyFile({{0, 0, 1}}, {{0, 0.6f, 0.8f}});
    SmallMaterial file;
    decoder->exportToYmf(file.addRepresentation<ymf::YmfSvbrdfNode>(), nullptr, true);
    file.reopen();

    std::vector<hsize_t> dims;
    auto* normal = dynamic_cast<ymf::YmfUniformNode*>(resourceAt(file, "SVBRDF/Normal"));
    EXPECT_EQ(readFloats(normal, "Data", dims), (std::vector<float>{0, 0.6f, 0.8f}));
    auto* diffuse = dynamic_cast<ymf::YmfTrichromaticColorNode*>(resourceAt(file, "DiffuseModel/Color"));
    EXPECT_EQ(readFloats(diffuse, "Values", dims), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    auto* specular = dynamic_cast<ymf::YmfTrichromaticColorNode*>(resourceAt(file, "SpecularModel/Color"));
    // Pure blue has the weight 5 / 32 = 0.15625, which together with the round trip test covers
    // the three grey weights.
    EXPECT_EQ(readFloats(specular, "Values", dims), (std::vector<float>{0.15625f, 0.15625f, 0.15625f}));
    auto* lobes = dynamic_cast<ymf::YmfUniformNode*>(resourceAt(file, "SpecularModel/Lobes"));
    EXPECT_EQ(readFloats(lobes, "Data", dims).size(), static_cast<std::size_t>(decoder->texelSizeWithoutShadow - 9));
}

TEST(SvbrdfYmfExport, RightHandedHeaderGivesBottomLeftOrigins)
{
    // The handedness entry in the XML is what sets metaRightHanded. Two texels are needed because
    // the export sets a texture origin only on mip maps.
    const auto decoder = legacyFile({{1, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}}, 0, kModel, 3,
                                    R"(<measurement><meta><entry name="Handedness" value="right"/></meta></measurement>)");
    ASSERT_TRUE(decoder->description.metaRightHanded);
    SmallMaterial file;
    decoder->exportToYmf(file.addRepresentation<ymf::YmfSvbrdfNode>(), nullptr, true);
    for (const char* location : {"SVBRDF/Normal", "DiffuseModel/Color", "SpecularModel/Color", "SpecularModel/Lobes"})
        EXPECT_TRUE(resourceAt(file, location)->getTextureOrigin({}, true) == ymf::TextureOriginBase::BOTTOM_LEFT)
            << location;
}

TEST(SvbrdfYmfExport, TakenLocationGetsAUniqueNameAndDiffuseModelIsKept)
{
    const auto decoder = legacyFile({{1, 0, 0}}, {{0, 0, 1}});
    SmallMaterial file;
    auto* representation = file.addRepresentation<ymf::YmfSvbrdfNode>();
    decoder->exportToYmf(representation, nullptr, true);
    // The second export finds SVBRDF/Normal taken. It reuses the diffuse model and its normal
    // lookup, but the new resource gets a location of its own.
    decoder->exportToYmf(representation, nullptr, true);

    auto* operands = ymf::getOperandsNode(representation);
    int diffuseModels = 0;
    // Each comparison adds 1 for an operand that is a diffuse model and 0 for others, so the sum
    // counts them.
    for (std::uint64_t i = 0; i < operands->numChildren(); ++i)
        diffuseModels += dynamic_cast<ymf::YmfDiffuseModelNode*>(ymf::getRepresentationAt(operands, i)) != nullptr;
    EXPECT_EQ(diffuseModels, 1);
    auto* diffuse = representation->getDiffuseModel();
    const auto normalLocations = locations(diffuse->findResources()->getChild("Normal"));
    EXPECT_EQ(normalLocations, (std::vector<std::string>{"0_SVBRDF/Normal"}));
    // The specular model reads the new normals too.
    EXPECT_EQ(locations(representation->getSpecularModel()->findResources()->getChild("Normal")), normalLocations);
    EXPECT_NE(dynamic_cast<ymf::YmfUniformNode*>(resourceAt(file, "0_SVBRDF/Normal")), nullptr);
    // The resource of the first export stays in the file, although the lookups now point to the
    // second one.
    EXPECT_NE(dynamic_cast<ymf::YmfUniformNode*>(resourceAt(file, "SVBRDF/Normal")), nullptr);
}

TEST(SvbrdfYmfExport, RefusalsAndWhatTheyLeave)
{
    {
        SmallMaterial file;
        EXPECT_EQ(exportError(*legacyFile({{1, 0, 0}}, {{0, 0, 1}}, 0, kModel, 1), file), "Not implemented yet.");
        // The channel count is tested first, so not even the operands node may exist.
        EXPECT_EQ(ymf::getOperandsNode(file.materialNode().getRepresentation(0)), nullptr);
    }
    {
        SmallMaterial file;
        EXPECT_EQ(exportError(*legacyFile({{1, 0, 0}}, {{0, 0, 1}}), file, false), "Not implemented.");
        auto* representation = dynamic_cast<ymf::YmfSvbrdfNode*>(file.materialNode().getRepresentation(0));
        // Without resources the models are still made before the exception, but no normals are.
        EXPECT_NE(representation->getSpecularModel(), nullptr);
        EXPECT_EQ(resourceAt(file, "SVBRDF/Normal"), nullptr);
    }
    for (const auto& [id, message] : {std::pair{21, "unsupported BRDF model (VRED Plastic)"},
                                      std::pair{22, "invalid BRDF model"}}) {
        auto decoder = legacyFile({{1, 0, 0}}, {{0, 0, 1}});
        // The id is changed after loading, so the texels stay those of a valid file and only the
        // model lookup of the export fails.
        decoder->modelId = id;
        SmallMaterial file;
        EXPECT_EQ(exportError(*decoder, file), message);
        // The diffuse model is created before the specular model is looked up, so it remains after
        // the failure.
        EXPECT_NE(dynamic_cast<ymf::YmfSvbrdfNode*>(file.materialNode().getRepresentation(0))->getDiffuseModel(),
                  nullptr);
    }
    {
        // A read-only file ends the export at the first resource, not as a
        // success.
        SmallMaterial file;
        // A first successful export puts the models and lookups in place, so the read-only attempt
        // gets as far as creating a resource.
        legacyFile({{1, 0, 0}}, {{0, 0, 1}})->exportToYmf(file.addRepresentation<ymf::YmfSvbrdfNode>(), nullptr, true);
        file.reopen(true);
        auto* representation = dynamic_cast<ymf::YmfSvbrdfNode*>(file.materialNode().getRepresentation(0));
        ASSERT_NE(representation, nullptr);
        std::string message = "exported";
        try {
            // Calls the export directly because exportError would first add a representation, and
            // this file is now read-only.
            legacyFile({{1, 0, 0}}, {{0, 0, 1}})->exportToYmf(representation, nullptr, true);
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "Cannot create the resource SVBRDF/Normal");
    }
    {
        SmallMaterial file;
        EXPECT_EQ(exportError(*legacyFile({{1, 0, 0}}, {{0, 0, 1}}, 1), file),
                  "Shadow models not implemented yet for Ymf.");
        // The shadow model is refused at the very end, so the four resources must exist despite
        // the exception.
        for (const char* location :
             {"SVBRDF/Normal", "DiffuseModel/Color", "SpecularModel/Color", "SpecularModel/Lobes"})
            EXPECT_NE(resourceAt(file, location), nullptr) << location;
    }
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
