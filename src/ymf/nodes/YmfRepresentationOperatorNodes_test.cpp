/*
 * Builds material representations in temporary files and checks what the car paint, its clear-coat
 * filter and the SVBRDF create, store and read back. Each test makes its own fixture, a file
 * holding one material with one representation, and works on the node that the fixture finds in
 * it. Several tests then reopen the file read-only and fetch the node again, so that the checks
 * see stored data rather than objects left in memory. Stored type names are read through plain
 * HDF5 as well, which keeps that check independent of the node classes.
 */
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"

#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ymf;

// A file with material "m" whose representation "0" is of the given type.
class RepresentationInMaterial
{
public:
    // The representation is the first one appended to a new material, so it gets the name "0".
    // Both representation() and carpaintPath depend on that index and on the material name "m".
    explicit RepresentationInMaterial(const std::string& representationType)
        : type(representationType)
    {
        YmfMaterialNode* material = file.file().getMaterials(true)->create("m", false);
        material->getOrCreateRepresentations(true)->appendOfType(type);
    }

    // Closes the file and opens it again (read-only, lazily when asked), so
    // that what follows reads what was stored.
    void reopen(bool readOnly, bool lazy = false) { file.reopen(readOnly, lazy); }

    // Looked up afresh on each call, so it also works after reopen(). Node pointers taken before a
    // reopen belong to the closed file and must be fetched again.
    YmfMaterialNode* material() { return file.file().getMaterial("m"); }
    template <class T>
    T* representation()
    {
        // Null when the stored representation is of another class than T, so a wrong type name in
        // the constructor shows up here.
        return dynamic_cast<T*>(material()->getRepresentation(0));
    }

    node_testing::TemporaryYmfFile file;

private:
    std::string type;
};

// The "ymf.type" attribute of a group, read with the plain HDF5 API.
std::string storedType(hid_t file, const std::string& group)
{
    if (H5Aexists_by_name(file, group.c_str(), "ymf.type", H5P_DEFAULT) <= 0)
        return "<none>";
    const hid_t attribute = H5Aopen_by_name(file, group.c_str(), "ymf.type", H5P_DEFAULT, H5P_DEFAULT);
    const hid_t stored = H5Aget_type(attribute);
    std::string text;
    // HDF5 strings come in two layouts: a variable-length one is read as a pointer to memory that
    // the library allocates, a fixed-length one straight into a buffer of the stored size.
    if (H5Tis_variable_str(stored) > 0) {
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        char* value = nullptr;
        H5Aread(attribute, type, &value);
        text = value != nullptr ? value : "";
        // The text was allocated by HDF5 and has to go back to its allocator; the copy in the
        // string is made before this.
        H5free_memory(value);
        H5Tclose(type);
    } else {
        text.resize(H5Tget_size(stored));
        H5Aread(attribute, stored, text.data());
        // A fixed-length string may be padded with null characters or fill its field without any.
        // "abc" in a field of 8 bytes is cut to 3 characters, while a full field keeps its whole
        // size.
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    }
    H5Tclose(stored);
    H5Aclose(attribute);
    return text;
}

const std::string carpaintPath = "/com.vemko.Materials/m/com.vemko.Representations/0";

// Rank 0 with null dimensions stores a scalar, unlike the one-dimensional arrays that other tests
// write with rank 1.
void writeFloat(YmfBaseNode& node, const std::string& name, float value)
{
    node.writeDataset(name, &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);
}

TEST(YmfCarpaintNode, CreatesTheWholeOperandChainOnRequest)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    ASSERT_NE(carpaint, nullptr);

    EXPECT_EQ(carpaint->getSpecularModel(false), nullptr);
    EXPECT_FALSE(carpaint->hasChild("com.vemko.Operands")) << "a lookup without create writes nothing";

    // The order of these requests fixes the stored indices checked below. The specular model comes
    // first and brings the filter, input and summation with it, so it is operand 0 of the
    // summation and the diffuse model operand 1. The tabulated BRDF follows the summation in the
    // multiplication, and the flakes follow the filter in the car paint.
    ASSERT_NE(carpaint->getSpecularModel(true), nullptr);
    ASSERT_NE(carpaint->getTabulatedBrdf(true), nullptr);
    ASSERT_NE(carpaint->getFlakes(true), nullptr);
    ASSERT_NE(carpaint->getDiffuseModel(true), nullptr);

    fixture.reopen(true);
    {
        const std::string filter = carpaintPath + "/com.vemko.Operands/0";
        const std::string input = filter + "/com.vemko.Input";
        const std::string summation = input + "/com.vemko.Operands/0";
        const struct
        {
            std::string path;
            const char* type;
        } stored[] = {
            {filter, "com.vemko.ClearCoatFilter"},
            {input, "com.vemko.MultiplicationOperator"},
            {summation, "com.vemko.SummationOperator"},
            {summation + "/com.vemko.Operands/0", "com.vemko.CookTorranceSpecularModel"},
            {summation + "/com.vemko.Operands/1", "com.vemko.LambertDiffuseModel"},
            {input + "/com.vemko.Operands/1", "com.vemko.TabulatedBrdf"},
            {carpaintPath + "/com.vemko.Operands/1", "com.vemko.CarpaintFlakes"},
        };
        for (const auto& node : stored)
            EXPECT_EQ(storedType(fixture.file.file().getFileId(), node.path), node.type) << node.path;
    }

    carpaint = fixture.representation<YmfCarpaintNode>();
    YmfClearCoatFilterNode* filter = carpaint->getClearCoatFilter(false);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getVersion(), (YmfVersion{1, 0, 0}));
    EXPECT_NE(carpaint->getSpecularModel(false), nullptr);
    EXPECT_NE(carpaint->getDiffuseModel(false), nullptr);
    EXPECT_NE(carpaint->getTabulatedBrdf(false), nullptr);
    EXPECT_NE(carpaint->findFlakes(), nullptr);
}

TEST(YmfCarpaintNode, FindsOperandsByClassWhateverTheirIndex)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    // The table is requested before the summation, so the two swap the places they have in the
    // test above: table "0", summation "1". The later calls must still find each by class, and the
    // one with create must return the existing summation rather than append a second.
    YmfTabulatedBrdfNode* tabulated = carpaint->getTabulatedBrdf(true);
    YmfSummationOperatorNode* summation = carpaint->getSummation(true);
    ASSERT_NE(tabulated, nullptr);
    ASSERT_NE(summation, nullptr);
    EXPECT_EQ(tabulated->getName(), "0");
    EXPECT_EQ(summation->getName(), "1");
    EXPECT_EQ(carpaint->getTabulatedBrdf(false), tabulated);
    EXPECT_EQ(carpaint->getSummation(true), summation);
}

TEST(YmfCarpaintNode, InputOfAnotherClassIsReplacedOnlyWhenCreating)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    YmfClearCoatFilterNode* filter = fixture.representation<YmfCarpaintNode>()->getClearCoatFilter(true);
    ASSERT_NE(filter, nullptr);
    // Summation and multiplication are sister classes, so this child occupies the input's name
    // without being usable as the input. Without create the result is null; with create the child
    // gives way to a multiplication.
    filter->createChild("com.vemko.Input", YmfSummationOperatorNode::typeName(), false);
    EXPECT_EQ(filter->getInput(false), nullptr);
    YmfMultiplicationOperatorNode* input = filter->getInput(true);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getTypeName(), "com.vemko.MultiplicationOperator");
}

TEST(YmfCarpaintNode, StoresSpecularLobesAsLocatedUniforms)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    // Negative and zero parameters are included because the lobe values must come back exactly as
    // given, with no clamping or reordering.
    const float lobes[3][3] = {{0.1f, 0.2f, 0.3f}, {1.5f, 2.5f, 3.5f}, {-1.0f, 0.0f, 7.0f}};
    for (const auto& lobe : lobes)
        ASSERT_NE(carpaint->addSpecularLobe(lobe[0], lobe[1], lobe[2], false), nullptr);

    fixture.reopen(true, true);
    carpaint = fixture.representation<YmfCarpaintNode>();
    EXPECT_EQ(carpaint->numSpecularLobes(), 3u);
    YmfCookTorranceSpecularModelNode* specular = carpaint->getSpecularModel(false);
    ASSERT_NE(specular, nullptr);
    auto* lookup = findOrCreateLobesOperator(specular, false);
    ASSERT_NE(lookup, nullptr);
    std::vector<std::string> locations;
    readResourceLocations(lookup, locations);
    // The last part of a location is the lobe count at the time of adding, so three calls on an
    // empty model give 0, 1 and 2.
    EXPECT_EQ(locations, (std::vector<std::string>{"CarPaint1/Specular/Lobes/0", "CarPaint1/Specular/Lobes/1",
                                                   "CarPaint1/Specular/Lobes/2"}));
    for (std::uint64_t i = 0; i < 3; ++i) {
        float p[3] = {0.0f, 0.0f, 0.0f};
        ASSERT_TRUE(carpaint->getSpecularLobe(i, p[0], p[1], p[2])) << i;
        EXPECT_EQ(std::vector<float>(p, p + 3), std::vector<float>(lobes[i], lobes[i] + 3)) << i;
        EXPECT_NE(dynamic_cast<YmfUniformNode*>(
                      fixture.material()->findResources()->nodeAtPath("CarPaint1/Specular/Lobes/" + std::to_string(i))),
                  nullptr);
    }

    // Without a "BrdfModel" on the car paint the variant is empty.
    EXPECT_EQ(specular->readWideStringOr("Variant", L"<absent>"), L"");
    EXPECT_EQ(specular->readWideStringOr("FresnelVariant", L"<absent>"), L"Schlick1994");
    EXPECT_EQ(specular->datasetValueType("Fresnel", false), DatasetValueType::Boolean);
    // The flag is stored as a boolean, yet reading it as an 8-bit integer must work too and give 1
    // for true.
    std::uint8_t fresnel = 0;
    EXPECT_TRUE(specular->readDataset("Fresnel", &fresnel, 1, H5T_NATIVE_UINT8));
    EXPECT_EQ(fresnel, 1);
    EXPECT_EQ(specular->getVersion(), (YmfVersion{1, 0, 0}));
    EXPECT_EQ(specular->getNumLobes(), 3) << "the model inherits the car paint's class";
    // getNumLobes() looks at the node's own "Lobes" lookup, whereas numSpecularLobes() goes on to
    // the specular model. The same car paint therefore gives 0 here and 3 above.
    EXPECT_EQ(carpaint->getNumLobes(), 0) << "the car paint itself has no \"Lobes\" operator";
}

TEST(YmfCarpaintNode, LobeTakesTheCarPaintsVariant)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    // Written before the lobe is added, because addSpecularLobe() takes the variant from the car
    // paint while it sets up the specular model.
    carpaint->writeString("BrdfModel", L"CpaOrmund");
    ASSERT_NE(carpaint->addSpecularLobe(1.0f, 2.0f, 3.0f, false), nullptr);
    EXPECT_EQ(carpaint->getSpecularModel(false)->readWideStringOr("Variant", L""), L"CpaOrmund");
    EXPECT_EQ(carpaint->getSpecularModel(false)->variant(), SpecularModelVariant::CpaOrmund);
    EXPECT_EQ(YmfCarpaintNode::readBrdfModel(carpaint, {}).wstring(), L"CpaOrmund");
}

TEST(YmfCarpaintNode, UniqueLobeNamesKeepExistingResources)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    YmfResourceCollectionNode* resources = fixture.material()->getResources(true);
    // Occupies the location of lobe 0 with a node that is not a uniform resource, so the new lobe
    // has to move to another name.
    YmfDataNode* taken = getDataNodeAtPath(resources, "CarPaint1/Specular/Lobes/0", true);
    ASSERT_NE(taken, nullptr);

    YmfUniformNode* lobe = carpaint->addSpecularLobe(4.0f, 5.0f, 6.0f, true);
    ASSERT_NE(lobe, nullptr);
    // The prefix goes in front of the whole location, not its last part: "CarPaint1/..." becomes
    // "0_CarPaint1/...".
    EXPECT_EQ(lobe->getPath(), "/com.vemko.Materials/m/com.vemko.Resources/0_CarPaint1/Specular/Lobes/0");
    EXPECT_NE(dynamic_cast<YmfDataNode*>(resources->nodeAtPath("CarPaint1/Specular/Lobes/0")), nullptr);
    float p[3] = {0.0f, 0.0f, 0.0f};
    // Reading lobe 0 succeeds only if the lookup recorded the renamed location; the plain one
    // still leads to the data node.
    ASSERT_TRUE(carpaint->getSpecularLobe(0, p[0], p[1], p[2]));
    EXPECT_EQ(p[2], 6.0f);
}

TEST(YmfCarpaintNode, MissingOrShortLobesAreNotRead)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    // The value 9 marks the outputs as untouched. The same array goes through three failing reads,
    // and the last check shows that none of them wrote to it.
    float p[3] = {9.0f, 9.0f, 9.0f};
    EXPECT_FALSE(carpaint->getSpecularLobe(0, p[0], p[1], p[2]));
    EXPECT_EQ(carpaint->numSpecularLobes(), 0u);

    YmfUniformNode* lobe = carpaint->addSpecularLobe(1.0f, 2.0f, 3.0f, false);
    ASSERT_NE(lobe, nullptr);
    EXPECT_FALSE(carpaint->getSpecularLobe(1, p[0], p[1], p[2])) << "beyond the locations";
    const float two[2] = {1.0f, 2.0f};
    const hsize_t dims[1] = {2};
    // Replaces the three stored parameters of the lobe with two, leaving its location valid, so
    // the read fails on the element count alone.
    lobe->writeDataset("Data", two, H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
    EXPECT_FALSE(carpaint->getSpecularLobe(0, p[0], p[1], p[2])) << "fewer than three parameters";
    EXPECT_EQ(std::vector<float>(p, p + 3), std::vector<float>(3, 9.0f));
}

TEST(YmfCarpaintNode, ReadOnlyFileCreatesNoLobe)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    fixture.reopen(true);
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    // Must exist before the creating calls, since it collects the warnings they log.
    const ymf::testing::CapturedLog log;
    EXPECT_EQ(carpaint->addSpecularLobe(1.0f, 2.0f, 3.0f, false), nullptr);
    EXPECT_EQ(carpaint->getFlakes(true), nullptr);
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    // The refused calls must not leave part of the operand tree behind, so the filter is still
    // missing.
    EXPECT_EQ(carpaint->getClearCoatFilter(false), nullptr);
}

TEST(YmfCarpaintNode, SizeComesFromTheFlakeSynthesis)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    auto* info = carpaint->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false);
    writeFloat(*info, "WidthMM", 30.0f);
    writeFloat(*info, "HeightMM", 20.0f);
    EXPECT_FLOAT_EQ(carpaint->widthMM(), 30.0f) << "without flakes the info decides";
    EXPECT_FLOAT_EQ(carpaint->heightMM(), 20.0f);
    EXPECT_EQ(carpaint->widthPixels(), 0);
    EXPECT_EQ(carpaint->heightPixels(), 0);

    YmfCarpaintFlakesNode* flakes = carpaint->getFlakes(true);
    // In this call 64 is the patch height and 32 the patch width, as the pixel sizes below show.
    ASSERT_TRUE(flakes->createPatches(1000, 64, 32, 3, 0));
    const std::uint32_t synth[2] = {4, 3};
    const hsize_t two[1] = {2};
    flakes->writeDataset("SynthSize", synth, H5T_NATIVE_UINT32, sizeof(std::uint32_t), 1, two);
    writeFloat(*flakes, "PatchesWidthMM", 2.0f);

    fixture.reopen(true);
    carpaint = fixture.representation<YmfCarpaintNode>();
    // Width is 4 patches of 32 pixels, 128; height is 3 patches of 64 pixels, 192. In millimetres
    // the width is 4 times 2.0, which is 8, and replaces the 30 of the info.
    EXPECT_EQ(carpaint->widthPixels(), 128);
    EXPECT_EQ(carpaint->heightPixels(), 192);
    EXPECT_FLOAT_EQ(carpaint->widthMM(), 8.0f);
    EXPECT_FLOAT_EQ(carpaint->heightMM(), 20.0f) << "no \"PatchesHeightMM\": the info decides";
}

TEST(YmfCarpaintNode, PixelSizeOfAHugeSynthesisDoesNotWrapAround)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    auto* carpaint = fixture.representation<YmfCarpaintNode>();
    YmfCarpaintFlakesNode* flakes = carpaint->getFlakes(true);
    ASSERT_TRUE(flakes->createPatches(1, 4, 4, 3, 0));
    // 2^30 patches of 4 pixels make 2^32, which would wrap to 0 in 32 bits. The width is held at
    // the largest signed 32-bit value instead, and the height, 3 times 4, is not affected.
    const std::uint32_t synth[2] = {1u << 30, 3};
    const hsize_t two[1] = {2};
    flakes->writeDataset("SynthSize", synth, H5T_NATIVE_UINT32, sizeof(std::uint32_t), 1, two);
    EXPECT_EQ(carpaint->widthPixels(), 2147483647) << "2^30 x 4 pixels do not fit";
    EXPECT_EQ(carpaint->heightPixels(), 12);
}

TEST(YmfCarpaintNode, ReadsSynthSizeStoredAsHalfFloats)
{
    RepresentationInMaterial fixture(YmfCarpaintNode::typeName());
    YmfCarpaintFlakesNode* flakes = fixture.representation<YmfCarpaintNode>()->getFlakes(true);
    // In a half float 0x4400 has exponent 17 - 15 = 2 and no fraction, giving 4. 0x4200 has
    // exponent 16 - 15 = 1 and fraction 0.5, giving 1.5 times 2, or 3.
    const std::uint16_t halves[2] = {0x4400, 0x4200}; // 4.0 and 3.0
    const hsize_t two[1] = {2};
    flakes->writeHalfDataset("SynthSize", halves, 1, two);
    std::uint32_t synth[2] = {0, 0};
    // The values must be converted, not copied as bits: 0x4400 taken as an integer would be 17408.
    // The last call asks for three values with room for two, so it counts on being refused before
    // anything is written.
    ASSERT_TRUE(readUInt32Dataset(flakes, "SynthSize", synth, 2));
    EXPECT_EQ(synth[0], 4u);
    EXPECT_EQ(synth[1], 3u);
    EXPECT_FALSE(readUInt32Dataset(flakes, "SynthSize", synth, 3)) << "another element count";
}

TEST(YmfSvbrdfNode, NamesItsSpecularModelAndFindsItsHeight)
{
    RepresentationInMaterial fixture(YmfSvbrdfNode::typeName());
    auto* svbrdf = fixture.representation<YmfSvbrdfNode>();
    EXPECT_EQ(svbrdf->displayName(), L"SVBRDF");
    EXPECT_EQ(svbrdf->findHeightOperator(), nullptr);

    RepresentationOperands* operands = getOrCreateOperandsNode(svbrdf, true);
    auto* diffuse = dynamic_cast<YmfDiffuseModelNode*>(operands->appendOfType(YmfLambertDiffuseModelNode::typeName()));
    auto* specular = dynamic_cast<YmfSpecularModelNode*>(operands->appendOfType(YmfWardSpecularModelNode::typeName()));
    ASSERT_NE(diffuse, nullptr);
    ASSERT_NE(specular, nullptr);
    EXPECT_EQ(svbrdf->getDiffuseModel(), diffuse);
    EXPECT_EQ(svbrdf->getSpecularModel(), specular);
    EXPECT_EQ(svbrdf->displayName(), L"SVBRDF [Ward]");

    // The diffuse model gets its height first, so that the fallback is seen while the SVBRDF has
    // none. Once the SVBRDF has its own slot, that one takes precedence although the other still
    // exists.
    auto* diffuseHeight = dynamic_cast<YmfResourceOperatorNode*>(
        diffuse->getResources(true)->createChild("Height", YmfResourceLookupOperatorNode::typeName(), false));
    ASSERT_NE(diffuseHeight, nullptr);
    EXPECT_EQ(svbrdf->findHeightOperator(), diffuseHeight);
    auto* ownHeight = dynamic_cast<YmfResourceOperatorNode*>(
        svbrdf->getResources(true)->createChild("Height", YmfResourceLookupOperatorNode::typeName(), false));
    EXPECT_EQ(svbrdf->findHeightOperator(), ownHeight);
}

} // namespace
