/*
 * Checks how origins compare and copy. Equality runs through a table of pairs built by small
 * factory functions, each pair asked in both directions; separate tests cover the fields that
 * comparison ignores, the empty pointer and cloning. Paths are only compared as text, so none has
 * to exist.
 */
#include "materials/MaterialOrigin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Libraries::Materials::Descriptor {
namespace {

using Make = std::function<MaterialOriginPtr()>;

// The lambda captures the strings by value, so it can run long after the arguments are gone. Each
// call builds a new origin.
Make material(std::string path, std::string name)
{
    return [=] { return std::make_shared<YmfFileMaterialOrigin>(path, name); };
}
Make layeredFile(std::string path, std::string name)
{
    return [=] { return std::make_shared<YmfMultiLayeredFileOrigin>(path, name); };
}
Make catalog(std::string path)
{
    return [=] { return std::make_shared<YmfCatalogFileOrigin>(path); };
}
Make folder(std::string path)
{
    return [=] { return std::make_shared<FolderOrigin>(path); };
}

struct OriginCase
{
    const char* why;
    Make left;
    Make right;
    bool equal;
};

TEST(MaterialOriginTest, EqualityFollowsTypePathIgnoringCaseAndExactMaterialName)
{
    // Path comparison goes element by element, without normalising: "/a/./f.ymf" has one element
    // more than "/a/f.ymf" and so differs, although both lead to the same file. The rows with
    // equal paths but different factories show that the kind of origin counts too.
    const std::vector<OriginCase> cases = {
        {"path differs in case only", material("/a/Paint.ymf", "m"), material("/A/paint.YMF", "m"), true},
        {"material name differs in case", material("/a/f.ymf", "Paint"), material("/a/f.ymf", "paint"), false},
        {"catalog against material of the file", catalog("/a/f.ymf"), material("/a/f.ymf", "m"), false},
        {"material against catalog of the file", material("/a/f.ymf", "m"), catalog("/a/f.ymf"), false},
        {"folder against catalog of the path", folder("/a/f.ymf"), catalog("/a/f.ymf"), false},
        {"material against multi-layered, same name", material("/a/f.ymf", "m"), layeredFile("/a/f.ymf", "m"), false},
        {"trailing separator adds an element", folder("/a/b"), folder("/a/b/"), false},
        {"a \".\" element adds an element", catalog("/a/f.ymf"), catalog("/a/./f.ymf"), false},
        {"folders differing in case", folder("/a/Wood"), folder("/a/wood"), true},
        {"multi-layered with equal names", layeredFile("/a/f.ymf", "m"), layeredFile("/A/F.ymf", "m"), true},
    };
    for (const OriginCase& c : cases) {
        const MaterialOriginPtr left = c.left();
        const MaterialOriginPtr right = c.right();
        EXPECT_EQ(*left == right, c.equal) << c.why;
        // The virtual isEqual belongs to the left operand, so swapping the sides can run a
        // different override. For a catalog and a material the answer must be false from both.
        EXPECT_EQ(*right == left, c.equal) << c.why << " (asked the other way)";
    }
}

TEST(MaterialOriginTest, TimeAndVersionDoNotCountAndAnEmptyPointerIsNeverEqual)
{
    auto left = std::make_shared<YmfFileMaterialOrigin>("/a/f.ymf", "m");
    auto right = std::make_shared<YmfFileMaterialOrigin>("/a/f.ymf", "m");
    // The left origin keeps its defaults, version -1, -1, -1 and an unset time, so both fields
    // really differ.
    right->fileVersion = {1, 9, 0};
    right->lastWriteTime = boost::posix_time::ptime(boost::gregorian::date(2020, 1, 1));
    EXPECT_TRUE(*left == right);
    EXPECT_FALSE(*left == MaterialOriginPtr());
}

TEST(MaterialOriginTest, CloneIsAnIndependentCopyOfTheConcreteClass)
{
    auto original = std::make_shared<YmfFileMaterialOrigin>("/a/f.ymf", "m");
    original->fileVersion = {0, 9, 1};
    const MaterialOriginPtr copy = original->clone();
    // Changing the original after cloning shows that the copy holds its own path and name.
    original->path = "/b/g.ymf";
    original->materialName = "n";
    const auto* typed = dynamic_cast<const YmfFileMaterialOrigin*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->path, boost::filesystem::path("/a/f.ymf"));
    EXPECT_EQ(typed->materialName, "m");
    EXPECT_EQ(typed->fileVersion.minor, 9);
    EXPECT_EQ(typed->originType, YmfFileMaterial);
    EXPECT_NE(dynamic_cast<const FolderOrigin*>(FolderOrigin("/a").clone().get()), nullptr);
}

} // namespace
} // namespace Libraries::Materials::Descriptor
