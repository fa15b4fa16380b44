/*
 * Checks that a car paint written to a YMF file comes back intact, and that damaged trees are
 * refused with an exact message. Two readers are tested: one walks the file's nodes, the other a
 * YmfRepresentationItem tree built from them. A typical test fills a CarPaintData in memory,
 * writes it below the material node of a SmallMaterial, possibly alters the result, and loads it
 * into another CarPaintData. The written tree is a summation holding a multiplication of the
 * colour table with an inner summation of diffuse and specular model, and flakes join the outer
 * summation as a further operand. The last tests cover CarPaintBase, flake evaluation and
 * recognising the representation.
 */
#include "carpaint/cpa2/CarPaintBase.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "carpaint/cpa2/CarPaintData.h"

#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>
#include <H5Tpublic.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
namespace loading {

using KELMIRO::cpa2::CarPaintBase;
using KELMIRO::cpa2::CarPaintData;
using KELMIRO::cpa2::CoatingCache;
using ymf::node_testing::SmallMaterial;

// The representation that paint data is written to in a new SmallMaterial. The tests reach it by
// this fixed path, so a change in where writeToYmf puts its node breaks them here first.
const std::string filterPath = "/com.vemko.Materials/M/com.vemko.Representations/0";
// Has a slash at both ends, so a parent path goes before it and an operand index directly after
// it, as in input + operands + "0".
const std::string operands = "/com.vemko.Operands/";

// Builds the reference paint the tests write. Lobe l gets 0.5 + l, 0.1 + 0.1 * l and 0.04, so lobe
// 2 holds 2.5, 0.3 and 0.04; differing lobes make a swapped order visible. The caller must keep
// lobes within the capacity of data.lobes, as nothing here checks it.
std::unique_ptr<CarPaintData> paint(int model, int lobes, bool withFlakes)
{
    auto result = std::make_unique<CarPaintData>();
    CarPaintData& data = *result;
    data.model = model;
    data.diffuse = 0.2f;
    // Tilt and attenuation are given values other than the 0 and 1 a load yields, so the round
    // trip can show that these two are not carried through the file.
    data.normalTilt = 0.1f;
    data.attenuation = 0.5f;
    data.numLobes = lobes;
    for (int l = 0; l < lobes; ++l)
        data.lobes[static_cast<std::size_t>(l)] = {0.5f + static_cast<float>(l), 0.1f + 0.1f * l, 0.04f};
    // 4 * 2 * 1 * 3 gives 24 values from 0 to 11.5 in steps of 0.5. Floats hold them exactly,
    // which lets the table comparison ask for equality without a tolerance. Width and height
    // differ so that swapping them is noticed.
    data.colorTable.resize(4, 2, 1, 3);
    for (std::uint64_t i = 0; i < data.colorTable.elementCount(); ++i)
        data.colorTable.data()[i] = static_cast<float>(i) * 0.5f;
    if (withFlakes) {
        // The patch must exist before its values are set, so setNeutral comes first. 1.0 and 0.25
        // are exact as half floats and survive a comparison after conversion to float.
        data.flakes.setNeutral(3);
        data.flakes.patches[0].data()[0] = vk::half(1.0f);
        data.flakes.patches[0].data()[2] = vk::half(0.25f);
    }
    return result;
}

// Paths of the written tree without flakes.
struct Tree
{
    std::string input = filterPath + "/com.vemko.Input";
    std::string multiplication = input + operands + "0";
    std::string table = multiplication + operands + "0";
    std::string inner = multiplication + operands + "1";
    std::string lambert = inner + operands + "0";
    std::string specular = inner + operands + "1";
};

// The cast yields null when the node has another type, so a result used without a check relies on
// the path naming a representation.
ymf::YmfRepresentationNode* representation(SmallMaterial& file, const std::string& path)
{
    return dynamic_cast<ymf::YmfRepresentationNode*>(file.file().getRoot()->nodeAtPath(path));
}

// Leads from a representation and a semantic to the operator that lists the resource locations.
// uniformOf and tableData test the result for null before going on, while the damage cases use it
// directly because the tree was just written.
ymf::YmfResourceLookupOperatorNode* lookupOf(SmallMaterial& file, const std::string& path, ymf::ResourceSemantic s)
{
    return ymf::findOrCreateLookupOperator(representation(file, path), ymf::semanticIndex(s), false);
}

// Follows the lookup to its location number entry and from there to the uniform node holding the
// values. Null means that there was no lookup or no such uniform node.
ymf::YmfUniformNode* uniformOf(SmallMaterial& file, const std::string& path, ymf::ResourceSemantic s,
                               std::uint64_t entry = 0)
{
    auto* lookup = lookupOf(file, path, s);
    return lookup ? ymf::findUniformNode(lookup, ymf::readResourceLocation(lookup, entry)) : nullptr;
}

// Finds the dataset node behind the table's lookup. It stops working once the table's resources
// are removed, so whatever is needed from that node must be fetched before.
ymf::YmfDataNode* tableData(SmallMaterial& file)
{
    auto* lookup = lookupOf(file, Tree().table, ymf::ResourceSemantic::TabulatedBrdf);
    return lookup ? ymf::findDataNode(lookup, ymf::readResourceLocation(lookup, 0)) : nullptr;
}

// The product of dims has to equal the number of values, since only dims tells the write how much
// to take from the buffer: {4, 8, 3} needs 96 floats. A dimension of 0 goes with an empty vector.
// The ASSERT leaves this helper alone; the calling test carries on.
void writeFloats(ymf::YmfBaseNode* node, const std::vector<float>& values, std::vector<hsize_t> dims)
{
    ASSERT_NE(node, nullptr);
    node->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()),
                       dims.data());
}

// Runs the node reader with a cache of its own, so no coating carries over from an earlier load.
// The cache is gone on return while the tests go on using data, so data must not depend on it.
// Errors pass through to the caller, which may wrap the call in errorOf.
void loadNode(SmallMaterial& file, CarPaintData& data)
{
    CoatingCache cache;
    data.loadFromYmfNode(representation(file, filterPath), ymf::resource::colorSpecSRGB_E(), 7, cache, nullptr);
}

// Counterpart of loadNode for the item reader, with the same arguments so that results can be
// compared. Both the item and the cache end with this function, yet data is inspected afterwards.
// Tests that alter the item can't use this helper, because it builds a new one from the file.
void loadItem(SmallMaterial& file, CarPaintData& data)
{
    ymf::resource::YmfRepresentationItem item(representation(file, filterPath));
    CoatingCache cache;
    data.loadFromRepresentationItem(&item, ymf::resource::colorSpecSRGB_E(), 7, cache, nullptr);
}

// Catches std::runtime_error and nothing wider, so another kind of exception still fails the test
// as unexpected. The text for a load without error differs from the expected messages, so a
// missing refusal shows up as a mismatch.
std::string errorOf(const std::function<void()>& load)
{
    try {
        load();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The spec is tested before it is dereferenced and the sizes before the loop, since the loop
// indexes actual with the element count of expected. A failed ASSERT ends this helper but not the
// test that called it.
void expectSameTable(const CarPaintData::ColorSpecPtr& spec, const KELMIRO::utils::Texture<float>& expected,
                     const KELMIRO::utils::Texture<float>& actual)
{
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->isEquivalent(*ymf::resource::colorSpecSRGB_E()));
    ASSERT_EQ(actual.width(), expected.width());
    ASSERT_EQ(actual.height(), expected.height());
    ASSERT_EQ(actual.channels(), expected.channels());
    for (std::uint64_t i = 0; i < expected.elementCount(); ++i)
        EXPECT_EQ(actual.data()[i], expected.data()[i]) << i;
}

// One parameter set. With normalized set, the paint is written with the Schlick1994Normalized
// variant, which changes the coefficients expected after reading.
struct RoundTrip
{
    const char* name;
    int model;
    int lobes;
    bool flakes;
    bool normalized;
};

// Adds nothing to its base; it exists to tie the RoundTrip parameter to the suite name used by
// TEST_P and the instantiation.
class CarPaintDataLoadRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

// Writes one paint and reads it with both readers, which must agree with the same expectations. An
// ASSERT that fails for the node reader ends the test before the item reader has its turn.
TEST_P(CarPaintDataLoadRoundTrip, ReadsBackWhatWasWrittenByBothReaders)
{
    const RoundTrip c = GetParam();
    SmallMaterial file;
    auto written = paint(c.model, c.lobes, c.flakes);
    if (c.normalized)
        written->fresnelVariant = ymf::FresnelVariant::Schlick1994Normalized;
    ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    // Reading starts from the reopened file, so the values have to come from what was stored and
    // not from nodes left over from writing.
    file.reopen();

    for (const bool fromItem : {false, true}) {
        SCOPED_TRACE(fromItem ? "item" : "node");
        CarPaintData read;
        if (fromItem)
            loadItem(file, read);
        else
            loadNode(file, read);
        EXPECT_EQ(read.model, c.model);
        EXPECT_EQ(read.numLobes, c.lobes);
        // Holds for normalized paints too: the reader turns them into plain Schlick1994 and moves
        // the normalisation into the lobe coefficients.
        EXPECT_TRUE(read.fresnelVariant == ymf::FresnelVariant::Schlick1994);
        EXPECT_EQ(read.diffuse, written->diffuse);
        EXPECT_EQ(read.normalTilt, 0.0f);
        EXPECT_EQ(read.attenuation, 1.0f);
        for (int l = 0; l < c.lobes; ++l) {
            const auto& w = written->lobes[static_cast<std::size_t>(l)];
            const auto& r = read.lobes[static_cast<std::size_t>(l)];
            // A normalized lobe comes back divided by its f0: 0.5 / 0.04 = 12.5 for lobe 0 and 1.5
            // / 0.04 = 37.5 for lobe 1. The division may round, hence the float tolerance, whereas
            // roughness and f0 are copied and compared exactly.
            EXPECT_FLOAT_EQ(r.coefficient, c.normalized ? w.coefficient / w.f0 : w.coefficient) << l;
            EXPECT_EQ(r.roughness, w.roughness) << l;
            EXPECT_EQ(r.f0, w.f0) << l;
        }
        expectSameTable(read.colorTable.colorSpec, written->colorTable, read.colorTable);
        // Must be an ASSERT, because the block below indexes patches[0], which needs flakes on the
        // side that was read.
        ASSERT_EQ(read.flakes.hasFlakes(), c.flakes);
        if (c.flakes) {
            const auto& w = written->flakes.patches[0];
            const auto& r = read.flakes.patches[0];
            ASSERT_EQ(r.elementCount(), w.elementCount());
            for (std::uint64_t i = 0; i < w.elementCount(); ++i)
                EXPECT_EQ(static_cast<float>(r.data()[i]), static_cast<float>(w.data()[i]));
            EXPECT_EQ(read.flakes.numThetaF, written->flakes.numThetaF);
        }
    }
}

// Covers both models with one to five lobes; six are refused in the damage tests. The names become
// part of the test names, so they have to be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, CarPaintDataLoadRoundTrip,
                         testing::Values(RoundTrip{"CookTorrance", 0, 1, false, false},
                                         RoundTrip{"CookTorranceThreeLobesFlakes", 0, 3, true, false},
                                         RoundTrip{"CookTorranceNormalized", 0, 2, false, true},
                                         RoundTrip{"GGXTwoLobes", 1, 2, false, false},
                                         RoundTrip{"GGXFiveLobesNormalizedFlakes", 1, 5, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes a refractive coat with a tilted normal and expects index and normal back from both
// readers. An empty transmission variant must load just like NoSolidAngleCompression; a variant
// with compression is refused in the damage tests.
TEST(CarPaintDataLoad, ClearCoatKeepsItsIndexAndNormalThroughAFile)
{
    for (const ymf::TransmissionVariant variant :
         {ymf::TransmissionVariant(ymf::TransmissionVariant::NoSolidAngleCompression), ymf::TransmissionVariant()}) {
        SCOPED_TRACE(variant.empty() ? "no variant" : "NoSolidAngleCompression");
        SmallMaterial file;
        auto written = paint(0, 1, false);
        KELMIRO::brdf::ClearCoatSpec spec;
        spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
        spec.transmissionVariant = variant;
        spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
        // Already of unit length, 0.36 + 0.64 = 1, so normalising it on the way does not change
        // the expected components.
        const float tilted[3] = {0.0f, 0.6f, 0.8f};
        ASSERT_TRUE(written->coating.createFromValues(spec, tilted, 1.5f, 0.0f, 0.0f, std::nullopt, 0.0f,
                                                      ymf::resource::colorSpecSRGB_E()));
        ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
        file.reopen();

        for (const bool fromItem : {false, true}) {
            SCOPED_TRACE(fromItem ? "item" : "node");
            CarPaintData read;
            if (fromItem)
                loadItem(file, read);
            else
                loadNode(file, read);
            ASSERT_NE(read.coating.representationItem(), nullptr);
            EXPECT_FLOAT_EQ(read.coating.ior(), 1.5f);
            float normal[3] = {};
            read.coating.evaluateNormal(normal, 0.5f, 0.5f);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(normal[i], tilted[i], 1e-6f) << i;
        }
    }
}

// Pins down two axis orders for the same dimensions [4, 8, 3]. Behind a lookup they mean height 4
// and width 8; in a dataset on the table node itself they mean width 4 and height 8. Mixing them
// up would transpose non-square tables, which is why 8 by 4 is used.
TEST(CarPaintDataLoad, TableInTheNodeIsWidthFirstAndBehindALookupHeightFirst)
{
    SmallMaterial file;
    auto written = paint(0, 1, false);
    written->colorTable.resize(8, 4, 1, 3); // stored behind the lookup as [4, 8, 3]
    for (std::uint64_t i = 0; i < written->colorTable.elementCount(); ++i)
        written->colorTable.data()[i] = static_cast<float>(i);
    ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);

    CarPaintData behind;
    loadNode(file, behind);
    EXPECT_EQ(behind.colorTable.width(), 8u);
    EXPECT_EQ(behind.colorTable.height(), 4u);

    // The same values in the table node itself, without a lookup: the spec
    // then comes from the diffuse colour's source.
    std::vector<float> values(written->colorTable.data(), written->colorTable.data() + 96);
    // Read before the table's resources are removed, since tableData finds the node through the
    // very lookup that goes away.
    const std::string specLink = tableData(file)->readLinkOr("ColorSpec", false, "");
    auto* table = representation(file, Tree().table);
    table->removeChild("com.vemko.Resources");
    writeFloats(table, values, {4, 8, 3});
    CarPaintData direct;
    // The table node now has no colour spec of its own and the diffuse colour has no link either,
    // so the load must fail here. The same object is loaded again below, which also shows that a
    // failed load does not block a later one.
    EXPECT_EQ(errorOf([&] { loadNode(file, direct); }), "Expected a non-null ColorSpecNode");

    uniformOf(file, Tree().lambert, ymf::ResourceSemantic::DiffuseColor)->writeLink("ColorSpec", specLink);
    loadNode(file, direct);
    EXPECT_EQ(direct.colorTable.width(), 4u);
    EXPECT_EQ(direct.colorTable.height(), 8u);
    EXPECT_EQ(direct.colorTable.channels(), 3u);
    // Value 95 is the last of 8 * 4 * 3 = 96. Finding it in last place shows that the values keep
    // their order and only the meaning of the dimensions changes.
    EXPECT_EQ(direct.colorTable.data()[95], 95.0f);
    ASSERT_TRUE(direct.colorTable.colorSpec);
}

// One way to spoil a written file: the full message expected, the model to write, and the change
// to make before loading.
struct NodeCase
{
    std::string error;
    int model;
    std::function<void(SmallMaterial&)> damage;
};

// Each case gets a new file with a one-lobe paint, so damage can't add up between cases. Messages
// are compared whole, which means that rewording one in the reader requires a change here. Where a
// check applies to one model alone, the case selects it through its model number.
TEST(CarPaintDataLoad, NodeReaderRefusesDamagedTrees)
{
    const Tree t;
    using S = ymf::ResourceSemantic;
    // Returns the node without a cast, for changes that need only the base interface. The damage
    // functions capture it and the paths by reference, which works because they are called before
    // this test returns.
    const auto node = [](SmallMaterial& f, const std::string& path) { return f.file().getRoot()->nodeAtPath(path); };
    const std::vector<NodeCase> cases = {
        {"Invalid representation class. Should be 'VudUrira2'", 0,
         [&](SmallMaterial& f) { node(f, filterPath)->writeString("RepresentationClass", L"SVBRDF"); }},
        {"Solid angle compression not supported", 0,
         [&](SmallMaterial& f) {
             // Rank 0 without dimensions stores a single scalar flag.
             const std::uint8_t on = 1;
             node(f, filterPath)->writeBooleanDataset("UseSolidAngleCompression", &on, 0, nullptr);
         }},
        {"Expected a SummationOperatorNode (for now)", 0,
         [&](SmallMaterial& f) { node(f, filterPath)->removeChild("com.vemko.Input"); }},
        {"Expected a MultiplicationOperatorNode (for now)", 0,
         [&](SmallMaterial& f) { node(f, t.input + "/com.vemko.Operands")->removeChild("0"); }},
        {"Expected a MultiplicationOperatorNode (for now)", 0,
         [&](SmallMaterial& f) {
             // An operand of the wrong kind in the multiplication's place.
             auto* inputOperands = node(f, t.input + "/com.vemko.Operands");
             // The old operand goes first to free the name "0" for a node of another kind. A wrong
             // kind must give the same message as a missing operand.
             inputOperands->removeChild("0");
             inputOperands->createChild<ymf::YmfSummationOperatorNode>("0", true);
         }},
        {"Expected a TabulatedBrdfNode with at least Ymf Version 1.1.0", 0,
         [&](SmallMaterial& f) { node(f, t.table)->writeString("Type", L"HalfDiffIsotropicNonreciprocal"); }},
        {"Expected a TabulatedBrdfNode with at least Ymf Version 1.1.0", 0,
         [&](SmallMaterial& f) {
             auto* tableOperands = node(f, t.multiplication + "/com.vemko.Operands");
             // A flakes node stands where the table belongs. It is refused with the same message
             // as a table of unsupported type.
             tableOperands->removeChild("0");
             tableOperands->createChild<ymf::YmfFlakesBtfNode>("0", true);
         }},
        {"Cannot look-up the resource data for node " + t.table + "/com.vemko.Resources/Data", 0,
         [&](SmallMaterial& f) {
             // The lookup itself stays and only its target is missing, so the message names the
             // path of the lookup operator.
             lookupOf(f, t.table, S::TabulatedBrdf)->writeStringList("ResourceLocations", {"Nowhere"});
         }},
        {"Corrupt TabulatedBrdfNode", 0, [&](SmallMaterial& f) { writeFloats(tableData(f), {1, 2, 3, 4}, {2, 2}); }},
        {"Corrupt TabulatedBrdfNode", 0, [&](SmallMaterial& f) { writeFloats(tableData(f), {}, {0, 4, 3}); }},
        {"Unsupported number of color channels", 0,
         [&](SmallMaterial& f) { writeFloats(tableData(f), std::vector<float>(200), {1, 1, 200}); }},
        {"Expected a SummationOperatorNode", 0,
         [&](SmallMaterial& f) { node(f, t.multiplication + "/com.vemko.Operands")->removeChild("1"); }},
        {"Expected a DiffuseModelNode", 0,
         [&](SmallMaterial& f) { node(f, t.inner + "/com.vemko.Operands")->removeChild("0"); }},
        {"Diffuse color could not be read.", 0,
         [&](SmallMaterial& f) {
             lookupOf(f, t.lambert, S::DiffuseColor)->writeStringList("ResourceLocations", {"Nowhere"});
         }},
        {"Expected a CookTorrance- or GGXSpecularModelNode", 0,
         [&](SmallMaterial& f) { node(f, t.inner + "/com.vemko.Operands")->removeChild("1"); }},
        {"Unsupported number of lobes", 0,
         [&](SmallMaterial& f) {
             // The lobe count follows from the number of locations listed. Six entries are one
             // more than the largest paint in the round trip, and the load stops at the count, not
             // at the made-up names.
             lookupOf(f, t.specular, S::Lobes)->writeStringList("ResourceLocations",
                                                                 std::vector<std::string>(6, "L"));
         }},
        {"Expected specular lobe lookup node", 0,
         [&](SmallMaterial& f) {
             // Lobes counted below an arithmetic operator, where no lookup is.
             auto* resources = node(f, t.specular + "/com.vemko.Resources");
             auto* product = resources->createChild<ymf::YmfArithmeticResourceOperatorNode>("Lobes", true);
             // The nested lookup lists one location, so the count of lobes is acceptable and the
             // load fails later, where it wants a lookup directly at "Lobes".
             product->createChild<ymf::YmfResourceLookupOperatorNode>("0", true)->writeStringList(
                 "ResourceLocations", {"VudUrira2/SpecularModel/Lobes"});
         }},
        {"Expected uniform lobe resource with 3 channels", 0,
         [&](SmallMaterial& f) { writeFloats(uniformOf(f, t.specular, S::Lobes), {1, 2, 3, 4}, {4}); }},
        {"Corrupt SVBRDF Node", 0,
         [&](SmallMaterial& f) { uniformOf(f, t.specular, S::Lobes)->writeStringList("Data", {"a", "b", "c"}); }},
        {"Fresnel Parameters not compliant with specification", 0,
         [&](SmallMaterial& f) { node(f, t.specular)->writeString("FresnelVariant", L"Schlick1994Colored"); }},
        {"Fresnel Parameters not compliant with specification", 0,
         [&](SmallMaterial& f) { node(f, t.specular)->removeDataset("Fresnel"); }},
        {"Expected specular lobe, color and Fresnel lookup node", 1,
         [&](SmallMaterial& f) { node(f, t.specular + "/com.vemko.Resources")->removeChild("Fresnel"); }},
        {"Expected uniform lobe, color and Fresnel resources with single channel", 1,
         [&](SmallMaterial& f) { writeFloats(uniformOf(f, t.specular, S::Fresnel), {0.04f, 0.05f}, {2}); }},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.error);
        SmallMaterial file;
        auto written = paint(c.model, 1, false);
        // Not reopened after writing: the damage is applied to the open tree and the reader sees
        // it there.
        ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
        c.damage(file);
        CarPaintData read;
        EXPECT_EQ(errorOf([&] { loadNode(file, read); }), c.error);
    }
}

// Like NodeCase, but the damage is done to the item tree in memory and the file stays as written.
struct ItemCase
{
    const char* error;
    int model;
    std::function<void(ymf::resource::YmfRepresentationItem&)> damage;
};

// Covers the item reader's own checks. Several of its messages differ from the node reader's for
// similar damage, so the two lists can't be merged.
TEST(CarPaintDataLoad, ItemReaderRefusesDamagedTrees)
{
    using Item = ymf::resource::YmfRepresentationItem;
    // Descends one level per kind, taking what findChildByType returns, so {11, 12, 11, 4} ends at
    // the specular model. A missing child throws std::logic_error, which errorOf does not catch; a
    // wrongly built test therefore can't pass for a refusal by the reader.
    const auto child = [](Item& i, std::vector<std::int32_t> kinds) {
        Item* at = &i;
        for (const std::int32_t k : kinds)
            at = at != nullptr ? at->findChildByType(k) : nullptr;
        if (at == nullptr)
            throw std::logic_error("test tree lacks a child");
        return at;
    };
    // Kinds: 11 summation, 12 multiplication, 6 table, 3 diffuse, 4 specular.
    const auto specular = [&](Item& i) { return child(i, {11, 12, 11, 4}); };
    // Makes a resource of count images, 1 by 1 pixel, with the given channels. For lobes a layer
    // stands for one lobe, so layers(6, 3) is refused for its count and layers(1, 4) for its
    // channels.
    const auto layers = [](int count, int channels) {
        auto data = std::make_shared<ymf::resource::Resource>(0, ymf::resource::ResourceType(),
                                                              ymf::resource::Resource::PhysicalSize{},
                                                              ymf::TextureOrigin(), false);
        for (int l = 0; l < count; ++l)
            data->appendImageLayer(vk::Image<float>(1, 1, 1, static_cast<std::uint64_t>(channels)), {}, {});
        return data;
    };
    const std::vector<ItemCase> cases = {
        {"Invalid representation class. Should be 'VudUrira2'", 0,
         [](Item& i) { i.setRepresentationClass(ymf::RepresentationClass::SVBRDF); }},
        {"Invalid representation version. Should be at least 1.1.0", 0,
         [](Item& i) { i.setVersion(ymf::YmfVersion{1, 0, 0}); }},
        {"Solid angle compression not supported", 0,
         [](Item& i) {
             // Both parameters are set because it is the refractive model together with this
             // variant that must be refused; with an empty variant the clear-coat test loads the
             // same model.
             i.setStringParameter("TransmissionModel", L"RefractiveDirac");
             i.setStringParameter("TransmissionVariant", L"DSPBR2020x");
         }},
        {"Expected a SummationOperatorNode (for now)", 0, [](Item& i) { i.removeAllChildren(); }},
        {"Expected a MultiplicationOperatorNode (for now)", 0,
         [&](Item& i) { child(i, {11})->removeChild(0); }},
        {"Expected a TabulatedBrdfNode with at least Ymf Version 1.1.0", 0,
         [&](Item& i) { child(i, {11, 12, 6})->setStringParameter("Type", L"thetafi"); }},
        {"Corrupt TabulatedBrdfNode", 0, [&](Item& i) { child(i, {11, 12, 6})->removeAllResources(); }},
        {"Expected a SummationOperatorNode", 0, [&](Item& i) { child(i, {11, 12})->removeChild(1); }},
        {"Expected a DiffuseModelNode", 0, [&](Item& i) { child(i, {11, 12, 11})->removeChild(0); }},
        {"Diffuse color could not be read.", 0,
         [&](Item& i) { child(i, {11, 12, 11, 3})->setResourceData(0, layers(1, 3), nullptr); }},
        {"Expected a CookTorranceSpecularModelNode or GGXSpecularModelNode", 0,
         [&](Item& i) { specular(i)->setStringParameter("Model", L"Ward"); }},
        {"Expected uniform lobe resource", 0, [&](Item& i) { specular(i)->removeResource(5); }},
        {"Unsupported number of lobes", 0, [&](Item& i) { specular(i)->setResourceData(5, layers(6, 3), nullptr); }},
        {"Expected lobe resource with 3 channels", 0,
         [&](Item& i) { specular(i)->setResourceData(5, layers(1, 4), nullptr); }},
        {"Expected uniform specular color, lobe and Fresnel resources", 1,
         [&](Item& i) { specular(i)->removeResource(6); }},
        {"Corrupted SVBRDF model", 1, [&](Item& i) { specular(i)->setResourceData(2, layers(2, 1), nullptr); }},
        {"Expected 1 channel", 1, [&](Item& i) { specular(i)->setResourceData(6, layers(1, 2), nullptr); }},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.error);
        SmallMaterial file;
        auto written = paint(c.model, 1, false);
        ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
        // Built here and not through loadItem, so that the damage reaches the same item that is
        // then loaded.
        Item item(representation(file, filterPath));
        c.damage(item);
        CarPaintData read;
        CoatingCache cache;
        EXPECT_EQ(errorOf([&] {
                      read.loadFromRepresentationItem(&item, ymf::resource::colorSpecSRGB_E(), 7, cache, nullptr);
                  }),
                  c.error);
    }
}

// The loader accepts the inner summation as well as the full representation. A paint written
// without a coating still yields a coating item when loaded from the top node, and loading the
// summation into the same object must clear it again. Otherwise the coat of the previous material
// would linger.
TEST(CarPaintDataLoad, SummationWithoutCoatIsTheRepresentationAndResetsTheCoat)
{
    SmallMaterial file;
    auto written = paint(0, 1, false);
    ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    CarPaintData read;
    loadNode(file, read);
    EXPECT_TRUE(read.coating.representationItem() != nullptr);

    CoatingCache cache;
    read.loadFromYmfNode(representation(file, Tree().input), ymf::resource::colorSpecSRGB_E(), 7, cache, nullptr);
    EXPECT_EQ(read.coating.representationItem(), nullptr);
    EXPECT_EQ(read.numLobes, 1);
}

// CarPaintData alone leaves flakes empty when the file has none, but CarPaintBase fills in a
// neutral patch, so hasFlakes is true both ways. That patch is one pixel wide with three channels,
// and its first value is 0.
TEST(CarPaintDataLoad, BaseGivesNeutralFlakesWithoutFlakesAndTheBinWidthWithThem)
{
    for (const bool withFlakes : {false, true}) {
        SmallMaterial file;
        auto written = paint(0, 1, withFlakes);
        ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
        auto* node = representation(file, filterPath);
        EXPECT_TRUE(KELMIRO::cpa2::isVudUrira2Representation(node));

        CarPaintBase base;
        CarPaintData read;
        CoatingCache cache;
        const float step =
            base.loadFromYmfNode(node, read, ymf::resource::colorSpecSRGB_E(), 7, cache, nullptr);
        ASSERT_TRUE(base.colorTableTransform);
        ASSERT_TRUE(base.flakesTransform);
        ASSERT_TRUE(read.flakes.hasFlakes());
        if (withFlakes) {
            // The step is a quarter turn divided by the number of bins; 12 bins, for instance,
            // would give about 0.1309. Without flakes it is 1, which also keeps it from being
            // zero.
            EXPECT_FLOAT_EQ(step, static_cast<float>(M_PI / 2 / static_cast<double>(read.flakes.numThetaF)));
            EXPECT_EQ(static_cast<float>(read.flakes.patches[0].data()[0]), 1.0f);
        } else {
            EXPECT_EQ(step, 1.0f);
            EXPECT_EQ(read.flakes.patches[0].width(), 1u);
            EXPECT_EQ(read.flakes.patches[0].channels(), 3u);
            EXPECT_EQ(static_cast<float>(read.flakes.patches[0].data()[0]), 0.0f);
        }
        EXPECT_EQ(base.thetaFStep, step);
    }
}

// Stores counts far larger than the patches hold and then evaluates flakes at several angles. The
// load keeps the stored number, so limiting the slice index is left to the evaluation.
TEST(CarPaintDataLoad, ForgedFlakeCountsLoadAndEvaluateWithinThePatches)
{
    SmallMaterial file;
    auto written = paint(0, 1, true);
    ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    // Far more θf and θi bins than the one stored slice.
    auto* flakesNode = file.file().getRoot()->nodeAtPath(Tree().input + operands + "0");
    ASSERT_NE(dynamic_cast<ymf::YmfFlakesBtfNode*>(flakesNode), nullptr);
    const std::int32_t forged = 1000000;
    for (const char* name : {"NumThetaF", "NumThetaI"})
        flakesNode->writeDataset(name, &forged, H5T_NATIVE_INT32, sizeof(std::int32_t), 0, nullptr);

    CarPaintBase base;
    CarPaintData read;
    CoatingCache cache;
    base.loadFromYmfNode(representation(file, filterPath), read, ymf::resource::colorSpecSRGB_E(), 7, cache,
                         nullptr);
    ASSERT_EQ(read.flakes.numThetaF, 1000000u);
    for (const float angle : {0.0f, 0.4f, 1.2f}) {
        // A unit vector tilted by angle in the xz plane. With the light along z, the half vector
        // tilts by angle / 2, so the three angles give 0, 0.2 and 0.6 radians.
        const KELMIRO::cpa2::Vector3 view(std::sin(angle), 0.0f, std::cos(angle));
        const KELMIRO::cpa2::Vector3 light(0.0f, 0.0f, 1.0f);
        std::pair<float, float> uv{0.3f, 0.7f};
        // Starts below the accepted range, so a channel that evaluate leaves untouched fails the
        // check. NaN fails it too, as both comparisons are then false.
        float out[3] = {-1.0f, -1.0f, -1.0f};
        read.flakes.evaluate(out, view, light, uv, {}, nullptr, 1.0f, nullptr);
        for (const float value : out)
            EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << angle;
    }
}

// Recognition needs a node, a fitting class string and a high enough version. "CPA2" counts as a
// fitting class besides "VudUrira2", and null is simply not recognised.
TEST(CarPaintDataLoad, OnlyVudUrira2RepresentationsAreRecognised)
{
    SmallMaterial file;
    EXPECT_FALSE(KELMIRO::cpa2::isVudUrira2Representation(nullptr));
    auto written = paint(0, 1, false);
    ASSERT_NE(written->writeToYmf(&file.materialNode(), "", nullptr), nullptr);
    auto* node = representation(file, filterPath);
    node->writeString("RepresentationClass", L"SVBRDF");
    EXPECT_FALSE(KELMIRO::cpa2::isVudUrira2Representation(node));
    node->writeString("RepresentationClass", L"CPA2");
    EXPECT_TRUE(KELMIRO::cpa2::isVudUrira2Representation(node));

    // A first-model car-paint node needs no more than 1.0.0.
    auto* older = file.addRepresentation<ymf::YmfCarpaintNode>();
    ASSERT_NE(older, nullptr);
    // With the class string in order, the version is what remains to cause the refusal, both in
    // the query and in the load.
    older->writeString("RepresentationClass", L"VudUrira2");
    EXPECT_FALSE(KELMIRO::cpa2::isVudUrira2Representation(older));
    CarPaintData read;
    CoatingCache cache;
    EXPECT_EQ(errorOf([&] {
                  read.loadFromYmfNode(older, ymf::resource::colorSpecSRGB_E(), 7, cache, nullptr);
              }),
              "Invalid representation version. Should be at least 1.1.0");
}

} // namespace loading
} // namespace
