/*
 * Checks the packet walk on short hand-made packets, whole and cut at different places, and on a
 * file of about 3 MiB. Each walk goes through a helper that writes the bytes to a temporary file
 * and reads them back through a descriptor.
 */
#include "utils/detail/TargaRunLength.h"

#include "utils/detail/FileBytes.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using KELMIRO::utils::detail::FileBytes;
using KELMIRO::utils::detail::TargaRunLength;
using KELMIRO::utils::detail::walkTargaRunLength;

// Walks `content` as the header check does: from a file, through its reader.
TargaRunLength walk(const std::string& content, std::uint64_t at, std::uint64_t pixelBytes, std::uint64_t pixels)
{
    const vk::testing::StdTemporaryFolder folder;
    const auto path = folder.writeFile("packets", content);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    // The reader is given the size separately from the descriptor, which has to stay open until
    // the walk is done.
    const FileBytes file(descriptor, content.size());
    const TargaRunLength result = walkTargaRunLength(file, at, pixelBytes, pixels);
    ::close(descriptor);
    return result;
}

TEST(TargaRunLength, PacketsCoverThePixelsOrTheFileEndsFirst)
{
    // After a 2-byte prefix: a run of 3 two-byte pixels, then 2 raw ones.
    const std::string packets = std::string("xx") + "\x82" "ab" "\x01" "cdef";
    struct Case
    {
        std::string file;
        std::uint64_t pixels;
        bool complete;
        std::uint64_t end;
        std::uint64_t covered;
        const char* why;
    };
    // The run's header is at offset 2 and its pixel ends at 5; the raw packet's header is at 5 and
    // its pixels end at 10. A cut inside the second packet therefore reports end 5 with 3 pixels.
    const Case cases[] = {
        {packets, 5, true, 10, 5, "exactly covered"},
        {packets + "trailing footer", 5, true, 10, 5, "bytes after the packets are not walked"},
        {packets, 4, true, 10, 4, "the last packet runs past the image"},
        {packets, 6, false, 10, 5, "the file ends before the last pixel"},
        {packets.substr(0, 9), 5, false, 5, 3, "cut inside a raw packet"},
        {packets.substr(0, 6), 5, false, 5, 3, "cut after a packet's header"},
        {packets.substr(0, 5), 5, false, 5, 3, "cut between packets"},
        {packets.substr(0, 3), 5, false, 2, 0, "cut inside a run"},
        {"xx", 1, false, 2, 0, "no packet at all"},
        {"xx", 0, true, 2, 0, "no pixel to cover"},
    };
    for (const Case& c : cases) {
        const TargaRunLength result = walk(c.file, 2, 2, c.pixels);
        EXPECT_EQ(result.complete, c.complete) << c.why;
        EXPECT_EQ(result.end, c.end) << c.why;
        EXPECT_EQ(result.pixels, c.covered) << c.why;
    }
}

// Packets that straddle the reader's blocks are followed across.
TEST(TargaRunLength, PacketsAcrossReadBlocksAreFollowed)
{
    std::string file;
    std::uint64_t pixels = 0;
    while (file.size() < (std::size_t{3} << 20)) {
        // One round is a raw packet of 128 three-byte pixels and a run of 128: 389 bytes for 256
        // pixels.
        file += '\x7F';
        file.append(128 * 3, '\x11');
        file += "\xFF\x22\x22\x22";
        pixels += 256;
    }
    EXPECT_TRUE(walk(file, 0, 3, pixels).complete);
    EXPECT_EQ(walk(file, 0, 3, pixels).end, file.size());
    // Without its last byte the final run is incomplete, which leaves the walk 128 pixels short.
    EXPECT_FALSE(walk(file.substr(0, file.size() - 1), 0, 3, pixels).complete);
}

} // namespace
