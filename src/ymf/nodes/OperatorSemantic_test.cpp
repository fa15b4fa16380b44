/*
 * Checks which semantic getSemantic reports for operators at different places in a material. One
 * test runs through a table of representation classes and slot names; the others build trees by
 * hand for nested operands, for nodes outside an operator collection and for a height operator
 * that an SVBRDF takes from its diffuse model. SmallMaterial supplies the material and the helpers
 * that attach operators, so a test states little more than where a node sits and what it should
 * answer.
 */
#include "ymf/nodes/OperatorSemantic.h"

#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ymf;
using ymf::node_testing::SmallMaterial;
using S = ResourceSemantic;
using OperatorOperands = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;

constexpr int none = semanticIndex(S::None);

TEST(OperatorSemantic, SlotsAnswerPerRepresentationClass)
{
    // A row puts one lookup operator into the named slot of a new representation; `why` is printed
    // when the row fails. The same name gives different answers by class: "Height" is
    // DiffuseHeight, SpecularHeight, SvbrdfHeight or Height. Rows that expect `none` use a name
    // that the class does not search.
    const struct
    {
        // Only a reference, so the type name must live as long as the table.
        const std::string& typeName;
        std::string slot;
        int expected;
        const char* why;
    } cases[] = {
        {YmfLambertDiffuseModelNode::typeName(), "Color", semanticIndex(S::DiffuseColor), ""},
        {YmfLambertDiffuseModelNode::typeName(), "Height", semanticIndex(S::DiffuseHeight), ""},
        {YmfGaussianSpecularModelNode::typeName(), "Lobes", semanticIndex(S::GaussianLobes), "Gaussian lobes"},
        {YmfPhongSpecularModelNode::typeName(), "Lobes", semanticIndex(S::Lobes), "other models' lobes"},
        {YmfWardSpecularModelNode::typeName(), "AnisoRotation", semanticIndex(S::AnisotropicRotation), ""},
        {YmfGGXSpecularModelNode::typeName(), "Height", semanticIndex(S::SpecularHeight), ""},
        {YmfCharlieSheenModelNode::typeName(), "Normal", semanticIndex(S::SheenNormal), ""},
        {YmfRefractiveDiracTransmissionModelNode::typeName(), "IOR", semanticIndex(S::TransmissionIor), ""},
        {YmfRefractiveDiracTransmissionModelNode::typeName(), "SpecularColor", none, "only Dirac non-refractive"},
        {YmfRefractiveDiracTransmissionModelNode::typeName(), "Lobes", none, "only GGX has lobes"},
        {YmfNonRefractiveDiracTransmissionModelNode::typeName(), "SpecularColor",
         semanticIndex(S::TransmissionSpecularColor), ""},
        {YmfGGXTransmissionModelNode::typeName(), "Lobes", semanticIndex(S::TransmissionLobes), ""},
        {YmfSvbrdfNode::typeName(), "Alpha", semanticIndex(S::SvbrdfAlpha), ""},
        {YmfSvbrdfNode::typeName(), "Height", semanticIndex(S::SvbrdfHeight), "the height operator"},
        {YmfClearCoatFilterNode::typeName(), "Normal", semanticIndex(S::ClearCoatNormal), ""},
        {YmfDisplacementFilterNode::typeName(), "Height", semanticIndex(S::Height), ""},
        {YmfTransparencyFilterNode::typeName(), "Alpha", semanticIndex(S::Alpha), ""},
        {YmfTabulatedBrdfNode::typeName(), "Data", semanticIndex(S::TabulatedBrdf), ""},
        {YmfFlakesBtfNode::typeName(), "Data", semanticIndex(S::Flakes), ""},
        {YmfVolumetricRepresentationNode::typeName(), "PhaseFuncG", semanticIndex(S::PhaseFunctionG), ""},
        {YmfDiffuseCompensationModelNode::typeName(), "SpecularAmount", semanticIndex(S::SpecularAmount), ""},
        {YmfCarpaintNode::typeName(), "Color", none, "car paints have no slots"},
        {YmfLambertDiffuseModelNode::typeName(), "Unknown", none, "no slot of that name"},
    };
    SmallMaterial material;
    // All rows append to this one collection, so earlier representations stay beside the one under
    // test. They do not disturb it, because only the slots of the enclosing representation are
    // compared.
    auto* representations = material.materialNode().getOrCreateRepresentations(true);
    for (const auto& c : cases) {
        auto* representation = dynamic_cast<YmfRepresentationNode*>(representations->appendOfType(c.typeName));
        // Fatal for the whole table, since addLookup on the next line dereferences the pointer.
        ASSERT_NE(representation, nullptr) << c.typeName;
        auto* lookup = SmallMaterial::addLookup(*representation, c.slot, {"Somewhere"});
        EXPECT_EQ(getSemantic(lookup), c.expected) << c.typeName << " " << c.slot << " " << c.why;
    }
}

TEST(OperatorSemantic, OperandsAnswerWithTheOutermostOperator)
{
    SmallMaterial material;
    auto* diffuse = material.addRepresentation<YmfLambertDiffuseModelNode>();
    // The tree runs from the slot "Normal" through outer, "Operands", inner and "Operands" to the
    // operand. Only `outer` is held by the slot, so the right answer for the nodes below depends
    // on the climb to the outermost operator.
    auto* outer = SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*diffuse, "Normal");
    auto* inner = dynamic_cast<YmfArithmeticResourceOperatorNode*>(
        outer->createChild<OperatorOperands>("Operands", false)->appendOfType(YmfArithmeticResourceOperatorNode::typeName()));
    ASSERT_NE(inner, nullptr);
    YmfResourceOperatorNode* operand =
        inner->createChild<OperatorOperands>("Operands", false)->appendOfType(YmfResourceLookupOperatorNode::typeName());
    ASSERT_NE(operand, nullptr);
    EXPECT_EQ(getSemantic(operand), semanticIndex(S::Normal));
    EXPECT_EQ(getSemantic(inner), semanticIndex(S::Normal));
    // Any node inside an operator answers too.
    EXPECT_EQ(getSemantic(operand->createChild<YmfRegularNode>("below", false)), semanticIndex(S::Normal));
}

TEST(OperatorSemantic, NodesOutsideOperatorCollectionsServeNoSlot)
{
    SmallMaterial material;
    auto* diffuse = material.addRepresentation<YmfLambertDiffuseModelNode>();
    // The data node bears the name of a diffuse slot but lies among the material's resources,
    // which are no operator collection.
    YmfDataNode* data = SmallMaterial::addData(material.materialResources(), "Color", 1, 1);
    EXPECT_EQ(getSemantic(data), none);
    // This one has the right type, name and representation, and fails only because it is a direct
    // child of the diffuse model and not in its resources.
    auto* loose = diffuse->createChild<YmfResourceLookupOperatorNode>("Color", false);
    EXPECT_EQ(getSemantic(loose), none) << "not in the resources collection";
    EXPECT_EQ(getSemantic(nullptr), none);
}

TEST(OperatorSemantic, SvbrdfHeightMayComeFromTheDiffuseModel)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* diffuse = dynamic_cast<YmfRepresentationNode*>(
        getOrCreateOperandsNode(svbrdf, true)->appendOfType(YmfLambertDiffuseModelNode::typeName()));
    ASSERT_NE(diffuse, nullptr);
    auto* diffuseHeight = SmallMaterial::addLookup(*diffuse, "Height", {"H"});
    // Without this precondition the next check would prove little: the SVBRDF does report the
    // operator as its height, and the nearer representation still wins.
    ASSERT_EQ(svbrdf->findHeightOperator(), diffuseHeight);
    // The operator's own representation decides, which is the diffuse model.
    EXPECT_EQ(getSemantic(diffuseHeight), semanticIndex(S::DiffuseHeight));

    // The diffuse model keeps its height operator. For the answer SvbrdfHeight, findHeightOperator
    // must now return the SVBRDF's own one, because the comparison is by identity.
    auto* own = SmallMaterial::addLookup(*svbrdf, "Height", {"H"});
    EXPECT_EQ(getSemantic(own), semanticIndex(S::SvbrdfHeight));
}

} // namespace
