/*
 * Pins the archived form of the records down to single bytes. Hand-built bytes are compared with
 * the writer's output and then read back, and larger forms are composed from smaller ones, each
 * object closing with the size of its payload. Polymorphic job parameters get the closest look:
 * their type index depends on the archiving chain, and a read can end empty or in one of several
 * errors, with the number of consumed bytes checked each time. Versions above the known one are
 * refused for all three records.
 */
#include "distribution/ProtocolRecords.h"

#include "distribution/testing/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Distribution::Testing {
namespace {

using namespace Distribution::Protocol;
using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using vk::serialization::typeName;

// NamedParameters "ab" as its strategy writes it: version 1, the base's empty
// object of version 1, the name, payload size 20.
Bytes namedParametersObject()
{
    // The payload of 20 is the base object's 8 bytes plus the name's 8-byte count and two units of
    // 2 bytes; version and size bring the object to 28.
    return ByteBuilder().i32(1).i32(1).i32(0).wtext(L"ab").i32(20).bytes();
}

TEST(JobParameters, EmptyParametersAreNineBytesAndReadBackEmpty)
{
    // The payload is the empty flag alone, so its size is 1: 4 + 1 + 4 = 9.
    const Bytes expected = ByteBuilder().i32(1).u8(1).i32(1).bytes();
    EXPECT_EQ(archived(JobParameters{}), expected);
    EXPECT_EQ(readAll<JobParameters>(expected).parameters, nullptr);
}

TEST(JobParameters, HeldParametersCarryTheTypeIndexOfTheChain)
{
    struct Case
    {
        std::shared_ptr<vk::serialization::ArchivingStrategy> chain;
        std::uint64_t index;
        const char* why;
    };
    // The parameters follow the five protocol errors: 10 + 5 = 15 in the transport chain, 1 + 5 =
    // 6 in the saved-state chain.
    const Case cases[] = {
        {rpcTransportChain(), 15, "after packets, RPC errors and protocol errors"},
        {savedStateChain(), 6, "after the protocol errors alone"},
    };
    const Bytes object = namedParametersObject();
    ASSERT_EQ(object.size(), 28u);
    for (const auto& c : cases) {
        // The payload size 9 + 28 counts the empty flag (1), the type index (8) and the object
        // (28).
        const Bytes expected = ByteBuilder().i32(1).u8(0).u64(c.index).raw(object).i32(9 + 28).bytes();
        EXPECT_EQ(archived(JobParameters{namedParameters(L"ab")}, c.chain), expected) << c.why;

        const auto back = readAll<JobParameters>(expected, c.chain);
        const auto* named = dynamic_cast<const NamedParameters*>(back.parameters.get());
        ASSERT_NE(named, nullptr) << c.why;
        EXPECT_EQ(named->name, L"ab") << c.why;
    }
}

TEST(JobParameters, ReadingEndsEmptyOrInTheErrorOfTheArchive)
{
    // The saved-state chain plus a strategy of another class hierarchy at 7.
    auto chain = nodeArchiving();
    chain->add(std::make_shared<
               vk::serialization::PolymorphicArchiving<archive_test::Shape, std::tuple<archive_test::Circle>>>());
    const std::string empty = "empty";
    const std::string cannotBeRead = "unknown_type: '" + typeName(typeid(ProcessingParameters)) + "' cannot be deserialized.";
    const std::string mismatch = "wrong_type";
    // The nested base object holds the text (8 + 1 = 9) and takes 17 bytes; with the double of 8
    // that makes 25. The bytes form a whole Circle, so only its class does not fit the target.
    const Bytes circle = ByteBuilder().i32(1).i32(1).text("c").i32(9).f64(1).i32(25).bytes();

    struct Case
    {
        Bytes payload;
        // Refers to one of the strings above, which must outlive the table.
        const std::string& outcome;
        std::size_t consumed; // of the payload, up to the end or the error
        const char* why;
    };
    const Case cases[] = {
        {ByteBuilder().u8(2).bytes(), empty, 1, "any nonzero flag means empty"},
        {ByteBuilder().u8(0).u64(0).bytes(), empty, 9, "type index 0 means empty"},
        {ByteBuilder().u8(0).u64(UINT64_MAX).u64(8).bytes(), cannotBeRead, 17,
         "the abstract base has no static-type form; its size is read first"},
        {ByteBuilder().u8(0).u64(99).bytes(), cannotBeRead, 9, "an index no strategy knows"},
        {ByteBuilder().u8(0).u64(4).bytes(), cannotBeRead, 9, "a protocol error's index"},
        {ByteBuilder().u8(0).u64(7).raw(circle).bytes(), mismatch, 9 + circle.size(),
         "a class that is no ProcessingParameters"},
    };
    for (const auto& c : cases) {
        const auto size = static_cast<std::int32_t>(c.payload.size());
        ByteReader reader(ByteBuilder().i32(1).raw(c.payload).i32(size).bytes(), chain);
        // Starts with parameters held, so an empty result shows that reading clears the old
        // pointer.
        JobParameters parameters{namedParameters(L"old")};
        std::string outcome;
        try {
            vk::serialization::read(reader.unarchiver, parameters);
            outcome = parameters.parameters == nullptr ? empty : "not empty";
        } catch (const vk::serialization::unknown_type& error) {
            outcome = std::string("unknown_type: ") + error.what();
        } catch (const vk::serialization::wrong_type&) {
            outcome = mismatch;
        }
        EXPECT_EQ(outcome, c.outcome) << c.why;
        // The trailing payload size is read only after a payload that ended without an error. Type
        // index 0 thus consumes 4 + 9 + 4 = 17 bytes, the unknown index 99 only 4 + 9 = 13.
        const std::size_t trailer = c.outcome == empty ? 4 : 0;
        EXPECT_EQ(reader.consumed(), 4 + c.consumed + trailer) << c.why;
    }
}

TEST(JobParameters, WritingParametersNoStrategyKnowsFails)
{
    // The chain holds the errors alone, so NamedParameters has no type index to be written with.
    auto withoutParameters = std::make_shared<vk::serialization::CombinedArchiving>();
    withoutParameters->add(makeExceptionArchiving());
    const std::string name = typeName(typeid(NamedParameters));
    EXPECT_EQ(archive_test::thrownText([&] { archived(JobParameters{namedParameters(L"x")}, withoutParameters); }),
              "'" + name + "' cannot be serialized.");
}

TEST(JobProgress, IsTwentyFourBytes)
{
    struct Case
    {
        JobProgress progress;
        std::int32_t state;
    };
    const Case cases[] = {{{JobState::noJob, 0.0}, 0}, {{JobState::running, 0.25}, 4}, {{JobState::aborted, 1.0}, 8}};
    for (const auto& c : cases) {
        // State 8 bytes and fraction 8 give the size 16; version and size add 8.
        const Bytes expected = ByteBuilder().i32(1).enumeration(c.state).f64(c.progress.progress).i32(16).bytes();
        ASSERT_EQ(expected.size(), 24u);
        EXPECT_EQ(archived(c.progress), expected) << c.state;
        EXPECT_EQ(readAll<JobProgress>(expected), c.progress) << c.state;
    }
}

TEST(JobState, EnumerationWithUnknownFormReadsAsNoJobAndConsumesOnlyItsMarker)
{
    ByteReader reader(ByteBuilder().enumeration(5).bytes());
    EXPECT_EQ(vk::serialization::read<JobState>(reader.unarchiver), JobState::succeeded);

    // The marker 1 is not the known form: the value becomes noJob and the 5 behind it stays
    // unread.
    ByteReader marked(ByteBuilder().i32(1).i32(5).bytes());
    EXPECT_EQ(vk::serialization::read<JobState>(marked.unarchiver), JobState::noJob);
    EXPECT_EQ(marked.consumed(), 4u);
}

TEST(LogMessage, TravelsWithMillisecondTimeLevelAndUtf16Text)
{
    using boost::gregorian::date;
    using boost::posix_time::hours;
    using boost::posix_time::microseconds;
    const ptime noon(date(2024, 3, 1), hours(12));
    const std::int64_t noonMilliseconds = 19696737600000; // 227971 days and 12 hours after 1400-01-01

    struct Case
    {
        ptime time;
        std::int32_t level;
        const wchar_t* text;
        std::int64_t milliseconds;
        const char* units; // UTF-16, little-endian
        ptime readBack;
        const char* why;
    };
    // The first two times both travel as 0, so the reader cannot tell them apart and yields
    // not-a-date-time for each. U+1F600 becomes the units D83D DE00, in bytes 3D D8 00 DE.
    const Case cases[] = {
        {ptime(not_a_date_time), 2, L"", 0, "", ptime(not_a_date_time), "not-a-date-time; empty text: 36 bytes"},
        {ptime(date(1400, 1, 1)), 0, L"x", 0, "78 00", ptime(not_a_date_time),
         "the epoch itself reads as not-a-date-time"},
        {noon + microseconds(900), 1, L"a", noonMilliseconds, "61 00", noon, "fractions of a millisecond are dropped"},
        {noon, 3, L"\u00e9\U0001F600", noonMilliseconds, "E9 00 3D D8 00 DE", noon,
         "a character above U+FFFF travels as a surrogate pair"},
    };
    for (const auto& c : cases) {
        const LogMessage message{c.time, c.level, c.text};
        const Bytes units = hex(c.units);
        // Counts 16-bit units, not characters: the last case has two characters but three units,
        // giving a payload size of 28 + 6 = 34.
        const std::uint64_t count = units.size() / 2;
        const Bytes expected = ByteBuilder()
                                   .i32(1)
                                   .i32(0)
                                   .i64(c.milliseconds)
                                   .i32(8)
                                   .i32(c.level)
                                   .u64(count)
                                   .raw(units)
                                   .i32(static_cast<std::int32_t>(28 + 2 * count))
                                   .bytes();
        ASSERT_EQ(expected.size(), 36 + units.size()) << c.why;
        EXPECT_EQ(archived(message), expected) << c.why;

        LogMessage back = readAll<LogMessage>(expected);
        // Compared with readBack, as the journey may lose part of the time.
        EXPECT_EQ(back.time, c.readBack) << c.why;
        EXPECT_EQ(back.level, c.level) << c.why;
        EXPECT_EQ(back.text, c.text) << c.why;
    }
}

TEST(Records, VersionsAboveTheKnownOneAreRefused)
{
    // Apart from the version 2 these are valid version 1 forms with matching sizes, so nothing
    // else can cause the error.
    const Bytes progress = ByteBuilder().i32(2).enumeration(4).f64(0.5).i32(16).bytes();
    const Bytes parameters = ByteBuilder().i32(2).u8(1).i32(1).bytes();
    const Bytes message = ByteBuilder().i32(2).i32(0).i64(0).i32(8).i32(0).u64(0).i32(28).bytes();
    EXPECT_EQ(archive_test::thrownText([&] { readAll<JobProgress>(progress); }), "Unknown version.");
    EXPECT_EQ(archive_test::thrownText([&] { readAll<JobParameters>(parameters); }), "Unknown version.");
    EXPECT_EQ(archive_test::thrownText([&] { readAll<LogMessage>(message); }), "Unknown version.");

}

} // namespace
} // namespace Distribution::Testing
