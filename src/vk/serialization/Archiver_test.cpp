/*
 * Checks that an Archiver whose callback only adds up sizes counts as many bytes as the real
 * archive of the same value holds.
 */
#include "vk/serialization/Archiver.h"

#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

namespace archive_test {
namespace {

TEST(Archiver, CountingArchiverMeasuresWhatIsWritten)
{
    std::uint64_t counted = 0;
    // No strategy is needed, as the tuple holds no polymorphic pointers.
    Archiver counting(nullptr, [&counted](const void*, std::uint64_t size) { counted += size; });
    const auto value = std::make_tuple(std::string("abc"), std::wstring(L"d"), std::vector<std::int32_t>{1, 2});
    vk::serialization::write(counting, value);
    EXPECT_EQ(counted, archived(value).size());
    EXPECT_EQ(counting.byteCount(), counted);
}

} // namespace
} // namespace archive_test
