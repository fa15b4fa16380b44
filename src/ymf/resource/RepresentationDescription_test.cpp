/*
 * Checks the descriptions against small materials built in each test, from the layers of a
 * layering operator to damaged files. The fixture's helpers add representations and operands to
 * one shared material; each test then describes it through the public functions and compares
 * flags, sizes and order. The clear-coat test builds a separate material per case instead.
 */
#include "ymf/resource/RepresentationDescription.h"

#include "ymf/nodes/RepresentationKinds.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/RepresentationClassification.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;

// GoogleTest creates a new fixture for each test, so every test starts with its own material and
// nothing carries over between them.
class Descriptions : public ::testing::Test
{
protected:
    template <class T>
    T* top(const std::wstring& representationClass = {})
    {
        // The class is written only when one is given; without it the node has no stored class,
        // which the last test uses for its first entry.
        T* node = material.addRepresentation<T>();
        if (node && !representationClass.empty())
            node->writeString("RepresentationClass", representationClass);
        return node;
    }

    template <class T>
    static T* operand(YmfRepresentationNode& parent)
    {
        // Appends to the operands node, creating it on first use, so repeated calls add operands
        // in order. The cast gives null if the appended node is not a T.
        return dynamic_cast<T*>(getOrCreateOperandsNode(&parent, true)->appendOfType(T::typeName()));
    }

    // A data node of one channel holding the values (width x 1).
    YmfDataNode* addValues(const std::string& name, const std::vector<float>& values)
    {
        auto* data = material.materialResources().createChild<YmfDataNode>(name, true);
        const hsize_t dims[3] = {1, values.size(), 1};
        data->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
        return data;
    }

    SmallMaterial material;
};

// Covers the order and number of layers, and that a representation of another class gets none.
TEST_F(Descriptions, TransmissiveLayeredHasOneDescriptionPerOperand)
{
    auto* layering = top<YmfLayeringOperatorNode>(L"TransmissiveLayered");
    // The numbered texts let the test see that layers keep the operand order, not merely that
    // there are three.
    for (int i = 0; i < 3; ++i)
        operand<YmfLambertDiffuseModelNode>(*layering)->writeString("RepresentationDescription",
                                                                    L"layer " + std::to_wstring(i));
    top<YmfSvbrdfNode>(L"SVBRDF");

    const auto [name, roots] = describeMaterialRepresentations(&material.materialNode(), true);
    EXPECT_EQ(name, "M");
    ASSERT_EQ(roots.size(), 2u);
    const RootRepresentationDescription& layered = roots[0];
    EXPECT_TRUE(layered.representationClass == RepresentationClass::TransmissiveLayered);
    EXPECT_FALSE(layered.hasResourceDescriptors());
    EXPECT_TRUE(layered.isLayered);
    ASSERT_EQ(layered.layers.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(layered.layers[i].description, L"layer " + std::to_wstring(i));
    EXPECT_TRUE(roots[1].layers.empty());

    // The full form gives the second root no descriptors because it has no enclosing
    // representation to collect them from, although it reports that it holds descriptors.
    const auto full = describeRepresentations(&material.materialNode(), false);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_TRUE(full[1].hasResourceDescriptors());
    EXPECT_TRUE(full[1].resourceDescriptors.empty()) << "a top-level representation's own resources are not listed";
}

// The last two cases share the same data, so only the class turns the answer from true to false:
// Volumetric returns before the IOR is read.
TEST_F(Descriptions, ClearCoatIorDecidesLayering)
{
    const struct
    {
        std::vector<float> ior;
        const wchar_t* representationClass;
        bool layered;
    } cases[] = {
        {{1.0f, 1.0f}, L"SVBRDF", false},
        {{1.0f, 1.5f}, L"SVBRDF", true},
        {{1.0f, 1.5f}, L"Volumetric", false},
    };
    for (const auto& c : cases) {
        // A new material per case keeps one clear coat and one IOR image in each, independent of
        // the cases before.
        SmallMaterial fresh;
        auto* data = fresh.materialResources().createChild<YmfDataNode>("Ior", true);
        // One row with a column per value, so {1.0, 1.5} is an image of 2 x 1 with one channel.
        const hsize_t dims[3] = {1, c.ior.size(), 1};
        data->writeDataset("Data", c.ior.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
        auto* filter = fresh.addRepresentation<YmfClearCoatFilterNode>();
        filter->writeString("RepresentationClass", c.representationClass);
        ASSERT_NE(SmallMaterial::addLookup(*filter, "IOR", {"Ior"}), nullptr);
        // On failure the message shows the second IOR value and the first three letters of the
        // class, such as "1.5 in SVB".
        EXPECT_EQ(RepresentationDescription(static_cast<const YmfRepresentationNode*>(filter), true).isLayered,
                  c.layered)
            << c.ior[1] << " in " << std::string(c.representationClass, c.representationClass + 3);
    }
}

// Width and height are maximised separately, so the expected size need not belong to one image:
// 1024 comes from B and 256 from A, 50 mm from A and 30 mm from B.
TEST_F(Descriptions, DescriptorsTakeTheLargestSizesAndSpectralFlags)
{
    auto* a = SmallMaterial::addData(material.materialResources(), "A", 512, 256);
    auto* b = SmallMaterial::addData(material.materialResources(), "B", 1024, 128);
    ASSERT_TRUE(a->setWidthMM(50.0f) && a->setHeightMM(25.0f));
    ASSERT_TRUE(b->setWidthMM(40.0f) && b->setHeightMM(30.0f));
    auto* lambert = top<YmfLambertDiffuseModelNode>(L"SVBRDF");
    auto* lookup = SmallMaterial::addLookup(*lambert, "Color", {"A", "B"});
    ASSERT_NE(lookup, nullptr);

    const ResourceDescriptor descriptor = readResourceDescriptor(lookup);
    EXPECT_EQ(descriptor.pixelSize, (std::pair<std::uint32_t, std::uint32_t>{1024, 256}));
    EXPECT_EQ(descriptor.physicalSize, (std::pair<float, float>{50.0f, 30.0f}));
    EXPECT_FALSE(descriptor.allSourcesSpectral);

    // The full mode is needed here, as a summary would leave the descriptor map empty.
    const RepresentationDescription description(static_cast<const YmfRepresentationNode*>(lambert), false);
    EXPECT_TRUE(description.isSpatial);
    ASSERT_EQ(description.resourceDescriptors.size(), 1u);
    const auto& [kind, list] = *description.resourceDescriptors.begin();
    EXPECT_EQ(kind, representationKindOfSemantic(0));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].resourceType == ResourceType::Color);

    // A lookup without sources keeps zero sizes and is not called spectral, yet it can provide
    // spectra. It is added after the description was built, so the single descriptor checked above
    // is not affected.
    auto* empty = SmallMaterial::addLookup(*lambert, "Normal", {});
    const ResourceDescriptor none = readResourceDescriptor(empty);
    EXPECT_FALSE(none.allSourcesSpectral);
    EXPECT_TRUE(none.canProvideSpectra);
    EXPECT_EQ(none.pixelSize, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

// The list holds a representation without a class, a plain group and a layering operator of an
// unknown class, in that order. Describing them has to end in both modes and keep all three.
TEST_F(Descriptions, PlainEntriesAndHostileMaterialsAreDescribed)
{
    auto* representations = material.materialNode().getOrCreateRepresentations(true);
    auto* svbrdf = top<YmfSvbrdfNode>();
    auto* plain = representations->createChild("1", "com.vemko.Regular", true);
    ASSERT_NE(plain, nullptr);
    plain->writeInt3("Version", 1, 5, 0);
    plain->writeString("RepresentationClass", L"SVBRDF");
    auto* unknown = top<YmfLayeringOperatorNode>(L"SomethingNew");
    operand<YmfLambertDiffuseModelNode>(*unknown);
    // A link cycle: the layering operator is its own operand, and an
    // arithmetic operator without operands.
    ASSERT_GE(H5Lcreate_hard(unknown->getGroupId(), ".", getOperandsNode(unknown)->getGroupId(), "1", H5P_DEFAULT,
                             H5P_DEFAULT),
              0);
    SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*svbrdf, "Color");
    ASSERT_TRUE(material.materialNode().setIndexOfPreferredRepresentation(0)) << "list order";
    // The nodes are read again from here on, and the pointers obtained above are not used after
    // it.
    material.reopen(false, true);

    // Both modes are run because they take different paths: only the full one goes on to collect
    // descriptors.
    for (bool summaryOnly : {true, false}) {
        const auto roots = describeRepresentations(&material.materialNode(), summaryOnly);
        ASSERT_EQ(roots.size(), 3u);
        const auto& entry = roots[1];
        EXPECT_EQ(entry.version, (YmfVersion{1, 5, 0}));
        EXPECT_TRUE(entry.representationClass == RepresentationClass::SVBRDF);
        EXPECT_EQ(entry.hasResourceDescriptors(), !summaryOnly);
        EXPECT_EQ(roots[2].representationClass.wstring(), L"SomethingNew");
    }
    // Classification is held to the same material: each of the three indices, the plain entry at 1
    // included, must give an empty profile.
    for (std::uint64_t i = 0; i < 3; ++i) {
        YmfRepresentationItem item(material.materialNode().getRepresentation(i));
        EXPECT_TRUE(classifyRepresentation(&item).profile.empty()) << i;
    }
}

} // namespace
} // namespace ymf::resource
