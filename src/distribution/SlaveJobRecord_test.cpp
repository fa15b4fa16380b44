/*
 * Pins down the byte form of a saved job record and the values a fresh one starts with. Records
 * pass through archived and readAll and are compared with bytes put together by hand, so a change
 * to the order or type of a field shows up as a mismatch. The last two tests feed the reader other
 * flag, version and size bytes.
 */
#include "distribution/SlaveJobRecord.h"

#include "distribution/testing/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace Distribution::Testing {
namespace {

using namespace Distribution::Protocol;
using Record = std::unique_ptr<SlaveJobRecord>;

// A versioned object ends in the size of its payload, counted without the version in front and the
// size word itself. Here that is 30: 16 for the time (4 + 8 + 4), 4 for the level, 8 for the
// character count and 2 for the one character.
Bytes logMessageForm(std::int32_t level, wchar_t character)
{
    return ByteBuilder()
        .i32(1)
        .i32(0).i64(0).i32(8)
        .i32(level)
        .u64(1)
        .raw(archive_test::le(static_cast<std::uint16_t>(character)))
        .i32(30)
        .bytes();
}

TEST(SlaveJobRecord, StartsRecordedNowWithoutProgressOrMessages)
{
    // The two readings bracket the construction; a steady clock does not run backwards, so the
    // bounds need no tolerance.
    const std::int64_t before = SlaveJobRecord::now();
    const SlaveJobRecord record(countingUuid(1), JobParameters{namedParameters(L"p")});
    const std::int64_t after = SlaveJobRecord::now();

    EXPECT_EQ(record.identifier, countingUuid(1));
    EXPECT_NE(record.parameters.parameters, nullptr);
    EXPECT_EQ(record.state.load(), JobState::recorded);
    EXPECT_GE(record.stateChangedAt.load(), before);
    EXPECT_LE(record.stateChangedAt.load(), after);
    EXPECT_EQ(record.progress.load(), 0.0);
    EXPECT_EQ(record.progressSentAt.load(), 0);
    EXPECT_TRUE(record.logMessages.empty());
}

TEST(SlaveJobRecord, SavedFormHoldsEveryFieldInOrder)
{
    auto record = std::make_unique<SlaveJobRecord>(countingUuid(0x40), JobParameters{namedParameters(L"ab")});
    record->state = JobState::running;
    record->stateChangedAt = 123456789012345;
    record->progress = 0.375;
    record->progressSentAt = -1;
    record->logMessages = {{{}, 0, L"a"}, {{}, 2, L"b"}};

    // Sizes nest: 20 belongs to the named parameters, 37 to the job parameters around them and 201
    // to the whole record. One more one-character message would add 38 to the 201, its payload of
    // 30 plus its version and size words.
    const Bytes expected = ByteBuilder()
                               .u8(0)
                               .i32(1)
                               .uuid(countingUuid(0x40))
                               .i32(1).u8(0).u64(6)
                               .i32(1).i32(1).i32(0).wtext(L"ab").i32(20)
                               .i32(37)
                               .enumeration(4)
                               .i32(0).i64(123456789012345).i32(8)
                               .f64(0.375)
                               .i32(0).i64(-1).i32(8)
                               .u64(2)
                               .raw(logMessageForm(0, L'a'))
                               .raw(logMessageForm(2, L'b'))
                               .i32(201)
                               .bytes();
    EXPECT_EQ(archived(record, savedStateChain()), expected);

    const Record back = readAll<Record>(expected, savedStateChain());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->identifier, record->identifier);
    const auto* parameters = dynamic_cast<const NamedParameters*>(back->parameters.parameters.get());
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->name, L"ab");
    EXPECT_EQ(back->state.load(), JobState::running);
    EXPECT_EQ(back->stateChangedAt.load(), 123456789012345);
    EXPECT_EQ(back->progress.load(), 0.375);
    EXPECT_EQ(back->progressSentAt.load(), -1);
    EXPECT_EQ(back->logMessages, record->logMessages);
}

TEST(SlaveJobRecord, AnyNonzeroFlagMeansNoRecord)
{
    EXPECT_EQ(archived(Record()), hex("01"));
    for (const char* flag : {"01", "07", "FF"})
        EXPECT_EQ(readAll<Record>(hex(flag)), nullptr) << flag;
}

TEST(SlaveJobRecord, RefusesAHigherVersionAndAWrongPayloadSize)
{
    const Bytes saved = archived(std::make_unique<SlaveJobRecord>());
    ASSERT_NE(readAll<Record>(saved), nullptr);

    Bytes higher = saved;
    higher[1] = 2; // after the flag byte
    EXPECT_EQ(archive_test::thrownText([&] { readAll<Record>(higher); }), "Unknown version.");

    Bytes wrongSize = saved;
    // The last four bytes are the record's size word, so the payload stays intact and just the
    // size disagrees with it.
    wrongSize[wrongSize.size() - 4] += 1;
    EXPECT_EQ(archive_test::thrownText([&] { readAll<Record>(wrongSize); }),
              "Serialization failed; errornous version handling?");
}

} // namespace
} // namespace Distribution::Testing
