#include "carpaint/carpaint/CarPaintBTF.h"

#include "vk/base/testing/AddressSpaceCap.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace KELMIRO::carpaint {
namespace {

const std::filesystem::path ymfSeeds = std::filesystem::path(KELMIRO_FUZZ_CORPUS) / "YmfFile";

// Runs in the death test's child: 0 when the flakes of the file are refused
// with a runtime_error, 1 when they load, 2 on any other failure (bad_alloc
// from an address space 512 MiB above what the process holds included).
[[noreturn]] void readFlakesUnderAddressCap(const std::filesystem::path& path)
{
    ymf::YmfFile file(path.wstring(), false, true, false);
    auto* flakes = file.isOpen() ? dynamic_cast<ymf::YmfCarpaintFlakesNode*>(file.getRoot()->getChild("flakes"))
                                 : nullptr;
    if (flakes == nullptr)
        std::_Exit(3);
    if (!vk::testing::capAddressSpaceGrowth(std::uint64_t{512} << 20))
        std::_Exit(4);
    CarPaintBTF btf;
    try {
        btf.readFromYmf(flakes);
    } catch (const std::runtime_error&) {
        std::_Exit(0);
    } catch (...) {
        std::_Exit(2);
    }
    std::_Exit(1);
}

TEST(CarPaintBTFYmfDeathTest, DirectionsDeclaredButNotStoredAreRefusedBeforeAllocating)
{
    // "Views" declares 2^26 rows (768 MiB of floats) in a file of a few KB.
    const std::filesystem::path forged = ymfSeeds / "flakes-views-declared-not-stored";
    ASSERT_TRUE(std::filesystem::exists(forged));
    EXPECT_LT(std::filesystem::file_size(forged), 64u * 1024);
    EXPECT_EXIT(readFlakesUnderAddressCap(forged), testing::ExitedWithCode(0), "");
}

TEST(CarPaintBTFYmf, StoredDirectionsAndPatchesLoad)
{
    ymf::YmfFile file((ymfSeeds / "small-flakes").wstring(), false, true, false);
    ASSERT_TRUE(file.isOpen());
    auto* flakes = dynamic_cast<ymf::YmfCarpaintFlakesNode*>(file.getRoot()->getChild("flakes"));
    ASSERT_NE(flakes, nullptr);
    CarPaintBTF btf;
    btf.readFromYmf(flakes);
    EXPECT_EQ(btf.viewDirs.size(), 1u);
    EXPECT_EQ(btf.lightDirs.size(), 2u);
    EXPECT_EQ(btf.patches.size(), 2u);
}

} // namespace
} // namespace KELMIRO::carpaint
