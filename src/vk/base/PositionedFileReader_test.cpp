#include "vk/base/PositionedFileReader.h"

#include "vk/base/FileDescriptor.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Small reads come from a cached block, large ones from what it holds of
// them and the file; each must give the file's bytes at its offset, also
// where it straddles the block's end or the file's.
TEST(PositionedFileReader, SmallAndLargeReadsGiveTheBytesAtTheirOffsetAndFailPastTheEnd)
{
    const vk::testing::StdTemporaryFolder folder;
    const std::filesystem::path path = folder.path() / "bytes";
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + i / 251) & 0xff);
    std::ofstream(path, std::ios::binary) << content;
    const vk::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    const vk::PositionedFileReader reader(file.get(), content.size());

    const struct
    {
        std::uint64_t at;
        std::size_t count;
        bool read;
    } cases[] = {
        {0, 1, true},         {65530, 12, true},  {65536, 64, true},   {10, 4, true}, // back before the block
        {30, 1000, true},     {20, 100000, true}, // large reads within and past the block
        {100000, 5000, true}, {199990, 10, true}, {199990, 11, false}, {200000, 0, true},
        {200001, 0, false},   {131070, 64, true}, {0, 200000, true},   {5, 65, true},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.count);
        const bool read = reader.read(c.at, out.data(), c.count);
        ASSERT_EQ(read, c.read) << c.at << " + " << c.count;
        if (read) {
            EXPECT_EQ(std::string(out.begin(), out.end()), content.substr(c.at, c.count)) << c.at << " + " << c.count;
        }
    }
    EXPECT_EQ(reader.little(1, 2), std::uint64_t(std::uint8_t(content[2])) << 8 | std::uint8_t(content[1]));
    EXPECT_EQ(reader.big(1, 2), std::uint64_t(std::uint8_t(content[1])) << 8 | std::uint8_t(content[2]));
    EXPECT_FALSE(reader.little(199999, 2));
    unsigned char tail[16];
    EXPECT_EQ(reader.readUpTo(199995, tail, sizeof tail), 5u);
    // The offset of the descriptor is the caller's.
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0);
}

} // namespace
