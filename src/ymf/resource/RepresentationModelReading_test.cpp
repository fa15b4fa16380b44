/*
 * Builds representation nodes in a small HDF5-backed material, loads them into item trees and
 * checks the kinds, versions, parameters, resources and children that come out. The tests share
 * one fixture, whose helpers write nodes, operands and lookup slots before its load function runs
 * loadFromNode on a fresh item and records the result. Nodes must be fully written before they are
 * loaded, because an item shows the state at the time of its load; several tests change a node and
 * load it again to show the difference. Resources are checked by numeric semantic and items by
 * numeric kind, so these numbers are part of what the tests pin down.
 */
#include "ymf/resource/RepresentationModelReading.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <boost/variant/get.hpp>
#include <hdf5.h>

#include <functional>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;

// Rank 0 with null dimensions writes a scalar dataset; the flag is stored as one byte, 0 or 1.
void storeFlag(YmfBaseNode& node, const std::string& name, bool value)
{
    const std::uint8_t stored = value ? 1 : 0;
    node.writeBooleanDataset(name, &stored, 0, nullptr);
}

// Writes a one-dimensional dataset even for a single value, so a reader that expects a scalar has
// to be tested with a direct writeDataset call of rank 0.
void storeFloats(YmfBaseNode& node, const std::string& name, const std::vector<float>& values)
{
    const hsize_t count = values.size();
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
}

// The fallback text keeps a missing parameter apart from one that is present but empty: a
// comparison with L"" succeeds only when the parameter exists.
std::wstring parameterText(const YmfRepresentationItem& item, const std::string& name)
{
    return getStringParameter(&item, name, L"<absent>");
}

// Owns the material, the resource cache and the outcome of the latest load. The constructor adds
// the data named "Data" first, because slot() makes lookups that refer to it by that name.
class ModelReading : public ::testing::Test
{
protected:
    ModelReading() { SmallMaterial::addData(material.materialResources(), "Data", 2, 2, 3); }

    // Adds a node directly to the material. Without an argument no RepresentationClass is written
    // at all, which differs from storing an empty one.
    template <class T> T* top(const std::wstring& representationClass = {})
    {
        T* node = material.addRepresentation<T>();
        if (!representationClass.empty())
            node->writeString("RepresentationClass", representationClass);
        return node;
    }

    // Creates the parent's operands group on first use and appends the new node there, so the
    // order of calls decides the operand index: the first is "0", the second "1". The result is
    // null if the appended node is not a T.
    template <class T> static T* operand(YmfRepresentationNode& parent)
    {
        return dynamic_cast<T*>(getOrCreateOperandsNode(&parent, true)->appendOfType(T::typeName()));
    }

    // A lookup of the shared test data in the slot of the representation.
    static void slot(YmfRepresentationNode& node, const std::string& name)
    {
        // A fatal assertion returns from this helper only, not from the test that called it; it
        // also requires the helper to return void.
        ASSERT_NE(SmallMaterial::addLookup(node, name, {"Data"}), nullptr);
    }

    // Starts from an item with no kind and an unset version, as loadFromNode requires. Each call
    // overwrites the accepted flag, so a test must check it before the next load; when
    // loadFromNode throws, the flag keeps its earlier value.
    std::unique_ptr<YmfRepresentationItem> load(const YmfRepresentationNode* node)
    {
        auto item = std::make_unique<YmfRepresentationItem>(YmfRepresentationItem::noKind, YmfVersion{-1, -1, -1});
        accepted = loadFromNode(*item, node, cache);
        return item;
    }

    SmallMaterial material;
    ResourceCache cache;
    bool accepted = false;
};

// All three slots are filled in each case, so the variant alone decides what loads: semantic 9
// takes the IOR slot, 6 the Fresnel slot. No variant and SimpleFresnel give the IOR, Schlick1994
// gives the Fresnel slot, and the last variant gives neither.
TEST_F(ModelReading, FresnelVariantDecidesWhichSlotLoads)
{
    const struct
    {
        const wchar_t* variant;
        bool ior;
        bool fresnel;
    } cases[] = {{nullptr, true, false},
                 {L"SimpleFresnel", true, false},
                 {L"Schlick1994", false, true},
                 {L"Schlick1994ColoredNoSeparateF0", false, false}};
    for (const auto& c : cases) {
        auto* ggx = top<YmfGGXSpecularModelNode>(L"SVBRDF");
        storeFlag(*ggx, "Fresnel", true);
        // A null variant leaves the dataset unwritten. The item must still carry a FresnelVariant
        // parameter, with empty text.
        if (c.variant)
            ggx->writeString("FresnelVariant", c.variant);
        slot(*ggx, "IOR");
        slot(*ggx, "Fresnel");
        slot(*ggx, "SpecularAmount");
        const auto item = load(ggx);
        const std::wstring name = c.variant ? c.variant : L"(none)";
        EXPECT_TRUE(accepted);
        EXPECT_EQ(item->getKind(), 4);
        EXPECT_EQ(parameterText(*item, "FresnelVariant"), c.variant ? std::wstring(c.variant) : L"") << name;
        EXPECT_EQ(item->hasResource(9), c.ior) << name;
        EXPECT_EQ(item->hasResource(6), c.fresnel) << name;
        EXPECT_FALSE(item->hasResource(3)) << "no specular amount in an SVBRDF";
        EXPECT_EQ(parameterText(*item, "Model"), L"GGX");
        EXPECT_EQ(item->intParameter("NumLobes", 0), 1);
        EXPECT_TRUE(item->boolParameter("Normalized", false));
        if (c.variant == nullptr) {
            EXPECT_EQ(item->getVersion(), (YmfVersion{1, 8, 0})) << "the computed version without a stored one";
        }
        EXPECT_TRUE(item->getOwnRepresentationClass() == RepresentationClass::SVBRDF);
    }

    // Counterpart to the SVBRDF cases above: under the energy preserving class the SpecularAmount
    // slot does load, as semantic 3.
    auto* energy = top<YmfWardSpecularModelNode>(L"EnergyPreservingSVBRDF");
    slot(*energy, "SpecularAmount");
    EXPECT_TRUE(load(energy)->hasResource(3));
}

// A slot named Lobes loads as semantic 32 for this model and not as 5. The one-dimensional Angles
// dataset supplies theta angles only, so no phi parameter may appear.
TEST_F(ModelReading, GaussianLobesGoToTheirOwnSemantic)
{
    auto* gauss = top<YmfGaussianSpecularModelNode>(L"SVBRDF");
    slot(*gauss, "Lobes");
    storeFloats(*gauss, "Angles", {0.1f, 0.2f});
    const auto item = load(gauss);
    EXPECT_TRUE(item->hasResource(32));
    EXPECT_FALSE(item->hasResource(5));
    EXPECT_EQ(item->intParameter("NumGaussParams", 0), 4);
    EXPECT_EQ(boost::get<std::vector<float>>(item->getParameters().at("GaussThetaAngles")),
              (std::vector<float>{0.1f, 0.2f}));
    EXPECT_FALSE(item->hasParameter("GaussPhiAngles"));
    EXPECT_EQ(parameterText(*item, "OriginalModel"), L"");
}

// The colour lookup does not stay the resource itself: it becomes operand 0 of a "mul" item, and
// the stored factors become operand 1 as constant data one texel wide with three channels.
TEST_F(ModelReading, ModulateMakesAProductOfColourAndFactors)
{
    auto* lambert = top<YmfLambertDiffuseModelNode>(L"SVBRDF");
    slot(*lambert, "Color");
    storeFloats(*lambert, "Modulate", {0.5f, 0.5f, 0.5f});
    const auto item = load(lambert);
    const YmfResourceItem* product = item->findResource(0, false);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->getKind().wstring(), L"mul");
    ASSERT_EQ(product->operandCount(), 2u);
    const YmfResourceItem* color = product->operand(0);
    const YmfResourceItem* factors = product->operand(1);
    EXPECT_EQ(color->getKind().wstring(), L"lookup");
    ASSERT_TRUE(factors->getData());
    EXPECT_EQ(factors->getData()->getChannelCount(), 3u);
    EXPECT_EQ(factors->getData()->getWidth(0), 1u);
    EXPECT_EQ(factors->getData()->getLayers()[0]->front().data()[2], 0.5f);
    ASSERT_TRUE(color->getData());
    // The factors must carry the colour's own colour spec, so that both operands of the product
    // are in the same space.
    EXPECT_EQ(factors->getData()->getColorSpec(), color->getData()->getColorSpec());
    EXPECT_EQ(parameterText(*item, "Model"), L"Lambert");
}

// The IOR resource, semantic 24, depends on three things: a scalar BinderIOR is used as stored,
// one of another shape falls back to 1.0, and a filter without refraction or in the Volumetric
// class gets none. The volumetric case still reports the refractive model, but with an empty
// variant.
TEST_F(ModelReading, ClearCoatIorAndTransmission)
{
    const struct
    {
        const char* why;
        std::wstring topClass;
        std::function<void(YmfBaseNode&)> set;
        float ior; // 0: no IOR resource
        const wchar_t* model;
        const wchar_t* variant;
    } cases[] = {
        {"binder IOR", L"SVBRDF",
         [](YmfBaseNode& n) {
             // Written with rank 0, since only a single value is taken as the IOR; the next case
             // stores two values and expects 1.0 instead of 1.5 or 1.6.
             const float ior = 1.5f;
             n.writeDataset("BinderIOR", &ior, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
         },
         1.5f, L"RefractiveDirac", L"NoSolidAngleCompression"},
        {"two binder values", L"SVBRDF",
         [](YmfBaseNode& n) {
             storeFloats(n, "BinderIOR", {1.5f, 1.6f});
         },
         1.0f, L"RefractiveDirac", L"NoSolidAngleCompression"},
        {"no refraction", L"SVBRDF", [](YmfBaseNode& n) { storeFlag(n, "NoRefraction", true); }, 0.0f,
         L"NonRefractiveDirac", L""},
        {"volumetric", L"Volumetric", [](YmfBaseNode&) {}, 0.0f, L"RefractiveDirac", L""},
    };
    for (const auto& c : cases) {
        auto* filter = top<YmfClearCoatFilterNode>(c.topClass);
        c.set(*filter);
        // The filtered input is stored as a named child, not in an operands group, yet it must
        // become the item's only child.
        filter->createChild<YmfLambertDiffuseModelNode>("com.vemko.Input", true);
        const auto item = load(filter);
        EXPECT_TRUE(accepted) << c.why;
        ASSERT_EQ(item->numChildren(), 1u) << c.why;
        EXPECT_EQ(item->childAt(0)->getKind(), 3) << c.why;
        const YmfResourceItem* ior = item->findResource(24, false);
        // Comparing with zero exactly is fine here, because the value is the literal marker from
        // the table and not a computed result.
        if (c.ior == 0.0f) {
            EXPECT_EQ(ior, nullptr) << c.why;
        } else {
            ASSERT_NE(ior, nullptr) << c.why;
            EXPECT_EQ(ior->getData()->getLayers()[0]->front().data()[0], c.ior) << c.why;
            EXPECT_TRUE(ior->getData()->getType() == ResourceType::IOR) << c.why;
        }
        EXPECT_EQ(parameterText(*item, "TransmissionModel"), c.model) << c.why;
        EXPECT_EQ(parameterText(*item, "TransmissionVariant"), c.variant) << c.why;
    }
}

// The stored array has 2 x 3 patches of three half values each, 18 in all. A patch that is
// entirely zero gets no layer and -1 in the lookup table, while the others are numbered in order:
// patch 1 is zero, so the table reads 0, -1, 1, 2, 3, 4 and five layers remain.
TEST_F(ModelReading, LegacyFlakesBecomeLayersAndATable)
{
    auto* flakes = top<YmfFlakesBtfNode>(L"CarPaint");
    std::vector<std::uint16_t> words;
    for (int p = 0; p < 6; ++p) {
        // Patch p holds the value 1 + p, from 1 to 6, except for patch 1, which is zero. No other
        // patch can therefore be taken for an empty one.
        for (int i = 0; i < 3; ++i)
            words.push_back(imath_float_to_half(p == 1 ? 0.0f : 1.0f + static_cast<float>(p)));
    }
    const hsize_t dims[5] = {2, 3, 1, 1, 3};
    flakes->writeHalfDataset("Data", words.data(), 5, dims);
    const auto item = load(flakes);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(item->intArrayParameter("PatchesLookupTable", {}), (std::vector<std::int32_t>{0, -1, 1, 2, 3, 4}));
    EXPECT_EQ(item->intParameter("MaxThetaI", 0), 2);
    EXPECT_EQ(item->intParameter("MaxThetaF", 0), 3);
    // The fallback is -1, so a result of 0 proves that the parameter was really set.
    EXPECT_EQ(item->intParameter("NumThetaI", -1), 0);
    const YmfResourceItem* data = item->findResource(22, false);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getData()->getLayers().size(), 5u);

    auto* broken = top<YmfFlakesBtfNode>(L"CarPaint");
    // With rank 4 only the first four dimensions count, 2 x 3 x 1 x 1, so six of the 18 values are
    // written. The wrong rank must make the load throw and not merely leave the node unaccepted.
    broken->writeHalfDataset("Data", words.data(), 4, dims);
    EXPECT_THROW(load(broken), std::runtime_error);
}

TEST_F(ModelReading, UnknownNodesKeepTheirTypeName)
{
    auto* chunked = material.addRepresentation<YmfBdiNode>();
    ASSERT_NE(chunked, nullptr);
    const auto item = load(chunked);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(item->getKind(), 23);
    EXPECT_EQ(item->getNodeTypeName(), chunked->getTypeName());

    // A node of a known type is also refused when something it depends on is missing: without the
    // SheenModel link it gives kind 23. Once the link is written, loading the same node succeeds.
    auto* compensation = top<YmfSheenCompensationModelNode>();
    EXPECT_EQ(load(compensation)->getKind(), 23) << "without its sheen model";
    EXPECT_FALSE(accepted);
    auto* sheen = top<YmfCharlieSheenModelNode>();
    compensation->writeLink("SheenModel", sheen->getPath());
    const auto linked = load(compensation);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(parameterText(*linked, "Variant"), L"Estevez2017");
}

// Covers operators with operands, an operator with an unreadable operand, and layered nodes whose
// operands point to representations elsewhere.
TEST_F(ModelReading, OperatorsAndLayers)
{
    auto* svbrdf = top<YmfSvbrdfNode>();
    operand<YmfLambertDiffuseModelNode>(*svbrdf);
    operand<YmfGGXSpecularModelNode>(*svbrdf);
    slot(*svbrdf, "Height");
    auto item = load(svbrdf);
    EXPECT_TRUE(accepted);
    ASSERT_EQ(item->numChildren(), 2u);
    EXPECT_EQ(item->childAt(1)->getKind(), 4);
    EXPECT_TRUE(item->hasResource(34));
    // No class was stored on this node; the operator type itself supplies SVBRDF.
    EXPECT_TRUE(item->getOwnRepresentationClass() == RepresentationClass::SVBRDF);
    EXPECT_TRUE(item->childAt(0)->getOwnRepresentationClass().empty()) << "operands inherit their class";
    EXPECT_TRUE(isTopLevel(*item));
    EXPECT_FALSE(isTopLevel(*item->childAt(0)));
    EXPECT_TRUE(containsType(*item, 4));
    EXPECT_FALSE(containsType(*item, 8));

    // An operand index without a representation: the others are still read.
    RepresentationOperands* operands = getOperandsNode(svbrdf);
    // The first two operands took "0" and "1", so "2" is the next index. The plain group there
    // makes the whole operator count as not taken, kind 23, although its two readable children are
    // kept.
    ASSERT_NE(operands->createChild("2", YmfRegularNode::typeName(), false), nullptr);
    item = load(svbrdf);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(item->getKind(), 23);
    EXPECT_EQ(item->numChildren(), 2u);

    // Layers name their targets; an operand that is no lookup is skipped.
    auto* sheen = top<YmfCharlieSheenModelNode>();
    // A version of its own on the target lets the check below show that the layer takes its
    // version from the representation it points to.
    sheen->setVersion({1, 9, 0}, false, false);
    auto* layered = top<YmfLayeredNode>();
    operand<YmfRepresentationLookupNode>(*layered)->writeLink("LookupDestination", sheen->getPath());
    operand<YmfLambertDiffuseModelNode>(*layered);
    // This lookup has no destination, so it is skipped like the Lambert operand, and one layer
    // remains out of three operands.
    operand<YmfRepresentationLookupNode>(*layered);
    item = load(layered);
    EXPECT_TRUE(accepted);
    ASSERT_EQ(item->numChildren(), 1u);
    const YmfRepresentationItem* layer = item->childAt(0);
    EXPECT_EQ(layer->getKind(), 22);
    EXPECT_EQ(layer->getVersion(), (YmfVersion{1, 9, 0}));
    EXPECT_EQ(parameterText(*layer, "target"), L"M");
    EXPECT_EQ(layer->resourceCount(), 0u);
}

// Checks that an absent PhaseFunction yields a default name while a stored empty text stays empty,
// and that the IOR slot of a volume loads as semantic 30.
TEST_F(ModelReading, VolumeAndProcessingInfo)
{
    auto* volume = top<YmfVolumetricRepresentationNode>();
    // Volumes hold uniform values only.
    auto* uniform = material.materialResources().createChild<YmfUniformNode>("Scalar", true);
    ASSERT_TRUE(uniform->writeUniformScalar(1.3f));
    SmallMaterial::addLookup(*volume, "IOR", {"Scalar"});
    // The test creates nothing at this path: the parameter must repeat the stored link text
    // whether or not the link leads anywhere.
    volume->writeLink("ProcessingInfo", "/Somewhere/Info");
    auto item = load(volume);
    EXPECT_EQ(parameterText(*item, "PhaseFunction"), L"HenyeyGreenstein");
    EXPECT_TRUE(item->hasResource(30));
    EXPECT_EQ(parameterText(*item, "ProcessingInfo"), L"/Somewhere/Info");
    volume->writeString("PhaseFunction", L"");
    EXPECT_EQ(parameterText(*load(volume), "PhaseFunction"), L"");
}

// The compensation's amount is loaded only if it differs from that of the linked specular model.
// Both slots first refer to "Data", so nothing loads; after the compensation's slot is pointed at
// "Other", semantic 3 appears.
TEST_F(ModelReading, CompensationReadsOnlyItsOwnAmount)
{
    auto* svbrdf = top<YmfSvbrdfNode>(L"EnergyPreservingSVBRDF");
    auto* specular = operand<YmfGGXSpecularModelNode>(*svbrdf);
    auto* compensation = operand<YmfSpecularCompensationModelNode>(*svbrdf);
    compensation->writeLink("SpecularModel", specular->getPath());
    slot(*specular, "SpecularAmount");
    slot(*compensation, "SpecularAmount");
    auto item = load(compensation);
    EXPECT_FALSE(item->hasParameter("NonDefaultSpecularModel"));
    EXPECT_FALSE(item->hasResource(3)) << "the same operator as the specular model's";
    EXPECT_EQ(parameterText(*item, "Variant"), L"Dassault2019");

    SmallMaterial::addData(material.materialResources(), "Other", 2, 2, 1);
    SmallMaterial::addLookup(*compensation, "SpecularAmount", {"Other"});
    EXPECT_TRUE(load(compensation)->hasResource(3));

    // This model has no SpecularAmount slot, so there is nothing the compensation's amount could
    // duplicate and it loads.
    auto* other = top<YmfWardSpecularModelNode>();
    compensation->writeLink("SpecularModel", other->getPath());
    item = load(compensation);
    EXPECT_FALSE(parameterText(*item, "NonDefaultSpecularModel").empty());
    EXPECT_TRUE(item->hasResource(3));
}

// Two kinds of hard link are tested: one that leads back into a group being loaded, which is
// skipped, and links that multiply the paths without a cycle, which must run into
// maxLoadedRepresentationNodes.
TEST_F(ModelReading, LinkCyclesAndFanOutEndTheLoad)
{
    auto* division = top<YmfDivisionOperatorNode>();
    operand<YmfLambertDiffuseModelNode>(*division);
    RepresentationOperands* operands = getOperandsNode(division);
    // Makes operand "1" the operator's own group. Only the Lambert node at "0" may become a child;
    // following the link would recurse without end.
    ASSERT_GE(H5Lcreate_hard(division->getGroupId(), ".", operands->getGroupId(), "1", H5P_DEFAULT, H5P_DEFAULT), 0);

    std::vector<YmfRepresentationNode*> levels{top<YmfDivisionOperatorNode>()};
    for (int i = 0; i < 40; ++i) {
        levels.push_back(operand<YmfDivisionOperatorNode>(*levels.back()));
        // Gives each new level a second name in its parent's operands, so the number of paths
        // doubles per level: level k is reached 2^k times. Levels 0 to 11 already make 4095 items
        // and level 12 would add 4096, which passes the limit of 4096 long before level 40.
        ASSERT_GE(H5Lcreate_hard(levels.back()->getGroupId(), ".",
                                 getOperandsNode(levels[levels.size() - 2])->getGroupId(), "1", H5P_DEFAULT,
                                 H5P_DEFAULT),
                  0);
    }
    // Paths are kept because the nodes are looked up anew after the reopen. The hard links were
    // made with HDF5 calls on group ids, past the node objects, so the tree has to be read from
    // the file again.
    const std::string cyclePath = division->getPath();
    const std::string fanOutPath = levels.front()->getPath();
    material.reopen();

    auto* cycle = dynamic_cast<YmfRepresentationNode*>(material.file().getNodeAtPath(cyclePath));
    ASSERT_NE(cycle, nullptr);
    const auto item = load(cycle);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(item->numChildren(), 1u) << "the operand that is the operator itself is not loaded again";

    auto* fanOut = dynamic_cast<YmfRepresentationNode*>(material.file().getNodeAtPath(fanOutPath));
    ASSERT_NE(fanOut, nullptr);
    // No group here contains itself, so the cycle check cannot end this load; only the node limit
    // does.
    EXPECT_THROW(load(fanOut), std::runtime_error);
}

// Covers the constructor that loads straight from a node, with its description and an index of 0
// for an item without a parent, and then the order of inserted children.
TEST_F(ModelReading, ConstructorLoadsWithDescriptionAndIndex)
{
    auto* lambert = top<YmfLambertDiffuseModelNode>();
    lambert->writeString("RepresentationDescription", L"paint");
    const YmfRepresentationItem item(lambert);
    EXPECT_EQ(item.getKind(), 3);
    EXPECT_EQ(item.getDescription(), L"paint");
    EXPECT_EQ(item.getIndex(), 0);
    // A null node does not throw; it gives an item of kind 23.
    EXPECT_EQ(YmfRepresentationItem(nullptr).getKind(), 23);

    YmfRepresentationItem parent(1, {1, 0, 0});
    parent.addChild(std::make_unique<YmfRepresentationItem>(3, YmfVersion{1, 0, 0}));
    // Inserting at 0 moves the existing child back, so the kinds read 4, 3; index 7 then lies past
    // the end and gives 4, 3, 8.
    YmfRepresentationItem* inserted = parent.insertChild(std::make_unique<YmfRepresentationItem>(4, YmfVersion{}), 0);
    parent.insertChild(std::make_unique<YmfRepresentationItem>(8, YmfVersion{}), 7);
    ASSERT_EQ(parent.numChildren(), 3u);
    EXPECT_EQ(parent.childAt(0), inserted);
    EXPECT_EQ(inserted->getParent(), &parent);
    EXPECT_EQ(parent.childAt(1)->getKind(), 3);
    EXPECT_EQ(parent.childAt(2)->getKind(), 8) << "an index past the end appends";
    // A null child is not inserted, and null comes back instead of a pointer to a child.
    EXPECT_EQ(parent.insertChild(nullptr, 0), nullptr);
}

} // namespace
} // namespace ymf::resource
