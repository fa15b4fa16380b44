/*
 * Runs the archivers over real standard streams. One test compares the stream's bytes with those
 * of the in-memory helper and reads them back; the others make a stream run short or full and
 * expect the error on that very call, then again on the next.
 */
#include "vk/serialization/StreamArchiver.h"

#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <streambuf>

namespace archive_test {
namespace {

using namespace vk::serialization;

// Accepts a fixed number of bytes, then fails like a full disk.
class FixedBuffer : public std::streambuf
{
public:
    // overflow() is not overridden, so the stream fails once the put area is full.
    explicit FixedBuffer(std::size_t capacity) : storage(capacity) { setp(storage.data(), storage.data() + capacity); }

private:
    std::vector<char> storage;
};

TEST(StreamArchiver, RoundTripsWithTheStrategiesTheOwnerAdds)
{
    auto shape = std::make_shared<Circle>();
    shape->radius = 2;
    const std::shared_ptr<Shape> value = shape;
    const auto strategy = std::make_shared<PolymorphicArchiving<Shape, std::tuple<Square, Circle>>>();

    std::stringstream stream;
    StreamArchiver archiver(stream);
    // Square is listed first, so Circle travels with index 2; the reader below needs the same
    // order.
    archiver.strategy()->add(strategy);
    write(archiver, value);
    const std::string bytes = stream.str();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), archived(value, strategy));

    StreamUnarchiver unarchiver(stream);
    unarchiver.strategy()->add(strategy);
    const auto copy = read<std::shared_ptr<Shape>>(unarchiver);
    EXPECT_EQ(typeid(*copy), typeid(Circle));
    EXPECT_EQ(copy->size(), 2);
}

TEST(StreamArchiver, ShortReadFailsAtOnce)
{
    std::istringstream stream(std::string("\x01\x02", 2));
    StreamUnarchiver unarchiver(stream);
    // Two of four bytes arrive, so the count check throws. The stream is then no longer good,
    // which stops the next read before it starts.
    EXPECT_EQ(thrownText([&] { unarchiver.readInt32(); }), "Unable to read from stream.");
    EXPECT_EQ(thrownText([&] { unarchiver.readUInt8(); }), "Unable to read from stream.");

    std::istringstream skipping(std::string("\x01\x02", 2));
    StreamUnarchiver skipper(skipping);
    EXPECT_EQ(thrownText([&] { skipper.skipBytes(3); }), "Unable to read from stream.");
}

TEST(StreamArchiver, FailedWriteFailsAtOnce)
{
    FixedBuffer buffer(6);
    std::ostream stream(&buffer);
    StreamArchiver archiver(stream);
    archiver.writeInt32(1);
    // Four of the 6 bytes are used, so only two more fit and the check after the write throws.
    EXPECT_EQ(thrownText([&] { archiver.writeInt32(2); }), "Unable to write to stream.");
    EXPECT_EQ(thrownText([&] { archiver.writeUInt8(3); }), "Unable to write to stream.");
}

} // namespace
} // namespace archive_test
