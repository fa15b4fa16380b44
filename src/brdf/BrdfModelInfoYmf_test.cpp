/*
 * Checks how BRDF records are stored in and read from Ymf files. Each test works on temporary
 * files; the helpers find or create the representation "rep", fetch one of its operands as a
 * specular node, and list the file's objects with the external h5dump tool. Some tests write a
 * record and compare what comes back, others put datasets on the node by hand to reach defaults
 * and malformed values. After a reopen the nodes are fetched again from the file and the earlier
 * pointers are left alone.
 */
#include "brdf/BrdfModelInfo.h"
#include "brdf/testing/LibraryLogCapture.h"

#include "utils/logging/Logger.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brdf_model_info_ymf_test {

using namespace KELMIRO::brdf;
using Model = ymf::SpecularModel;
using Fresnel = ymf::FresnelVariant;
using ymf::node_testing::TemporaryYmfFile;

// The objects of a file as h5dump lists them ("dataset /rep/...").
std::string h5dumpObjects(const std::wstring& path)
{
    // Error output is merged into the listing, so a failed h5dump run shows up in the text that
    // the assertions print.
    const std::string command = "h5dump -n 1 '" + std::filesystem::path(path).string() + "' 2>&1";
    // pclose is the deleter, so the pipe is closed on every way out, also when appending to the
    // string throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("h5dump did not start");
    std::string output;
    std::array<char, 4096> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    return output;
}

bool lists(const std::string& dump, const std::string& object)
{
    // The newline pins the end of the name. Without it a search for ".../0/Fresnel" would also
    // succeed on ".../0/FresnelVariant".
    return dump.find(object + "\n") != std::string::npos;
}

ymf::YmfRepresentationNode* representation(TemporaryYmfFile& file)
{
    // Looks for the node before creating it, so the same call works on a new file, on later calls
    // and after a reopen.
    auto* node = dynamic_cast<ymf::YmfRepresentationNode*>(file.root().getChild("rep"));
    if (node == nullptr)
        node = file.root().createChild<ymf::YmfSvbrdfNode>("rep", false);
    return node;
}

// Gives null both when there is no operand list and when the child at the index is not a specular
// model, so callers assert on the result before using it.
ymf::YmfSpecularModelNode* operand(TemporaryYmfFile& file, std::uint64_t index)
{
    ymf::RepresentationOperands* operands = ymf::getOperandsNode(representation(file));
    return operands == nullptr ? nullptr
                               : dynamic_cast<ymf::YmfSpecularModelNode*>(ymf::getRepresentationAt(operands, index));
}

using LogCapture = KELMIRO::brdf::testing::LibraryLogCapture;

// Writes a choice of presets, reopens the file and compares the record, the node type and the
// exact set of datasets. The rows cover the models that always store "Normalized", those that
// leave it out, and content that raises the version.
TEST(BrdfModelInfoYmf, RoundTripsThroughTheFile)
{
    struct Case
    {
        int preset;
        const char* typeName;
        bool normalizedStored;
        ymf::YmfVersion version; // the least version that holds the model
    };
    const Case cases[] = {
        {47, "com.vemko.GGXSpecularModel", false, {1, 100, 0}},         // normalised GGX: no "Normalized"
        {2, "com.vemko.PhongSpecularModel", true, {1, 0, 0}},           // Phong always
        {0, "com.vemko.PhongSpecularModel", true, {1, 0, 0}},           // unnormalised Phong
        {16, "com.vemko.BlinnPhongSpecularModel", true, {1, 0, 0}},     // Blinn-Phong always
        {42, "com.vemko.WardSpecularModel", false, {1, 100, 0}},        // anisotropic Ward with Fresnel
        {19, "com.vemko.CookTorranceSpecularModel", false, {1, 1, 0}},  // Schlick outside a car paint
        {51, "com.vemko.GGXSpecularModel", false, {1, 7, 0}},           // Ross2005
        {17, "com.vemko.CookTorranceSpecularModel", false, {1, 8, 0}},  // Fresnel without a variant
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("preset " + std::to_string(c.preset));
        // Every preset gets its own file, since a second write into the same one would reuse or
        // replace the earlier operand.
        TemporaryYmfFile file;
        const BrdfModelInfo info = BrdfModelInfo::fromModelId(c.preset);
        ymf::YmfSpecularModelNode* written = info.writeToYmf(representation(file));
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->getTypeName(), c.typeName);
        // The operand list was empty, so the child count that forms the name is 0.
        EXPECT_EQ(written->getName(), "0");
        EXPECT_TRUE(written->getVersion() == c.version) << written->getVersion().toWString(true);
        // From here on the checks see what reached the disk and not the state of the nodes just
        // written.
        file.reopen(true, false);

        const ymf::YmfSpecularModelNode* node = operand(file, 0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getTypeName(), c.typeName);
        // The empty anisotropy default and the null sheen node add nothing, so equality rests on
        // the stored datasets alone.
        EXPECT_TRUE(BrdfModelInfo(node, {}, nullptr) == info);
        EXPECT_TRUE(BrdfModelInfo(node, {}, nullptr).createModel() != nullptr);

        const std::string dump = h5dumpObjects(file.file().getPath());
        const std::string prefix = " dataset    /rep/com.vemko.Operands/0/";
        // For a missing flag the constructor assumes true, so the record comparison above cannot
        // tell a stored true from an absent one; the listing can.
        EXPECT_EQ(lists(dump, prefix + "Normalized"), c.normalizedStored) << dump;
        EXPECT_TRUE(lists(dump, prefix + "Variant")) << dump;
        EXPECT_TRUE(lists(dump, prefix + "Anisotropic")) << dump;
        EXPECT_TRUE(lists(dump, prefix + "Fresnel")) << dump;
        EXPECT_TRUE(lists(dump, prefix + "NumLobes")) << dump;
        // A preset may have Fresnel on without naming a variant, and then only the flag is stored.
        EXPECT_EQ(lists(dump, prefix + "FresnelVariant"), !info.fresnelVariant.empty()) << dump;
        // None of these presets names an anisotropy variant or is a Gaussian model, so neither
        // dataset may appear.
        EXPECT_FALSE(lists(dump, prefix + "AnisotropyVariant")) << dump;
        EXPECT_FALSE(lists(dump, prefix + "OriginalSpecularModel")) << dump;
    }
}

// Covers the branch of writeToYmf that finds a specular operand of a different type and recreates
// it in place.
TEST(BrdfModelInfoYmf, WardRecordReplacesThePhongNodeUnderItsName)
{
    TemporaryYmfFile file;
    ymf::YmfRepresentationNode* rep = representation(file);
    // A diffuse operand first: the specular model is found by its class.
    ymf::getOrCreateOperandsNode(rep, true)->createChild("0", ymf::YmfLambertDiffuseModelNode::typeName(), false);
    BrdfModelInfo::fromModelId(2).writeToYmf(rep);
    // Index 0 holds the diffuse model, so the new specular operand has to be the second child.
    ASSERT_NE(operand(file, 1), nullptr);
    EXPECT_EQ(operand(file, 1)->getTypeName(), "com.vemko.PhongSpecularModel");

    BrdfModelInfo ward = BrdfModelInfo::fromModelId(25);
    // The variant is set by hand so that the test also covers the write of "AnisotropyVariant".
    ward.anisotropyVariant = ymf::AnisotropyVariant::Covariance;
    ymf::YmfSpecularModelNode* node = ward.writeToYmf(rep);
    EXPECT_EQ(node->getName(), "1");
    file.reopen(true, false);
    // Still two operands: the Ward node took the place of the Phong node and was not appended as
    // "2".
    EXPECT_EQ(ymf::getOperandsNode(representation(file))->numChildren(), 2u);
    const ymf::YmfSpecularModelNode* stored = operand(file, 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getTypeName(), "com.vemko.WardSpecularModel");
    const BrdfModelInfo read(stored, {}, nullptr);
    EXPECT_TRUE(read == ward);
    EXPECT_TRUE(read.anisotropyVariant == ymf::AnisotropyVariant::Covariance);
    const std::string dump = h5dumpObjects(file.file().getPath());
    // Phong always stores this flag and a normalised Ward record never writes it, so its absence
    // shows that the old datasets did not survive the change of type.
    EXPECT_FALSE(lists(dump, " dataset    /rep/com.vemko.Operands/1/Normalized")) << "the Phong node's datasets went";
    EXPECT_TRUE(lists(dump, " dataset    /rep/com.vemko.Operands/1/AnisotropyVariant")) << dump;
}

// The counterpart of the replacement test: the type is the same in both writes, so the node is
// kept. The second write leaves out a true "Normalized", and the false from the first write is
// what the reader finds.
TEST(BrdfModelInfoYmf, RewritingKeepsDatasetsTheRecordDoesNotWrite)
{
    TemporaryYmfFile file;
    ymf::YmfRepresentationNode* rep = representation(file);
    BrdfModelInfo info = BrdfModelInfo::fromModelId(45);
    info.normalized = false;
    info.writeToYmf(rep);
    info.normalized = true;
    info.writeToYmf(rep);
    EXPECT_FALSE(BrdfModelInfo(operand(file, 0), {}, nullptr).normalized) << "an earlier \"Normalized\" stays";
}

// Three models have no node type: the one in a default record, Gaussian2, and a spelling that
// equals no known name. Each must throw before the operand list is created.
TEST(BrdfModelInfoYmf, WritingRefusesModelsWithoutANode)
{
    TemporaryYmfFile file;
    BrdfModelInfo info;
    try {
        info.writeToYmf(representation(file));
        // Reached only if nothing was thrown. ADD_FAILURE records the failure and lets the later
        // cases still run.
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown brdf specular model!");
    }
    info.model = Model::Gaussian2;
    try {
        info.writeToYmf(representation(file));
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Gaussian2 model not intended for storage in Ymf file");
    }
    // The hyphen makes this text differ from the known Cook-Torrance model, which shows that names
    // are compared exactly.
    info.model = Model(std::wstring(L"Cook-Torrance"));
    EXPECT_THROW(info.writeToYmf(representation(file)), std::runtime_error);
    // The type name is looked up before operands are created, so three refused writes leave no
    // operand list behind.
    EXPECT_EQ(ymf::getOperandsNode(representation(file)), nullptr) << "nothing created";
}

// Follows one Gaussian node through its states: as written, with the original model removed, with
// tables added by hand, and with an unsupported phi count.
TEST(BrdfModelInfoYmf, GaussianNodesAndTheirDefaults)
{
    TemporaryYmfFile file;
    BrdfModelInfo gaussian;
    gaussian.model = Model::Gaussian;
    gaussian.originalModel = Model::CookTorrance;
    gaussian.writeToYmf(representation(file));
    ymf::YmfSpecularModelNode* node = operand(file, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(BrdfModelInfo(node, {}, nullptr).originalModel == Model::CookTorrance);

    // Without this dataset the node falls back to Ward, which differs from the Cook-Torrance
    // written above, so the default is told apart from a leftover value.
    node->removeDataset("OriginalSpecularModel");
    const std::vector<float> angles = {0.0f, 0.4f, 0.8f};
    // HDF5 takes the extent by pointer, so the dimension needs a named variable of type hsize_t.
    const hsize_t three = 3;
    node->writeDataset("Angles", angles.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &three);
    const std::int32_t lobes = 2, parameters = 5;
    node->writeDataset("NumLobes", &lobes, H5T_NATIVE_INT32, sizeof(lobes), 0, nullptr);
    node->writeDataset("NumParams", &parameters, H5T_NATIVE_INT32, sizeof(parameters), 0, nullptr);
    const BrdfModelInfo read(node, {}, nullptr);
    EXPECT_TRUE(read.originalModel == Model::Ward) << "absent: Ward";
    EXPECT_EQ(read.numGaussLobes, 2);
    EXPECT_EQ(read.numGaussParams, 5);
    EXPECT_EQ(read.gaussThetaAngles, angles);
    // The stored count 2 belongs to numGaussLobes for a Gaussian node; numLobes stays at its
    // default.
    EXPECT_EQ(read.numLobes, 1);
    // 2 lobes times 5 parameters times 3 theta angles gives 30.
    EXPECT_EQ(read.createModel()->getNumberOfGaussianLobeParameters(), 30);
    // The Gaussian fields take part in the comparison once there is an
    // original model.
    BrdfModelInfo other = read;
    other.numGaussParams = 4;
    EXPECT_FALSE(read == other);

    const float phi[2] = {0.0f, 1.0f};
    const hsize_t two = 2;
    node->writeDataset("PhiAngles", phi, H5T_NATIVE_FLOAT, sizeof(float), 1, &two);
    // Set up just before the read under test, so the expected text is that read's single warning.
    LogCapture log;
    EXPECT_EQ(BrdfModelInfo(node, {}, nullptr).numGaussLobes, 2) << "read all the same";
    EXPECT_EQ(log.text(), "warning|Unsupported Gaussian model with 2 phi angles encountered.\n");
}

// Puts datasets of the wrong type, size or range on valid nodes. Wrong types fall back to defaults
// while the record is read; counts of the right type pass unchanged and are refused only by
// createModel.
TEST(BrdfModelInfoYmf, HostileDatasetsReadAsDefaultsOrAreRefusedAtCreation)
{
    TemporaryYmfFile file;
    BrdfModelInfo gaussian;
    gaussian.model = Model::Gaussian;
    gaussian.originalModel = Model::GGX;
    ymf::YmfSpecularModelNode* node = gaussian.writeToYmf(representation(file));

    const std::int32_t twoValues[2] = {4, 4};
    const hsize_t two = 2;
    node->writeDataset("NumParams", twoValues, H5T_NATIVE_INT32, sizeof(std::int32_t), 1, &two);
    // The text says false, yet the expected result is true: a string is not parsed as a flag, and
    // the default applies.
    node->writeString("Normalized", L"false");
    // Both values would count as true if floats were converted, so the false results below can
    // only come from the defaults.
    const float flags[2] = {1.0f, 1.0f};
    node->writeDataset("Anisotropic", flags, H5T_NATIVE_FLOAT, sizeof(float), 1, &two);
    node->writeDataset("Fresnel", flags, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
    const std::int32_t negative = -7;
    // The constructor does not check the range of a count, so -7 is expected in the record as it
    // stands.
    node->writeDataset("NumLobes", &negative, H5T_NATIVE_INT32, sizeof(negative), 0, nullptr);
    std::vector<float> manyAngles(200000, 0.5f);
    const hsize_t many = manyAngles.size();
    node->writeDataset("Angles", manyAngles.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &many);

    BrdfModelInfo read(node, {}, nullptr);
    EXPECT_EQ(read.numGaussParams, 4) << "two values: the default";
    EXPECT_TRUE(read.normalized) << "a text: the default";
    EXPECT_FALSE(read.anisotropic) << "two floats: the default";
    EXPECT_FALSE(read.fresnel) << "a float: the default";
    EXPECT_EQ(read.numGaussLobes, -7);
    EXPECT_EQ(read.gaussThetaAngles.size(), manyAngles.size());
    EXPECT_THROW(read.createModel(), std::runtime_error) << "negative lobe count";
    // 1048576 lobes times 4 parameters times 200000 angles is about 839 billion, far above the
    // 2147483647 that a 32-bit int can hold.
    const std::int32_t hugeLobes = 1 << 20;
    node->writeDataset("NumLobes", &hugeLobes, H5T_NATIVE_INT32, sizeof(hugeLobes), 0, nullptr);
    EXPECT_THROW(BrdfModelInfo(node, {}, nullptr).createModel(), std::runtime_error) << "table beyond int";
    node->removeDataset("Angles");
    // Rank 0 stores only the first of the two values, so the lobe count is a valid 4 and the
    // missing angles alone must cause the throw.
    node->writeDataset("NumLobes", twoValues, H5T_NATIVE_INT32, sizeof(std::int32_t), 0, nullptr);
    EXPECT_THROW(BrdfModelInfo(node, {}, nullptr).createModel(), std::runtime_error) << "no theta angles";

    // A non-Gaussian node with a negative lobe count cannot be created.
    BrdfModelInfo ggx = BrdfModelInfo::fromModelId(45);
    TemporaryYmfFile second;
    ymf::YmfSpecularModelNode* ggxNode = ggx.writeToYmf(representation(second));
    ggxNode->writeDataset("NumLobes", &negative, H5T_NATIVE_INT32, sizeof(negative), 0, nullptr);
    ggxNode->writeDataset("FresnelVariant", flags, H5T_NATIVE_FLOAT, sizeof(float), 1, &two);
    const BrdfModelInfo hostile(ggxNode, {}, nullptr);
    EXPECT_TRUE(hostile.fresnelVariant.empty()) << "not a text: absent";
    EXPECT_EQ(hostile.numLobes, -7);
    EXPECT_THROW(hostile.createModel(), std::runtime_error);
}

// Reads nodes that were created directly and not through writeToYmf, so values absent from them
// show the constructor's own defaults.
TEST(BrdfModelInfoYmf, NodeDefaultsAndSheen)
{
    EXPECT_TRUE(BrdfModelInfo(nullptr, {}, nullptr) == BrdfModelInfo());
    TemporaryYmfFile file;
    auto* ggx = file.root().createChild<ymf::YmfGGXSpecularModelNode>("ggx", false);
    auto* sheen = file.root().createChild<ymf::YmfCharlieSheenModelNode>("sheen", false);
    const std::uint8_t yes = 1;
    ggx->writeBooleanDataset("Anisotropic", &yes, 0, nullptr);
    ggx->writeBooleanDataset("Fresnel", &yes, 0, nullptr);
    // Anisotropic is on but no variant is stored, which is the case where the default passed in is
    // used.
    BrdfModelInfo read(ggx, ymf::AnisotropyVariant::Covariance, sheen);
    EXPECT_TRUE(read.normalized) << "absent \"Normalized\" is true in a node";
    EXPECT_TRUE(read.anisotropyVariant == ymf::AnisotropyVariant::Covariance) << "the caller's default";
    EXPECT_TRUE(read.fresnelVariant.empty());
    EXPECT_TRUE(read.hasSheen);
    EXPECT_TRUE(read.sheenModel == ymf::SheenModel::Charlie);
    EXPECT_TRUE(read.sheenVariant == ymf::SheenVariant::Estevez2017);
    // A dataset that exists counts even if its text is empty, so the caller's Covariance no longer
    // applies.
    ggx->writeString("AnisotropyVariant", L"");
    EXPECT_TRUE(BrdfModelInfo(ggx, ymf::AnisotropyVariant::Covariance, nullptr).anisotropyVariant.empty())
        << "a stored empty text is no variant";
    // An unknown variant name is kept as text and not replaced by the Estevez2017 default.
    sheen->writeString("Variant", L"Other2020");
    EXPECT_EQ(BrdfModelInfo(ggx, {}, sheen).sheenVariant.wstring(), L"Other2020");
}

} // namespace brdf_model_info_ymf_test


namespace brdf_model_info_ymf_test {

// The versions every preset was stored with before the node's version came
// from the representation rules; a stored file must not change.
TEST(BrdfModelInfoYmf, EveryPresetKeepsItsStoredVersion)
{
    // The ids run from 0 to 70 without 55 to 58. Neighbouring presets of one model can differ in
    // version, so each is listed with its own.
    const std::pair<int, ymf::YmfVersion> presets[] = {
        {0, {1, 0, 0}}, {1, {1, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 0, 0}}, {4, {1, 0, 0}}, {5, {1, 0, 0}},
        {6, {1, 0, 0}}, {7, {1, 0, 0}}, {8, {1, 0, 0}}, {9, {1, 0, 0}}, {10, {1, 0, 0}}, {11, {1, 0, 0}},
        {12, {1, 0, 0}}, {13, {1, 0, 0}}, {14, {1, 0, 0}}, {15, {1, 0, 0}}, {16, {1, 0, 0}}, {17, {1, 8, 0}},
        {18, {1, 8, 0}}, {19, {1, 1, 0}}, {20, {1, 1, 0}}, {21, {1, 1, 0}}, {22, {1, 1, 0}}, {23, {1, 1, 0}},
        {24, {1, 1, 0}}, {25, {1, 1, 0}}, {26, {1, 1, 0}}, {27, {1, 1, 0}}, {28, {1, 1, 0}}, {29, {1, 8, 0}},
        {30, {1, 8, 0}}, {31, {1, 8, 0}}, {32, {1, 8, 0}}, {33, {1, 8, 0}}, {34, {1, 8, 0}}, {35, {1, 8, 0}},
        {36, {1, 8, 0}}, {37, {1, 100, 0}}, {38, {1, 100, 0}}, {39, {1, 100, 0}}, {40, {1, 100, 0}},
        {41, {1, 100, 0}}, {42, {1, 100, 0}}, {43, {1, 100, 0}}, {44, {1, 100, 0}}, {45, {1, 5, 0}},
        {46, {1, 5, 0}}, {47, {1, 100, 0}}, {48, {1, 100, 0}}, {49, {1, 100, 0}}, {50, {1, 100, 0}},
        {51, {1, 7, 0}}, {52, {1, 7, 0}}, {53, {1, 100, 0}}, {54, {1, 100, 0}}, {59, {1, 7, 0}}, {60, {1, 7, 0}},
        {61, {1, 100, 0}}, {62, {1, 100, 0}}, {63, {1, 5, 0}}, {64, {1, 5, 0}}, {65, {1, 100, 0}},
        {66, {1, 100, 0}}, {67, {1, 7, 0}}, {68, {1, 7, 0}}, {69, {1, 100, 0}}, {70, {1, 100, 0}},
    };
    for (const auto& [preset, version] : presets) {
        SCOPED_TRACE("preset " + std::to_string(preset));
        // A new file for each preset matters here: datasets left by an earlier preset of the same
        // type would stay on the node and could change the version worked out from it.
        TemporaryYmfFile file;
        ymf::YmfSpecularModelNode* written = BrdfModelInfo::fromModelId(preset).writeToYmf(representation(file));
        EXPECT_TRUE(written->getVersion() == version) << written->getVersion().toWString(true);
    }
}

} // namespace brdf_model_info_ymf_test
