/*
 * Checks the byte form of polymorphic objects and the way they come back through shared, unique
 * and plain pointers. Most tests archive an object with one strategy and read the bytes with a
 * ByteReader that holds the same strategy, because an index has meaning only relative to the order
 * of the registered classes. Others feed handmade or altered bytes, or run without a strategy, to
 * reach the static-type form and the error texts.
 */
#include "vk/serialization/PolymorphicArchiving.h"

#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

namespace archive_test {
namespace {

using namespace vk::serialization;

// Created for reading by its unarchiving constructor only.
class Reading
{
public:
    explicit Reading(double value) : value(value) {}
    explicit Reading(vk::serialization::unarchiving_t) : createdForReading(true) {}
    // PolymorphicArchiving asserts a virtual destructor on its base class, and this class serves
    // as both the base and the only registered type.
    virtual ~Reading() = default;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(Archiver& archiver) const { vk::serialization::write(archiver, value); }
    // The version is ignored, so every version that is accepted must have the same payload, the
    // value alone.
    void unarchive(Unarchiver& unarchiver, std::int32_t) { vk::serialization::read(unarchiver, value); }

    double value = 0;
    // Not part of the payload, so true in a copy can only come from the unarchiving constructor.
    bool createdForReading = false;
};

using Shapes = PolymorphicArchiving<Shape, std::tuple<Circle, Square>>;
using Packets = PolymorphicArchiving<Packet, std::tuple<Invocation>>;

TEST(PolymorphicArchiving, WritesTheTypeIndexAndNestedVersionedObjects)
{
    auto invocation = std::make_shared<Invocation>();
    invocation->transaction = 5;
    invocation->name = "run";
    const Bytes bytes = archived(std::shared_ptr<Packet>(invocation), std::make_shared<Packets>());
    // After the null flag and index 1 come version 1 of Invocation, then the nested base object:
    // version 1, transaction 5 and trailer 8. The name follows as a length of 3 and its bytes. The
    // outer trailer 1B is 27: 4 + 8 + 4 for the nested object plus 8 + 3 for the name. An object's
    // own version is not counted.
    EXPECT_EQ(bytes, hex("00  01 00 00 00 00 00 00 00  01 00 00 00  01 00 00 00  05 00 00 00 00 00 00 00  08 00 00 00 "
                         "03 00 00 00 00 00 00 00 72 75 6E  1B 00 00 00"));

    ByteReader reader(bytes, std::make_shared<Packets>());
    const auto packet = read<std::shared_ptr<Packet>>(reader.unarchiver);
    const auto* read = dynamic_cast<const Invocation*>(packet.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->transaction, 5u);
    EXPECT_EQ(read->name, "run");
}

TEST(PolymorphicArchiving, PeersRegisteringAnotherOrderDoNotReadTheSameClasses)
{
    ByteReader reader(archived(circle(1.5), std::make_shared<Shapes>()),
                      std::make_shared<PolymorphicArchiving<Shape, std::tuple<Square, Circle>>>());
    // Index 1 is a Square here; a Circle's payload does not fit it.
    EXPECT_THROW(read<std::shared_ptr<Shape>>(reader.unarchiver), wrong_version);
}

TEST(PolymorphicArchiving, RoundTripsThroughSharedUniqueAndPlainPointers)
{
    const auto strategy = std::make_shared<Shapes>();
    ByteReader shared(archived(circle(2.5, "s"), strategy), strategy);
    const auto sharedShape = read<std::shared_ptr<const Shape>>(shared.unarchiver);
    EXPECT_EQ(typeid(*sharedShape), typeid(Circle));
    EXPECT_EQ(sharedShape->label, "s");

    ByteReader unique(archived(square(3), strategy), strategy);
    const auto uniqueShape = read<std::unique_ptr<Shape>>(unique.unarchiver);
    EXPECT_EQ(typeid(*uniqueShape), typeid(Square));
    EXPECT_EQ(uniqueShape->size(), 3);

    ByteReader plain(archived(square(4), strategy), strategy);
    // A plain pointer read from an archive belongs to the caller, so it goes straight into a
    // unique_ptr.
    const std::unique_ptr<Shape> plainShape(read<Shape*>(plain.unarchiver));
    EXPECT_EQ(plainShape->size(), 4);

    ByteReader concrete(archived(circle(5), strategy), strategy);
    EXPECT_EQ(read<std::shared_ptr<Circle>>(concrete.unarchiver)->radius, 5);
}

TEST(PolymorphicArchiving, ClassesNoStrategyKnowsTravelInTheStaticTypeForm)
{
    auto note = std::make_shared<Note>();
    note->text = "hi";
    const Bytes bytes = archived(note);
    // Index FF..FF marks the static-type form, and the object size follows it: 38 is 56. Then
    // comes the usual versioned object, whose trailer 0A is 10, made of 8 bytes of length and 2 of
    // text.
    EXPECT_EQ(bytes, hex("00  FF FF FF FF FF FF FF FF  38 00 00 00 00 00 00 00 "
                         "01 00 00 00  02 00 00 00 00 00 00 00 68 69  0A 00 00 00"));
    ByteReader reader(bytes);
    EXPECT_EQ(read<std::unique_ptr<Note>>(reader.unarchiver)->text, "hi");

    // Another object size, or an abstract class, cannot be created.
    Bytes otherSize = bytes;
    // Offset 9 is the low byte of the object size, after 1 byte of null flag and 8 of index; 57 no
    // longer equals the 56 that Note expects.
    otherSize[9] = 57;
    ByteReader wrongSize(otherSize);
    EXPECT_EQ(thrownText([&] { read<std::shared_ptr<Note>>(wrongSize.unarchiver); }),
              "'archive_test::Note' cannot be deserialized.");
    ByteReader abstract(bytes);
    EXPECT_EQ(thrownText([&] { read<std::shared_ptr<Shape>>(abstract.unarchiver); }),
              "'archive_test::Shape' cannot be deserialized.");
    // 17 is 1 byte of null flag, 8 of index and 8 of object size.
    EXPECT_EQ(abstract.consumed(), 17u) << "the object size is read before the refusal";
}

TEST(PolymorphicArchiving, UnarchivingConstructorCreatesObjectsForReading)
{
    const auto original = std::make_shared<Reading>(0.25);
    // The first pass has no strategy and uses the static-type form, the second a registered class.
    // Both must create the object through the unarchiving constructor, as Reading has no default
    // one.
    for (const auto& strategy : {std::shared_ptr<ArchivingStrategy>(),
                                 std::shared_ptr<ArchivingStrategy>(
                                     std::make_shared<PolymorphicArchiving<Reading, std::tuple<Reading>>>())}) {
        ByteReader reader(archived(original, strategy), strategy);
        const auto copy = read<std::shared_ptr<Reading>>(reader.unarchiver);
        EXPECT_TRUE(copy->createdForReading);
        EXPECT_EQ(copy->value, 0.25);
    }
}

TEST(PolymorphicArchiving, WritingAClassNoStrategyKnowsFails)
{
    const auto strategy = std::make_shared<Shapes>();
    auto big = std::make_shared<BigCircle>();
    big->radius = 7;
    // The dynamic type is BigCircle and the static type Shape. Neither is in the list, so writeAs
    // tries Circle and Square, reaches the end and returns false; being derived from Circle does
    // not help.
    EXPECT_EQ(thrownText([&] { archived(std::shared_ptr<Shape>(big), strategy); }),
              "'archive_test::BigCircle' cannot be serialized.");
    // Seen through a pointer of the registered class itself it is that class.
    ByteReader reader(archived(std::shared_ptr<Circle>(big), strategy), strategy);
    const auto shape = read<std::shared_ptr<Shape>>(reader.unarchiver);
    EXPECT_EQ(typeid(*shape), typeid(Circle));
    EXPECT_EQ(shape->size(), 7);
}

// Hands over a Square as a Square whatever the reader asked for.
class HandsOverSquares : public ArchivingStrategy
{
public:
    bool write(Archiver&, const WriteRequest&, std::uint64_t) const override { return false; }
    bool read(Unarchiver&, ReadRequest& request, std::uint64_t) const override
    {
        // Nothing is read from the archive, so null flag and index are enough input. Passing
        // Square as both held and requested type, instead of request.requestedType, leads to the
        // "while holding" error rather than the "expected" one.
        request.output.assign<Square>(std::make_unique<Square>(), typeid(Square));
        return true;
    }
    std::uint64_t typeCount() const override { return 1; }
};

TEST(PolymorphicArchiving, ReadErrorsNameTheTypes)
{
    const auto strategy = std::make_shared<Shapes>();
    ByteReader expected(archived(square(1), strategy), strategy);
    // The index is valid and a Square is fully read; only handing it over as the requested Circle
    // fails.
    EXPECT_EQ(thrownText([&] { read<std::shared_ptr<Circle>>(expected.unarchiver); }),
              "Type mismatch: expected 'archive_test::Circle', got 'archive_test::Square'.");

    ByteReader holding(hex("00  01 00 00 00 00 00 00 00"), std::make_shared<HandsOverSquares>());
    EXPECT_EQ(thrownText([&] { read<std::unique_ptr<Shape>>(holding.unarchiver); }),
              "Type mismatch: requesting type 'archive_test::Shape', while holding 'archive_test::Square'.");

    // Circle and Square take indexes 1 and 2, so 3 is the first index outside the list.
    ByteReader unknown(hex("00  03 00 00 00 00 00 00 00"), strategy);
    EXPECT_EQ(thrownText([&] { read<std::shared_ptr<Shape>>(unknown.unarchiver); }),
              "'archive_test::Shape' cannot be deserialized.");

    ByteReader zero(hex("00  00 00 00 00 00 00 00 00"), strategy);
    EXPECT_EQ(read<std::shared_ptr<Shape>>(zero.unarchiver), nullptr);
}

TEST(PolymorphicArchiving, PolymorphicValueMustHaveItsDeclaredType)
{
    const auto strategy = std::make_shared<Shapes>();
    ByteWriter writer(strategy);
    BigCircle big;
    // The explicit Circle makes the static type differ from the dynamic one. Unlike a pointer to
    // Circle, which writes such an object as a Circle, a polymorphic value is refused, and before
    // its first byte is written.
    EXPECT_EQ(thrownText([&] { writePolymorphicValue<Circle>(writer.archiver, big); }),
              "'archive_test::BigCircle' cannot be serialized as a 'archive_test::Circle'.");
    EXPECT_TRUE(writer.bytes().empty());

    Circle exact;
    writePolymorphicValue(writer.archiver, exact);
    Note note;
    writePolymorphicValue(writer.archiver, note);
    // Values carry no null flag: the exact Circle starts with its index 1, and the unregistered
    // Note with the static-type index and object size 56. What follows equals the plain archive of
    // the object.
    const Bytes expected = concat({hex("01 00 00 00 00 00 00 00"), archived(exact),
                                   hex("FF FF FF FF FF FF FF FF  38 00 00 00 00 00 00 00"), archived(note)});
    EXPECT_EQ(writer.bytes(), expected);
}

TEST(PolymorphicArchiving, NotNullPointersRefuseEmptyOnes)
{
    const auto strategy = std::make_shared<Shapes>();
    const char* const text = "Stream contained nullptr for not_null pointer type";
    // An empty pointer has two encodings, null flag 01 alone or flag 00 with index 0, and both
    // must be refused.
    for (const auto& bytes : {hex("01"), hex("00  00 00 00 00 00 00 00 00")}) {
        ByteReader reader(bytes, strategy);
        EXPECT_EQ(thrownText([&] { read<vk::not_null<std::shared_ptr<Shape>>>(reader.unarchiver); }), text);
    }
    // A list of two whose second element is empty: the check also applies to elements.
    ByteReader inList(concat({hex("02 00 00 00 00 00 00 00"), archived(circle(1), strategy), hex("01")}), strategy);
    EXPECT_EQ(thrownText([&] { read<std::vector<vk::not_null<std::shared_ptr<Shape>>>>(inList.unarchiver); }), text);

    ByteReader present(archived(circle(1), strategy), strategy);
    EXPECT_EQ(read<vk::not_null<std::unique_ptr<Shape>>>(present.unarchiver)->size(), 1);
}

} // namespace
} // namespace archive_test
