/*
 * Checks the factory in two ways: by walking every name it really holds, and by comparing chosen
 * names with hand-written tables of expected results. YmfNodeFactoryTesting reaches the private
 * registry for the walks, while the table tests go through the public create and resolveTypeName.
 * Those tests read the process-wide instance and leave it unchanged. The duplicate test needs to
 * register names itself, so it works on a separate factory that starts empty. No test depends on
 * another having run first.
 */
#include "ymf/nodes/YmfNodeFactory.h"

#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfScannerNodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace ymf {

// This class must stay in namespace ymf and outside the unnamed namespace, because the friend
// declaration in the factory names ymf::YmfNodeFactoryTesting. Inside the unnamed namespace it
// would be another class without access.
class YmfNodeFactoryTesting
{
public:
    // Copies the keys, so the caller can create nodes while looping without touching the map. They
    // come out in the map's sorted order, not in the order of registration.
    static std::vector<std::string> registeredNames()
    {
        std::vector<std::string> names;
        for (const auto& entry : YmfNodeFactory::instance().registry)
            names.push_back(entry.first);
        return names;
    }

    // The factory can be neither copied nor moved, so returning it by value relies on C++17
    // building the result directly in the caller's variable. The Empty tag selects the constructor
    // that registers nothing.
    static YmfNodeFactory emptyFactory() { return YmfNodeFactory(YmfNodeFactory::Empty{}); }
    static void registerName(YmfNodeFactory& factory, const std::string& name, YmfNodeFactory::Creator creator)
    {
        factory.registerCreator(name, creator);
    }
    // Uses at() because the factory is const and a missing name should throw std::out_of_range
    // instead of adding an empty entry.
    static YmfNodeFactory::Creator creatorOf(const YmfNodeFactory& factory, const std::string& name)
    {
        return factory.registry.at(name);
    }
};

} // namespace ymf

namespace {

using ymf::YmfBaseNode;
using ymf::YmfNodeFactory;
using ymf::YmfNodeFactoryTesting;

// Takes over the node that the factory hands to its caller, so that it is deleted even when an
// assertion leaves the test early. A null result becomes an empty pointer, which the tests compare
// with nullptr.
std::unique_ptr<YmfBaseNode> create(const std::string& typeName)
{
    return std::unique_ptr<YmfBaseNode>(YmfNodeFactory::instance().create(typeName));
}

// compare() looks at no more characters than the text has, so a text shorter than the prefix
// yields false: "com" against "com.vemko." compares unequal. Position 0 is valid even for an empty
// text.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Compares the name each new node reports with the key it was registered under, which would expose
// a class whose static and reported names differ. The remaining checks fix the state of a detached
// node: no file, parent or children, a reference count of 0 and a group id of -1.
TEST(YmfNodeFactory, EveryRegisteredNameMakesADetachedNodeOfThatName)
{
    for (const std::string& name : YmfNodeFactoryTesting::registeredNames()) {
        SCOPED_TRACE(name);
        std::unique_ptr<YmfBaseNode> node = create(name);
        // Stops the test on null, because the following lines dereference the node.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getTypeName(), name);
        EXPECT_EQ(node->getName(), "");
        EXPECT_EQ(node->getFile(), nullptr);
        EXPECT_EQ(node->getParent(), nullptr);
        EXPECT_EQ(node->refCount(), 0);
        EXPECT_EQ(node->getGroupId(), -1);
        EXPECT_TRUE(node->children().empty());
    }
}

// Guards against entries that are lost or added unnoticed; 89 + 72 + 76 gives the 237 classes in
// total. A deliberate change to a family needs both the number and the name of this test adjusted.
TEST(YmfNodeFactory, RegistersEightyNinePlainSeventyTwoCollectionAndSeventySixEnumerationNames)
{
    int plain = 0;
    int collections = 0;
    int enumerations = 0;
    for (const std::string& name : YmfNodeFactoryTesting::registeredNames()) {
        ASSERT_TRUE(startsWith(name, "com.vemko.")) << name;
        EXPECT_EQ(name.find(' '), std::string::npos) << name;
        // The "<" belongs to the prefix: "com.vemko.ResourceCollection" must fall through to the
        // plain count, as does "com.vemko.Lookup<com.vemko.Representation>".
        if (startsWith(name, "com.vemko.Collection<"))
            ++collections;
        else if (startsWith(name, "com.vemko.Enumeration<"))
            ++enumerations;
        else
            ++plain;
    }
    EXPECT_EQ(plain, 89);
    EXPECT_EQ(collections, 72);
    EXPECT_EQ(enumerations, 76);
}

// The map already rules out one name for two classes; this checks the reverse, that no class sits
// under two names.
TEST(YmfNodeFactory, EveryClassIsRegisteredUnderOneNameOnly)
{
    std::set<std::type_index> classes;
    for (const std::string& name : YmfNodeFactoryTesting::registeredNames()) {
        std::unique_ptr<YmfBaseNode> node = create(name);
        // typeid on the dereferenced node gives its dynamic type, and insert() reports false when
        // that type was already in the set. The set may outlive the nodes, since type information
        // lasts until the program ends.
        EXPECT_TRUE(classes.insert(typeid(*node)).second) << name;
    }
}

struct CreatedClassCase
{
    const char* typeName;
    const std::type_info& expected;
};

// Matching names are not enough here, because a named subclass and its template instance bear the
// same one. Comparing dynamic types shows which of the two was registered.
TEST(YmfNodeFactory, CreatesTheClassThatBearsTheName)
{
    const CreatedClassCase cases[] = {
        {"com.vemko.Regular", typeid(ymf::YmfRegularNode)},
        {"com.vemko.Material", typeid(ymf::YmfMaterialNode)},
        // Named subclasses bear the name of their template instance.
        {"com.vemko.Enumeration<com.vemko.Camera>", typeid(ymf::YmfCameraEnumerationNode)},
        {"com.vemko.Enumeration<com.vemko.LED>", typeid(ymf::YmfLEDEnumerationNode)},
        {"com.vemko.Enumeration<com.vemko.LinearLight>", typeid(ymf::YmfLinearLightEnumerationNode)},
        {"com.vemko.Enumeration<com.vemko.Projector>", typeid(ymf::YmfProjectorEnumerationNode)},
        {"com.vemko.Enumeration<com.vemko.PerspectiveProjection>",
         typeid(ymf::YmfPerspectiveProjectionEnumerationNode)},
        {"com.vemko.Collection<com.vemko.Preset>", typeid(ymf::YmfPresetCollectionNode)},
        {"com.vemko.Collection<com.vemko.KelmiroTool>", typeid(ymf::YmfKelmiroToolCollectionNode)},
        // Every other container name makes the bare template instance.
        {"com.vemko.Collection<com.vemko.Material>", typeid(ymf::YmfCollectionNode<ymf::YmfMaterialNode>)},
        {"com.vemko.Enumeration<com.vemko.Representation>",
         typeid(ymf::YmfEnumerationNode<ymf::YmfRepresentationNode>)},
        {"com.vemko.Collection<com.vemko.ResourceOperator>",
         typeid(ymf::YmfCollectionNode<ymf::YmfResourceOperatorNode>)},
        {"com.vemko.Enumeration<com.vemko.Regular,com.vemko.Regular>",
         typeid(ymf::YmfEnumerationNode<ymf::YmfRegularNode, ymf::YmfRegularNode>)},
        {"com.vemko.Enumeration<com.vemko.Regular>", typeid(ymf::YmfEnumerationNode<ymf::YmfRegularNode>)},
        {"com.vemko.Collection<com.vemko.Regular>", typeid(ymf::YmfCollectionNode<ymf::YmfRegularNode>)},
        // Resource containers bear plain names.
        {"com.vemko.MipMap", typeid(ymf::YmfMipMapNode)},
        {"com.vemko.ResourceCollection", typeid(ymf::YmfResourceCollectionNode)},
        {"com.vemko.ResourceEnumeration", typeid(ymf::YmfResourceEnumerationNode)},
        {"com.vemko.Lookup<com.vemko.Representation>", typeid(ymf::YmfRepresentationLookupNode)},
        {"com.vemko.Svbrdf", typeid(ymf::YmfSvbrdfNode)},
        {"com.vemko.KelmiroEditSDK", typeid(ymf::YmfKelmiroEditSDKNode)},
    };
    for (const CreatedClassCase& c : cases) {
        SCOPED_TRACE(c.typeName);
        std::unique_ptr<YmfBaseNode> node = create(c.typeName);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::type_index(typeid(*node)), std::type_index(c.expected));
        EXPECT_EQ(node->getTypeName(), c.typeName);
    }
}

TEST(YmfNodeFactory, CreatesNothingForNamesWithoutCreator)
{
    // The names fail for different reasons: older spellings that create() does not map, elements
    // that have no creator, a trailing blank, and containers that exist in the other kind only,
    // such as Camera, which has an enumeration but no collection.
    const char* const names[] = {
        "",
        "com.vemko.uniform", // an older name: only resolving maps it
        "com.vemko.Representation",
        "com.vemko.ResourceOperator",
        "com.vemko.DeviceSpec",
        "com.vemko.KelmiroTool",
        "com.vemko.MeasurementSample",
        "com.vemko.GGXSampler",
        "com.vemko.Uniform ",
        "com.vemko.Collection<com.vemko.Resource,com.vemko.Resource>",
        "com.vemko.Collection<com.vemko.Camera>",
        "com.vemko.Enumeration<com.vemko.MipMap>",
    };
    for (const char* name : names)
        EXPECT_EQ(create(name), nullptr) << name;
}

// A row holds the name before and after resolving; for a refused name both are equal, since the
// string must stay unchanged. The reason is shown only in failure messages.
struct ResolveCase
{
    const char* stored;
    bool resolved;
    const char* after;
    const char* why;
};

TEST(YmfNodeFactory, ResolvesOlderNamesInOneStep)
{
    // The rows pin down the order of the rules. "com.vemko.legacy.ResourceLookup" loses "legacy."
    // and becomes "com.vemko.ResourceLookup", which is not registered; the table is not asked
    // again, so the result is false. With two "legacy." parts one remains after the removal, and
    // that name is unknown too.
    const ResolveCase cases[] = {
        {"com.vemko.Uniform", true, "com.vemko.Uniform", "registered names stay"},
        {"com.vemko.uniform", true, "com.vemko.Uniform", "table"},
        {"com.vemko.RepresentationLookup", true, "com.vemko.Lookup<com.vemko.Representation>", "table"},
        {"com.vemko.CarpaintV1Flakes", true, "com.vemko.CarpaintFlakes", "table"},
        {"com.vemko.legacy.CarpaintV1", true, "com.vemko.Carpaint", "table before the legacy rule"},
        {"com.vemko.Collection<com.vemko.Resource,com.vemko.Resource>", true, "com.vemko.ResourceCollection",
         "table"},
        {"com.vemko.Enumeration<com.vemko.Resource>", true, "com.vemko.ResourceEnumeration", "table"},
        {"com.vemko.ResourceLookup", true, "com.vemko.ResourceLookupOperator", "table"},
        {"com.vemko.Collection<com.vemko.ResourceLookup>", true, "com.vemko.Collection<com.vemko.ResourceOperator>",
         "table"},
        {"com.vemko.ChunkLookup", true, "com.vemko.ChunkLookupOperator", "table"},
        {"com.vemko.legacy.Material", true, "com.vemko.Material", "legacy. after the prefix"},
        {"com.vemko.Collection<com.vemko.legacy.Material>", true, "com.vemko.Collection<com.vemko.Material>",
         "legacy. inside the element"},
        {"com.vemko.legacy.ResourceLookup", false, "com.vemko.legacy.ResourceLookup",
         "no second step through the table"},
        {"com.vemko.legacy.legacy.Material", false, "com.vemko.legacy.legacy.Material", "only the first goes"},
        {"com.vemko.Legacy.Material", false, "com.vemko.Legacy.Material", "case counts"},
        {"com.vemko.Representation", false, "com.vemko.Representation", "abstract element name"},
        {"com.vemko.GGXSampler", false, "com.vemko.GGXSampler", "never made"},
        {"", false, "", "empty"},
        {"com.vemko.Material ", false, "com.vemko.Material ", "trailing blank"},
        {"com.vemko.CarpaintV1", false, "com.vemko.CarpaintV1", "the table row needs legacy."},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + ": " + c.why);
        // A fresh copy for each row, as resolveTypeName writes its result into the string.
        std::string name = c.stored;
        EXPECT_EQ(YmfNodeFactory::instance().resolveTypeName(name), c.resolved);
        EXPECT_EQ(name, c.after);
        // A resolved name must be usable by create() at once, which links the two methods. Refused
        // names are left out, since they have no creator.
        if (c.resolved) {
            EXPECT_NE(create(name), nullptr);
        }
    }
}

// This and makeMaterial serve as two distinct creators, so their addresses show which registration
// the factory kept.
YmfBaseNode* makeRegular()
{
    return new ymf::YmfRegularNode();
}

YmfBaseNode* makeMaterial()
{
    return new ymf::YmfMaterialNode();
}

// Expects the second call to throw and the stored creator to be unchanged; a plain assignment into
// the map would have replaced it without notice.
TEST(YmfNodeFactory, SecondRegistrationOfANameThrowsAndKeepsTheFirst)
{
    YmfNodeFactory factory = YmfNodeFactoryTesting::emptyFactory();
    YmfNodeFactoryTesting::registerName(factory, "com.vemko.Regular", &makeRegular);
    try {
        YmfNodeFactoryTesting::registerName(factory, "com.vemko.Regular", &makeMaterial);
        // Reached only if no exception came; without it a silent second registration would pass
        // the try block unnoticed.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "name already registered");
    }
    // Checked after the catch, because throwing alone does not prove that the first entry
    // survived.
    EXPECT_EQ(YmfNodeFactoryTesting::creatorOf(factory, "com.vemko.Regular"), &makeRegular);
}

} // namespace
