/*
 * Checks the rules that give a representation its minimum format version, first on nodes stored in
 * a small material file and then on items held in memory. The fixture's helpers build the trees:
 * top adds a representation, operand and input hang others below it, and the free write helpers
 * store flags and counts. A test then asks for the minimum version and compares it, as text, with
 * the expected one. Tests that add hard links through HDF5 itself take the path first, reopen the
 * file and look the node up again, because the node objects made earlier do not take part in those
 * calls.
 */
#include "ymf/resource/RepresentationVersions.h"

#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/make_shared.hpp>
#include <boost/variant/get.hpp>

#include <gtest/gtest.h>

#include <hdf5.h>

#include <functional>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;

// Comparing strings instead of YmfVersion values lets a failed expectation print both versions in
// readable form. An unset version comes out as "-1.-1.-1".
std::string text(const YmfVersion& version)
{
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.revision);
}

// Stores a flag as a dataset of its own. The value passes through a one-byte integer because the
// write takes an address, and a bool has no guaranteed size to point at.
void writeFlag(YmfBaseNode& node, const std::string& name, bool value)
{
    const std::uint8_t stored = value ? 1 : 0;
    node.writeBooleanDataset(name, &stored, 0, nullptr);
}

void writeInt(YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof(value), 0, nullptr);
}

// One representation of class T, below a top representation of the given
// class when one is named.
class Representations : public ::testing::Test
{
public:
    // Each call adds a new representation to the same material, so one test can hold several side
    // by side. Without a class name no RepresentationClass is written at all, which is how the
    // tests get a representation of no stated class.
    template <class T> T* top(const std::wstring& representationClass = {})
    {
        T* node = material.addRepresentation<T>();
        if (!representationClass.empty())
            node->writeString("RepresentationClass", representationClass);
        return node;
    }

    // Appends an operand, creating the operands group first when the parent has none yet. The cast
    // yields null if the appended node is not a T, which callers that go on to dereference the
    // result would hit at once.
    template <class T> static T* operand(YmfRepresentationNode& parent)
    {
        return dynamic_cast<T*>(getOrCreateOperandsNode(&parent, true)->appendOfType(T::typeName()));
    }

    // A filter keeps its input under one fixed child name, unlike the numbered operands of an
    // operator, so this helper needs no index.
    template <class T> static T* input(YmfRepresentationFilterNode& filter)
    {
        return filter.createChild<T>("com.vemko.Input", true);
    }

    // Googletest builds a new fixture object for each test, so no test sees nodes that another one
    // wrote. Node pointers taken from the material are not used again after it is reopened.
    SmallMaterial material;
};

// Each row builds its own top representation, then changes it, then has its version computed. The
// result is the highest demand found: plain GGX needs 1.5.0, and adding the Ross2005 variant lifts
// it to 1.7.0. A combination that cannot be expressed gives 1.100.0, whatever else the row holds.
TEST_F(Representations, SpecularModelVersionsFollowModelVariantFresnelAndLobes)
{
    struct Case
    {
        const char* why;
        std::wstring representationClass;
        // The maker takes the fixture as a parameter instead of capturing it, so the table can be
        // written before any node exists.
        std::function<YmfSpecularModelNode*(Representations&, const std::wstring&)> make;
        std::function<void(YmfSpecularModelNode&)> set;
        YmfVersion expected;
    };
    const auto ggx = [](Representations& f, const std::wstring& c) -> YmfSpecularModelNode* {
        return f.top<YmfGGXSpecularModelNode>(c);
    };
    const auto ward = [](Representations& f, const std::wstring& c) -> YmfSpecularModelNode* {
        return f.top<YmfWardSpecularModelNode>(c);
    };
    const auto none = [](YmfSpecularModelNode&) {};
    const Case cases[] = {
        {"GGX needs 1.5", L"SVBRDF", ggx, none, {1, 5, 0}},
        {"Ross2005", L"SVBRDF", ggx, [](YmfSpecularModelNode& n) { n.writeString("Variant", L"Ross2005"); }, {1, 7, 0}},
        {"Fresnel without a variant",
         L"SVBRDF",
         ggx,
         [](YmfSpecularModelNode& n) { writeFlag(n, "Fresnel", true); },
         {1, 8, 0}},
        {"Fresnel false ignores its variant",
         L"SVBRDF",
         ggx,
         [](YmfSpecularModelNode& n) {
             // The flag guards the variant name. A name left in the file while Fresnel is false
             // must not raise the version above the 1.5.0 of plain GGX.
             writeFlag(n, "Fresnel", false);
             n.writeString("FresnelVariant", L"Schlick1994Normalized");
         },
         {1, 5, 0}},
        {"two GGX lobes", L"SVBRDF", ggx, [](YmfSpecularModelNode& n) { writeInt(n, "NumLobes", 2); }, {1, 100, 0}},
        {"two lobes in a car paint",
         L"VudUrira2",
         ggx,
         [](YmfSpecularModelNode& n) { writeInt(n, "NumLobes", 2); },
         {1, 5, 0}},
        {"unknown variant",
         L"SVBRDF",
         ggx,
         [](YmfSpecularModelNode& n) { n.writeString("Variant", L"Smith2050"); },
         {1, 100, 0}},
        {"Ward Schlick",
         L"SVBRDF",
         ward,
         [](YmfSpecularModelNode& n) {
             writeFlag(n, "Fresnel", true);
             n.writeString("FresnelVariant", L"Schlick1994");
         },
         {1, 1, 0}},
        {"Ward Schlick in a car paint",
         L"CarPaint",
         ward,
         [](YmfSpecularModelNode& n) {
             // These are the same settings as in the row before, so the class alone moves the
             // result from 1.1.0 down to 1.0.0.
             writeFlag(n, "Fresnel", true);
             n.writeString("FresnelVariant", L"Schlick1994");
         },
         {1, 0, 0}},
        {"coloured Schlick",
         L"SVBRDF",
         ward,
         [](YmfSpecularModelNode& n) {
             writeFlag(n, "Fresnel", true);
             n.writeString("FresnelVariant", L"Schlick1994Colored");
         },
         {1, 7, 0}},
        {"Schlick without separate F0",
         L"CarPaint",
         ward,
         [](YmfSpecularModelNode& n) {
             // CarPaint lowers the demand of plain Schlick, but it does not make this variant
             // expressible, so the result is still 1.100.0.
             writeFlag(n, "Fresnel", true);
             n.writeString("FresnelVariant", L"Schlick1994ColoredNoSeparateF0");
         },
         {1, 100, 0}},
        {"multi-lobe Ward", L"SVBRDF", ward, [](YmfSpecularModelNode& n) { writeInt(n, "NumLobes", 3); }, {1, 100, 0}},
    };
    for (const Case& c : cases) {
        YmfSpecularModelNode* node = c.make(*this, c.representationClass);
        // The assertion ends the whole test, not just this row, because the next lines dereference
        // the node.
        ASSERT_NE(node, nullptr);
        c.set(*node);
        EXPECT_EQ(text(minimumVersionOfRepresentation(node)), text(c.expected)) << c.why;
    }
}

// The rows cross three inputs of the clear-coat rule. Under SVBRDF a refracting coat needs 1.1.0,
// or cannot be expressed once solid-angle compression is stored as true. The class can also turn
// the answer round: a non-refracting coat needs 1.3.0 in an SVBRDF but gives 1.100.0 in a
// Volumetric representation.
TEST_F(Representations, ClearCoatVersionsDependOnRefractionVariantAndTopClass)
{
    struct Case
    {
        const char* why;
        std::wstring topClass;
        bool noRefraction;
        bool solidAngleCompression;
        std::wstring variant;
        YmfVersion expected;
    };
    const Case cases[] = {
        {"non-refracting", L"SVBRDF", true, false, L"", {1, 3, 0}},
        {"DSPBR", L"SVBRDF", true, false, L"DSPBR2020x", {1, 7, 1}},
        {"refracting, solid-angle compression stored", L"SVBRDF", false, true, L"", {1, 100, 0}},
        {"refracting, older file", L"SVBRDF", false, false, L"", {1, 1, 0}},
        {"volumetric refracting", L"Volumetric", false, false, L"", {1, 1, 0}},
        {"volumetric non-refracting", L"Volumetric", true, false, L"", {1, 100, 0}},
        {"car paint refracting", L"CarPaint", false, false, L"", {1, 0, 0}},
        {"car paint DSPBR", L"CarPaint", true, false, L"DSPBR2020x", {1, 100, 0}},
    };
    for (const Case& c : cases) {
        auto* filter = top<YmfClearCoatFilterNode>(c.topClass);
        ASSERT_NE(filter, nullptr);
        // Both flags are written in every row, false ones included, so the rows differ in the
        // values of the flags and not in whether they are present.
        writeFlag(*filter, "NoRefraction", c.noRefraction);
        writeFlag(*filter, "UseSolidAngleCompression", c.solidAngleCompression);
        if (!c.variant.empty())
            filter->writeString("TransmissionVariant", c.variant);
        EXPECT_EQ(text(minimumVersionOfRepresentation(filter)), text(c.expected)) << c.why;
    }
}

// A filter needs the higher of its own version and that of its input. The non-refracting clear
// coat alone needs 1.3.0 and the sheen 1.9.0, so the pair needs 1.9.0.
TEST_F(Representations, FilterTakesTheVersionOfItsInput)
{
    auto* filter = top<YmfClearCoatFilterNode>(L"SVBRDF");
    writeFlag(*filter, "NoRefraction", true);
    auto* sheen = input<YmfCharlieSheenModelNode>(*filter);
    ASSERT_NE(sheen, nullptr);
    EXPECT_EQ(text(minimumVersionOfRepresentation(filter)), "1.9.0");

    // This filter is first examined with no input below it. The missing input adds nothing, which
    // leaves the filter's own 1.4.0.
    auto* transparency = top<YmfTransparencyFilterNode>();
    EXPECT_EQ(text(minimumVersionOfRepresentation(transparency)), "1.4.0");
    // A sheen model of an unknown variant cannot be expressed.
    input<YmfCharlieSheenModelNode>(*transparency)->writeString("Variant", L"Other");
    EXPECT_EQ(text(minimumVersionOfRepresentation(transparency)), "1.100.0");
}

// The steps build on one node, and each expectation depends on what was written before it. The
// version has to be worked out again from the file's present content on each call for the numbers
// to change as they do.
TEST_F(Representations, VolumetricVersionsFollowPhaseFunctionAndIor)
{
    auto* volume = top<YmfVolumetricRepresentationNode>();
    EXPECT_EQ(text(minimumVersionOfRepresentation(volume)), "1.6.0");
    // The lookup lists no resources. Its presence under the name IOR is enough to raise the
    // version from 1.6.0 to 1.8.0.
    SmallMaterial::addLookup(*volume, "IOR", {});
    EXPECT_EQ(text(minimumVersionOfRepresentation(volume)), "1.8.0");
    // This phase function is a listed one and asks for no more than the IOR lookup already does,
    // so the version stays at 1.8.0.
    volume->writeString("PhaseFunction", L"HenyeyGreenstein");
    EXPECT_EQ(text(minimumVersionOfRepresentation(volume)), "1.8.0");
    // An unlisted phase function outweighs the IOR lookup and makes the volume inexpressible.
    volume->writeString("PhaseFunction", L"Rayleigh");
    EXPECT_EQ(text(minimumVersionOfRepresentation(volume)), "1.100.0");
    volume->writeString("PhaseFunction", L"");
    EXPECT_EQ(text(minimumVersionOfRepresentation(volume)), "1.8.0") << "an empty name is no phase function";
}

// Covers the models and operators that need only a row or two each. The maker returns the node to
// examine, which need not be the top one: the row for a lookup without target returns the lookup
// inside the layered node.
TEST_F(Representations, OtherModelVersions)
{
    struct Case
    {
        const char* why;
        std::function<YmfRepresentationNode*(Representations&)> make;
        YmfVersion expected;
    };
    const Case cases[] = {
        {"Lambert", [](Representations& f) { return f.top<YmfLambertDiffuseModelNode>(); }, {1, 0, 0}},
        {"Charlie without variant", [](Representations& f) { return f.top<YmfCharlieSheenModelNode>(); }, {1, 9, 0}},
        {"sheen compensation", [](Representations& f) { return f.top<YmfSheenCompensationModelNode>(); }, {1, 9, 0}},
        {"specular compensation",
         [](Representations& f) { return f.top<YmfSpecularCompensationModelNode>(); },
         {1, 7, 0}},
        {"tabulated BRDF", [](Representations& f) { return f.top<YmfTabulatedBrdfNode>(); }, {1, 0, 0}},
        {"ThetaFI tabulated BRDF",
         [](Representations& f) {
             // A plain tabulated BRDF needs 1.0.0; the stored Type alone raises this one to 1.2.0.
             auto* node = f.top<YmfTabulatedBrdfNode>();
             node->writeString("Type", L"ThetaFI");
             return node;
         },
         {1, 2, 0}},
        {"flakes BTF", [](Representations& f) { return f.top<YmfFlakesBtfNode>(); }, {1, 2, 0}},
        {"non-refractive Dirac",
         [](Representations& f) { return f.top<YmfNonRefractiveDiracTransmissionModelNode>(); },
         {1, 8, 0}},
        {"non-refractive Dirac with Schlick",
         [](Representations& f) {
             auto* node = f.top<YmfNonRefractiveDiracTransmissionModelNode>();
             node->writeString("FresnelVariant", L"Schlick1994Normalized");
             return node;
         },
         {1, 100, 0}},
        {"refractive Dirac with a variant",
         [](Representations& f) {
             // The clear-coat filter accepts this variant from 1.7.1 on, but a refractive Dirac
             // model does not, so the rule depends on the transmission model and not on the name
             // alone.
             auto* node = f.top<YmfRefractiveDiracTransmissionModelNode>();
             node->writeString("Variant", L"DSPBR2020x");
             return node;
         },
         {1, 100, 0}},
        {"GGX transmission with Ross2005",
         [](Representations& f) {
             // The same geometry term needs 1.7.0 in the reflecting GGX model and 1.8.0 here.
             auto* node = f.top<YmfGGXTransmissionModelNode>();
             node->writeString("GeometryTerm", L"Ross2005");
             return node;
         },
         {1, 8, 0}},
        {"GGX transmission with another geometry term",
         [](Representations& f) {
             auto* node = f.top<YmfGGXTransmissionModelNode>();
             node->writeString("GeometryTerm", L"Walter2007");
             return node;
         },
         {1, 100, 0}},
        {"division operator", [](Representations& f) { return f.top<YmfDivisionOperatorNode>(); }, {1, 1, 0}},
        {"layering operator", [](Representations& f) { return f.top<YmfLayeringOperatorNode>(); }, {1, 8, 0}},
        {"car-paint summation",
         [](Representations& f) { return f.top<YmfSummationOperatorNode>(L"CarPaint"); },
         {1, 0, 0}},
        {"SVBRDF with a GGX operand",
         [](Representations& f) {
             // The operands need 1.0.0 and 1.5.0, and the SVBRDF takes the higher. The more
             // demanding operand comes second, so a walk that stopped after the first would fail
             // the row.
             auto* svbrdf = f.top<YmfSvbrdfNode>();
             operand<YmfLambertDiffuseModelNode>(*svbrdf);
             operand<YmfGGXSpecularModelNode>(*svbrdf);
             return svbrdf;
         },
         {1, 5, 0}},
        {"lookup without target",
         [](Representations& f) {
             // A lookup that leads nowhere counts like a missing node and gives 1.100.0. It must
             // not be mistaken for a lookup that leads back into a group under examination, which
             // adds nothing.
             auto* layered = f.top<YmfLayeredNode>();
             return operand<YmfRepresentationLookupNode>(*layered);
         },
         {1, 100, 0}},
        {"layered with operands that are no lookups",
         [](Representations& f) {
             // The GGX operand would bring 1.5.0 if it counted. A layered node draws on its
             // lookups only, so its own 1.0.0 remains.
             auto* layered = f.top<YmfLayeredNode>();
             operand<YmfGGXSpecularModelNode>(*layered);
             return layered;
         },
         {1, 0, 0}},
    };
    for (const Case& c : cases) {
        YmfRepresentationNode* node = c.make(*this);
        ASSERT_NE(node, nullptr) << c.why;
        EXPECT_EQ(text(minimumVersionOfRepresentation(node)), text(c.expected)) << c.why;
    }
    EXPECT_EQ(text(minimumVersionOfRepresentation(nullptr)), "1.100.0");
}

// The sheen is a sibling of the layered node, not a child, so its 1.9.0 can reach the result only
// by following the stored link, first through the lookup and then through the layer that holds it.
TEST_F(Representations, LayeredTakesTheVersionsOfItsTargets)
{
    auto* sheen = top<YmfCharlieSheenModelNode>();
    auto* layered = top<YmfLayeredNode>();
    auto* lookup = operand<YmfRepresentationLookupNode>(*layered);
    lookup->writeLink("LookupDestination", sheen->getPath());
    EXPECT_EQ(text(minimumVersionOfRepresentation(lookup)), "1.9.0");
    EXPECT_EQ(text(minimumVersionOfRepresentation(layered)), "1.9.0");
}

// Goes from a direct spectral lookup, through the same lookup in another class, to a spectral
// source inside an arithmetic operator. All three find the one spectrum by its name among the
// material's resources.
TEST_F(Representations, SpectralResourcesRaiseTheVersion)
{
    auto* lambert = top<YmfLambertDiffuseModelNode>(L"SVBRDF");
    material.materialResources().createChild<YmfSpectrumNode>("Spectrum", false);
    SmallMaterial::addLookup(*lambert, "Color", {"Spectrum"});
    EXPECT_EQ(text(minimumVersionOfRepresentation(lambert)), "1.6.1");

    // Only the class differs from the case above, and it raises the demand of the same spectrum
    // from 1.6.1 to 1.8.0.
    auto* car = top<YmfLambertDiffuseModelNode>(L"VudUrira2");
    SmallMaterial::addLookup(*car, "Color", {"Spectrum"});
    EXPECT_EQ(text(minimumVersionOfRepresentation(car)), "1.8.0");

    // An arithmetic operator needs what its most demanding operand needs.
    auto* mixed = top<YmfLambertDiffuseModelNode>(L"SVBRDF");
    auto* product = SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*mixed, "Color");
    product->writeNarrowString("Operation", "mul");
    // The operand list is built by hand as an enumeration whose children are named by index, "0"
    // and "1".
    auto* operands = product->createChild<YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>>("Operands", true);
    ASSERT_NE(operands, nullptr);
    auto* spectral = operands->createChild<YmfResourceLookupOperatorNode>("0", true);
    spectral->writeStringList("ResourceLocations", {"Spectrum"});
    // The second operand is ordinary, non-spectral data. It shows that one spectral operand among
    // others is enough to raise the operator to 1.6.1.
    SmallMaterial::addData(material.materialResources(), "Plain", 2, 2);
    operands->createChild<YmfResourceLookupOperatorNode>("1", true)->writeStringList("ResourceLocations", {"Plain"});
    // Confirms that both operands are visible to the operator before the versions are judged.
    ASSERT_EQ(product->numOperands(), 2u);
    EXPECT_EQ(text(minimumVersionOfResourceOperator(product)), "1.6.1");
    EXPECT_EQ(text(minimumVersionOfRepresentation(mixed)), "1.6.1");
}

// Follows one node through the recording modes and then the support check. For the unset version,
// mode 0 returns what is stored as it stands, while modes 1 and 2 both compute 1.5.0.
TEST_F(Representations, RecordedVersionAndSupport)
{
    auto* ggx = top<YmfGGXSpecularModelNode>(L"SVBRDF");
    EXPECT_EQ(text(representationVersion(ggx, 0)), "-1.-1.-1");
    EXPECT_EQ(text(representationVersion(ggx, 1)), "1.5.0");
    EXPECT_EQ(text(representationVersion(ggx, 2)), "1.5.0");
    EXPECT_TRUE(isRepresentationVersionSupported(ggx));

    // This version is set but lies below the lowest valid one, 0.1.0. Mode 0 still reports it,
    // while mode 2 passes over it and computes.
    ggx->setVersion({0, 0, 5}, false, false);
    EXPECT_EQ(text(representationVersion(ggx, 0)), "0.0.5");
    EXPECT_EQ(text(representationVersion(ggx, 2)), "1.5.0") << "below 0.1.0 counts as absent";
    // Mode 7 stands for the modes without a meaning of their own, which all compute the minimum.
    EXPECT_EQ(text(representationVersion(ggx, 7)), "1.5.0");

    // Both ends of the supported range are inclusive, so 0.1.0 passes. The rows for 1.9.0 and
    // 1.9.1 hold only while YmfVersion::current() is at least 1.9.0 and below 1.9.1, so they have
    // to move when it does.
    const struct
    {
        YmfVersion stored;
        bool supported;
    } cases[] = {{{1, 9, 0}, true}, {{1, 9, 1}, false}, {{0, 1, 0}, true}, {{1, 100, 0}, false}};
    for (const auto& c : cases) {
        ggx->setVersion(c.stored, false, false);
        // A valid stored version wins over the computed 1.5.0 even where it is lower, as 0.1.0 is.
        EXPECT_EQ(text(representationVersion(ggx, 2)), text(c.stored));
        EXPECT_EQ(isRepresentationVersionSupported(ggx), c.supported) << text(c.stored);
    }

    writeInt(*ggx, "NumLobes", 2);
    // The loop leaves 1.100.0 stored, which would be refused by itself. Unsetting it makes the
    // check fall back on the computed version, which the two lobes have just pushed to 1.100.0.
    ggx->setVersion({-1, -1, -1}, false, false);
    EXPECT_FALSE(isRepresentationVersionSupported(ggx)) << "computed 1.100.0";
}

TEST_F(Representations, LinkCyclesEndTheWalk)
{
    // A layer that names the layered representation holding it.
    auto* layered = top<YmfLayeredNode>();
    // The walk goes from the layer to the lookup and back to the layer. The return adds nothing,
    // so the layer's own 1.0.0 is the answer, not the 1.100.0 of a lookup without target.
    auto* lookup = operand<YmfRepresentationLookupNode>(*layered);
    lookup->writeLink("LookupDestination", layered->getPath());
    EXPECT_EQ(text(minimumVersionOfRepresentation(layered)), "1.0.0");

    // An operand enumeration that holds its own operator through a hard link.
    auto* division = top<YmfDivisionOperatorNode>();
    operand<YmfGGXSpecularModelNode>(*division);
    RepresentationOperands* operands = getOperandsNode(division);
    // The "." names the division group itself, so entry "1" of its operand list becomes a second
    // name for the operator that owns the list. The link is made directly in HDF5 because the node
    // classes create new children here instead of linking old ones.
    ASSERT_GE(H5Lcreate_hard(division->getGroupId(), ".", operands->getGroupId(), "1", H5P_DEFAULT, H5P_DEFAULT), 0);
    const std::string path = division->getPath();
    // Loads the tree afresh so that the new link appears as an operand. The path was copied
    // beforehand because the old node pointer is not to be used after this.
    material.reopen();
    auto* reopened = dynamic_cast<YmfRepresentationNode*>(material.file().getNodeAtPath(path));
    ASSERT_NE(reopened, nullptr);
    // Without this check the test could pass on a tree in which the loop was never loaded. The
    // 1.5.0 expected below comes from the GGX operand, above the division's own 1.1.0.
    ASSERT_EQ(getOperandsNode(reopened)->count(), 2u);
    EXPECT_EQ(text(minimumVersionOfRepresentation(reopened)), "1.5.0");
}

TEST_F(Representations, HardLinkFanOutIsExaminedOncePerGroup)
{
    // Each level names the next twice: 2^40 paths, 40 groups.
    std::vector<YmfRepresentationNode*> levels{top<YmfDivisionOperatorNode>()};
    for (int i = 0; i < 40; ++i)
        levels.push_back(operand<YmfDivisionOperatorNode>(*levels.back()));
    // Stops one short of the end because the last level has no next level to link to.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        RepresentationOperands* operands = getOperandsNode(levels[i]);
        ASSERT_GE(
            H5Lcreate_hard(levels[i + 1]->getGroupId(), ".", operands->getGroupId(), "1", H5P_DEFAULT, H5P_DEFAULT), 0);
    }
    // The sheen sits at the very bottom and is the only node that needs 1.9.0. A walk that saved
    // time by giving up early would report the 1.1.0 of the division operators.
    operand<YmfCharlieSheenModelNode>(*levels.back());
    const std::string path = levels.front()->getPath();
    material.reopen();
    auto* reopened = dynamic_cast<YmfRepresentationNode*>(material.file().getNodeAtPath(path));
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(getOperandsNode(reopened)->count(), 2u);
    EXPECT_EQ(text(minimumVersionOfRepresentation(reopened)), "1.9.0");
}

// Repeats the fan-out and the cycle for resource operators, which are walked by other rules than
// representations. The doubling is the same: 40 levels of two equal operands make 2^40 paths.
TEST_F(Representations, ArithmeticOperandFanOutAndCyclesEnd)
{
    using Operands = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;
    auto* lambert = top<YmfLambertDiffuseModelNode>(L"SVBRDF");
    material.materialResources().createChild<YmfSpectrumNode>("Spectrum", false);
    std::vector<YmfArithmeticResourceOperatorNode*> levels{
        SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*lambert, "Color")};
    for (int i = 0; i < 40; ++i) {
        // Within one pass levels.back() changes its meaning: here it is the parent, and after the
        // push_back it is the new child, which the hard link then names a second time as "1".
        auto* operands = levels.back()->createChild<Operands>("Operands", true);
        levels.push_back(operands->createChild<YmfArithmeticResourceOperatorNode>("0", true));
        ASSERT_GE(
            H5Lcreate_hard(levels.back()->getGroupId(), ".", operands->getGroupId(), "1", H5P_DEFAULT, H5P_DEFAULT), 0);
    }
    auto* last = levels.back()->createChild<Operands>("Operands", true);
    last->createChild<YmfResourceLookupOperatorNode>("0", true)->writeStringList("ResourceLocations", {"Spectrum"});
    // The innermost operator also names the outermost one.
    ASSERT_GE(H5Lcreate_hard(levels.front()->getGroupId(), ".", last->getGroupId(), "1", H5P_DEFAULT, H5P_DEFAULT), 0);
    const std::string path = lambert->getPath();
    material.reopen();
    auto* reopened = dynamic_cast<YmfRepresentationNode*>(material.file().getNodeAtPath(path));
    ASSERT_NE(reopened, nullptr);
    // The 1.6.1 belongs to the spectrum below the innermost operator, so the walk has to reach the
    // bottom as well as end.
    EXPECT_EQ(text(minimumVersionOfRepresentation(reopened)), "1.6.1");
}

// The default version is the unset one. A test passes a real version to get an item that already
// carries one, as a layer's child does when it only names its target.
std::unique_ptr<YmfRepresentationItem> item(RepresentationKind kind, const YmfVersion& version = {-1, -1, -1})
{
    return std::make_unique<YmfRepresentationItem>(static_cast<std::int32_t>(kind), version);
}

// An SVBRDF item of the given class holding a specular item.
struct SpecularInSvbrdf
{
    // The class is set on the SVBRDF only, so rules that depend on it must find it through the
    // specular item's parent.
    explicit SpecularInSvbrdf(const wchar_t* representationClass)
    {
        svbrdf->setRepresentationClass(RepresentationClass(std::wstring(representationClass)));
        // The SVBRDF takes ownership of the child, and the raw pointer kept here is usable only as
        // long as the tree lives. The member initializers have run by now, so svbrdf already
        // exists.
        specular = svbrdf->addChild(item(RepresentationKind::SpecularModel));
        specular->setStringParameter("Model", L"GGX");
    }
    std::unique_ptr<YmfRepresentationItem> svbrdf = item(RepresentationKind::Svbrdf);
    YmfRepresentationItem* specular = nullptr;
};

// Repeats rows of the node tests on items, with the same expected versions, so that a
// representation gets one answer before and after it is saved.
TEST(ItemVersions, FollowTheRulesOfTheNodes)
{
    struct Case
    {
        const char* why;
        const wchar_t* representationClass;
        std::function<void(YmfRepresentationItem&)> set;
        YmfVersion expected;
    };
    const Case cases[] = {
        {"GGX", L"SVBRDF", [](YmfRepresentationItem&) {}, {1, 5, 0}},
        {"Ross2005",
         L"SVBRDF",
         [](YmfRepresentationItem& i) { i.setStringParameter("Variant", L"Ross2005"); },
         {1, 7, 0}},
        {"Fresnel without variant",
         L"SVBRDF",
         [](YmfRepresentationItem& i) { i.getParameters()["Fresnel"] = true; },
         {1, 8, 0}},
        {"the external Fresnel variant decides",
         L"SVBRDF",
         [](YmfRepresentationItem& i) {
             // With Fresnel on, the external name takes precedence over the plain one. Schlick1994
             // asks for no more than GGX does, hence 1.5.0.
             i.getParameters()["Fresnel"] = true;
             i.setStringParameter("FresnelVariant", L"Schlick1994Normalized");
             i.setStringParameter("FresnelVariantExternal", L"Schlick1994");
         },
         {1, 5, 0}},
        {"two lobes", L"SVBRDF", [](YmfRepresentationItem& i) { i.setIntParameter("NumLobes", 2); }, {1, 100, 0}},
        {"two lobes in VudUrira2",
         L"VudUrira2",
         [](YmfRepresentationItem& i) { i.setIntParameter("NumLobes", 2); },
         {1, 5, 0}},
    };
    for (const Case& c : cases) {
        SpecularInSvbrdf tree(c.representationClass);
        c.set(*tree.specular);
        // Each row is examined twice, from the specular item and from its parent. In the VudUrira2
        // row the first call has to look upwards for the class that allows two lobes.
        EXPECT_EQ(text(minimumVersionOfItem(tree.specular)), text(c.expected)) << c.why;
        EXPECT_EQ(text(minimumVersionOfItem(tree.svbrdf.get())), text(c.expected)) << c.why << ", from the SVBRDF";
    }

    SpecularInSvbrdf wrongType(L"SVBRDF");
    // The rules read this parameter as a bool, so a string under the same name throws instead of
    // being taken for false.
    wrongType.specular->setStringParameter("Fresnel", L"yes");
    EXPECT_THROW(minimumVersionOfItem(wrongType.specular), boost::bad_get);
    EXPECT_EQ(text(minimumVersionOfItem(nullptr)), "1.100.0");
}

TEST(ItemVersions, SheenClearCoatVolumeAndLayers)
{
    auto sheen = item(RepresentationKind::SheenModel);
    sheen->setStringParameter("Model", L"Charlie");
    // Differs from the stored form, where a Charlie node without a variant needs 1.9.0. An item
    // has to name its variant.
    EXPECT_EQ(text(minimumVersionOfItem(sheen.get())), "1.100.0") << "no variant";
    sheen->setStringParameter("Variant", L"Estevez2017");
    EXPECT_EQ(text(minimumVersionOfItem(sheen.get())), "1.9.0");

    auto clearCoat = item(RepresentationKind::ClearCoatFilter);
    // An item states the lack of refraction through its transmission model, where the stored
    // filter has a NoRefraction flag. The result is the 1.7.1 of the matching node row.
    clearCoat->setStringParameter("TransmissionModel", L"NonRefractiveDirac");
    clearCoat->setStringParameter("TransmissionVariant", L"DSPBR2020x");
    EXPECT_EQ(text(minimumVersionOfItem(clearCoat.get())), "1.7.1");
    // The clear coat owns the sheen from here on, and the local pointer is null. The child's 1.9.0
    // then outweighs the coat's 1.7.1.
    clearCoat->addChild(std::move(sheen));
    EXPECT_EQ(text(minimumVersionOfItem(clearCoat.get())), "1.9.0");

    auto volume = item(RepresentationKind::Volumetric);
    EXPECT_EQ(text(minimumVersionOfItem(volume.get())), "1.6.0");
    volume->setResource(30, std::make_unique<YmfResourceItem>(std::vector<float>{1.3f}, ResourceType::IOR));
    EXPECT_EQ(text(minimumVersionOfItem(volume.get())), "1.8.0");
    volume->setStringParameter("PhaseFunction", L"Rayleigh");
    EXPECT_EQ(text(minimumVersionOfItem(volume.get())), "1.100.0");

    // A layer that only names its target carries the target's version.
    auto layered = item(RepresentationKind::Layered);
    // The child has no Model parameter to derive anything from, so the 1.7.1 can come only from
    // the version it was constructed with.
    layered->addChild(item(RepresentationKind::SpecularModel, {1, 7, 1}));
    EXPECT_EQ(text(minimumVersionOfItem(layered.get())), "1.7.1");
    EXPECT_EQ(text(minimumVersionOfItem(item(RepresentationKind::Other).get())), "1.100.0");
}

TEST(ItemVersions, SpectralResourcesRaiseTheVersion)
{
    auto lambert = item(RepresentationKind::DiffuseModel);
    // Kind 1 makes the resource spatial. The type has to be Color, since a resource of another
    // type does not count as spectral whatever its color spec is.
    auto data = std::make_shared<Resource>(1, ResourceType::Color, Resource::PhysicalSize{1.0, 1.0},
                                           TextureOrigin::TOP_LEFT, false);
    data->setColorSpec(boost::make_shared<const SpectralColorSpec>("spectral", std::vector<float>{400.0f, 500.0f}));
    // The two values become the two channels of a single texel, matching the two wavelengths of
    // the spec.
    data->assignImage({0.5f, 0.5f});
    lambert->setResource(0, std::make_unique<YmfResourceItem>(data, false));
    EXPECT_EQ(text(minimumVersionOfItem(lambert.get())), "1.6.1");

    auto car = item(RepresentationKind::Svbrdf);
    car->setRepresentationClass(RepresentationClass::VudUrira2);
    YmfRepresentationItem* inner = car->addChild(item(RepresentationKind::DiffuseModel));
    // The item shares the resource made above. With the class set on the parent alone, the same
    // data now needs 1.8.0 instead of 1.6.1.
    inner->setResource(0, std::make_unique<YmfResourceItem>(data, false));
    EXPECT_EQ(text(minimumVersionOfItem(car.get())), "1.8.0");
}

} // namespace
} // namespace ymf::resource
