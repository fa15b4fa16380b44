/*
 * Drives an Unarchiver over bytes held in memory and checks its limit, byte counter, version check
 * and trailer check. The first three tests wrap their bytes in a ByteReader, whose consumed()
 * tells what the source gave up, apart from what the unarchiver counted. The last supplies its own
 * callback so that the source can fail midway.
 */
#include "vk/serialization/Unarchiver.h"

#include "vk/serialization/Errors.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace archive_test {
namespace {

using namespace vk::serialization;

TEST(Unarchiver, LimitAdmitsExactlyTheRemainingBytes)
{
    ByteReader reader(hex("01 02 03 04 05 06 07 08"));
    // With three bytes allowed the four-byte read is refused, while a two-byte read and one
    // skipped byte use the limit up exactly.
    reader.unarchiver.setLimit(3);
    try {
        reader.unarchiver.readInt32();
        FAIL() << "no exception";
    } catch (const std::underflow_error& error) {
        EXPECT_STREQ(error.what(), "Byte stream is limited to 3 bytes; trying to read 4 bytes.");
    }
    // A refused read consumes nothing.
    EXPECT_EQ(reader.consumed(), 0u);
    EXPECT_EQ(reader.unarchiver.byteCount(), 0u);
    EXPECT_EQ(reader.unarchiver.limit(), 3);

    EXPECT_EQ(reader.unarchiver.readUInt16(), 0x0201);
    reader.unarchiver.skipBytes(1);
    EXPECT_EQ(reader.unarchiver.limit(), 0);
    EXPECT_EQ(reader.unarchiver.byteCount(), 3u);
    EXPECT_EQ(reader.consumed(), 3u);
    // A limit of 0 is not `unlimited`, which is -1: here even one byte is refused.
    EXPECT_THROW(reader.unarchiver.readUInt8(), std::underflow_error);

    reader.unarchiver.setLimit(Unarchiver::unlimited);
    reader.unarchiver.resetByteCount();
    // Three bytes were consumed and the refused reads took none, so the fourth byte, 04, comes
    // next.
    EXPECT_EQ(reader.unarchiver.readUInt8(), 4);
    EXPECT_EQ(reader.unarchiver.byteCount(), 1u);
}

TEST(Unarchiver, VersionsUpToTheHighestKnownAreAccepted)
{
    struct Case
    {
        std::int32_t version;
        bool accepted;
    };
    // The highest known version is 2. Negative versions pass because the comparison is signed.
    const Case cases[] = {{2, true}, {3, false}, {0, true}, {-1, true}, {INT32_MIN, true}, {INT32_MAX, false}};
    for (const auto& c : cases) {
        ByteReader reader(le(c.version));
        if (c.accepted) {
            EXPECT_EQ(reader.unarchiver.readVersion(2), c.version);
        } else {
            try {
                reader.unarchiver.readVersion(2);
                ADD_FAILURE() << c.version << " accepted";
            } catch (const wrong_version& error) {
                EXPECT_STREQ(error.what(), "Unknown version.");
            }
        }
    }
}

TEST(Unarchiver, TrailerMustMatchThePayloadRead)
{
    for (const std::int32_t trailer : {3, 5, 4}) {
        ByteReader reader(concat({hex("01 00 00 00  AA BB CC DD"), le(trailer)}));
        reader.unarchiver.readVersion(1);
        // Taken after the version, so its four bytes stay out of the payload: the counter goes
        // from 4 to 8, and only the trailer 4 matches.
        const std::uint64_t start = reader.unarchiver.byteCount();
        reader.unarchiver.readUInt32();
        if (trailer == 4) {
            EXPECT_NO_THROW(reader.unarchiver.endObject(start));
        } else {
            try {
                reader.unarchiver.endObject(start);
                ADD_FAILURE() << "trailer " << trailer << " accepted";
            } catch (const wrong_version& error) {
                EXPECT_STREQ(error.what(), "Serialization failed; errornous version handling?");
            }
        }
    }
}

} // namespace
} // namespace archive_test

namespace archive_test {
namespace {

// A peer may announce a large block and then stop sending: the reader must
// not allocate the announced size before the bytes are there.
TEST(Unarchiver, LimitedReaderAllocatesOnlyAsBytesArrive)
{
    const std::uint64_t announced = 1ull << 32;
    std::uint64_t largestRequest = 0;
    std::uint64_t delivered = 0;
    vk::serialization::Unarchiver unarchiver(
        nullptr, [&](void* destination, std::uint64_t count) {
            largestRequest = std::max(largestRequest, count);
            if (delivered == 0) {
                // The count word of the string.
                std::memcpy(destination, &announced, sizeof announced);
                delivered += count;
                return;
            }
            throw std::runtime_error("peer stopped sending");
        });
    // Room for the count word and the announced bytes. Under a lower limit the check would throw
    // std::underflow_error, itself a std::runtime_error, and the expectation below would pass
    // without the source ever stalling.
    unarchiver.setLimit(static_cast<std::int64_t>(announced + 8));
    EXPECT_THROW(unarchiver.readString(), std::runtime_error);
    // The callback records a request before it throws, so the refused one counts too. The bound
    // equals the growth chunk of readInto.
    EXPECT_LE(largestRequest, 64u * 1024u);
}

} // namespace
} // namespace archive_test
