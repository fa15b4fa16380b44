/*
 * Tests how type indexes are handed out across nested strategies, and that archiving keeps working
 * while another thread extends the list. Both tests write objects to bytes and read them back
 * through the same strategy, since an index has meaning only for a matching registration order.
 */
#include "vk/serialization/CombinedArchiving.h"

#include "vk/serialization/ExceptionArchiving.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <thread>

namespace archive_test {
namespace {

using namespace vk::serialization;

using Shapes = PolymorphicArchiving<Shape, std::tuple<Circle, Square>>;
using Packets = PolymorphicArchiving<Packet, std::tuple<Invocation>>;

TEST(CombinedArchiving, TypeIndexesCountThroughNestedCombinedStrategies)
{
    auto inner = std::make_shared<CombinedArchiving>();
    inner->add(std::make_shared<ExceptionArchiving<QueueFull, NotFound>>());
    inner->add(std::make_shared<PolymorphicArchiving<Shape, std::tuple<Square>>>());
    auto top = std::make_shared<CombinedArchiving>();
    top->add(std::make_shared<Packets>());
    top->add(inner);
    // Neither the null pointer nor the list itself may take up an index, or Circle below would not
    // get 5.
    top->add(nullptr);
    top->add(top);
    top->add(std::make_shared<PolymorphicArchiving<Shape, std::tuple<Circle>>>());
    EXPECT_EQ(top->typeCount(), 5u);

    // The index follows the one-byte null flag. memcpy is used because a uint64 at offset 1 is not
    // aligned.
    const auto indexOf = [](const Bytes& bytes) {
        std::uint64_t index = 0;
        std::memcpy(&index, bytes.data() + 1, sizeof index);
        return index;
    };
    EXPECT_EQ(indexOf(archived(std::shared_ptr<Packet>(std::make_shared<Invocation>()), top)), 1u);
    // The nested list starts at 2, after the one packet type: its exceptions take 2 and 3, its
    // Square 4.
    EXPECT_EQ(indexOf(archived(std::make_exception_ptr(QueueFull()), top)), 2u);
    EXPECT_EQ(indexOf(archived(std::make_exception_ptr(NotFound()), top)), 3u);
    EXPECT_EQ(indexOf(archived(square(2), top)), 4u);
    EXPECT_EQ(indexOf(archived(circle(1), top)), 5u);

    ByteReader reader(archived(circle(1.5), top), top);
    const auto shape = read<std::shared_ptr<Shape>>(reader.unarchiver);
    EXPECT_EQ(typeid(*shape), typeid(Circle));
    EXPECT_EQ(shape->size(), 1.5);
}

TEST(CombinedArchiving, NestedObjectsReenterTheStrategiesWhileOthersAreAdded)
{
    auto strategy = std::make_shared<CombinedArchiving>();
    strategy->add(std::make_shared<Shapes>());
    // Drawing is registered as its own base, so a pointer to Drawing can be archived directly.
    strategy->add(std::make_shared<PolymorphicArchiving<Drawing, std::tuple<Drawing>>>());

    auto drawing = std::make_shared<Drawing>();
    // Writing the drawing calls back into the strategy for each of these shapes.
    drawing->shapes = {circle(1), square(2), circle(3)};

    std::thread adder([&strategy] {
        for (int i = 0; i < 200; ++i)
            strategy->add(std::make_shared<Packets>());
    });
    // Writing and reading may see lists of different lengths. The round trip still works because
    // additions go to the end: shapes keep 1 and 2, Drawing keeps 3.
    for (int i = 0; i < 200; ++i) {
        ByteReader reader(archived(drawing, strategy), strategy);
        const auto copy = read<std::shared_ptr<Drawing>>(reader.unarchiver);
        ASSERT_EQ(copy->shapes.size(), 3u);
        EXPECT_EQ(typeid(*copy->shapes[1]), typeid(Square));
        EXPECT_EQ(copy->shapes[2]->size(), 3);
    }
    adder.join();
    // Exact only after the join: 2 shapes, 1 drawing and 200 packet types.
    EXPECT_EQ(strategy->typeCount(), 203u);
}

} // namespace
} // namespace archive_test
