/*
 * Pins the names and argument bytes of the notifications sent to the master. Each case writes a
 * full argument tuple and compares it with the shared identifier bytes followed by the rest that
 * belongs to that notification. The finish types are then read back from written bytes.
 */
#include "distribution/ProtocolNotifications.h"

#include "distribution/testing/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace Distribution::Testing {
namespace {

using namespace Distribution::Protocol;
using namespace Distribution::Protocol::Notifications;

TEST(ProtocolNotifications, WireNamesAreTheTagNames)
{
    const std::pair<std::string, std::string> cases[] = {
        {JobCannotBegin().name(), "JobCannotBegin"},
        {JobDidBegin().name(), "JobDidBegin"},
        {JobDidLogMessage().name(), "JobDidLogMessage"},
        {JobProgressDidChange().name(), "JobProgressDidChange"},
        {JobDidFinish().name(), "JobDidFinish"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(name, expected);
}

TEST(ProtocolNotifications, ArgumentsFollowNodeAndJobIdentifiers)
{
    // Two different values, so that swapped identifiers would show.
    const auto node = countingUuid(0x10);
    const auto job = countingUuid(0x40);
    const Bytes identifiers = ByteBuilder().uuid(node).uuid(job).bytes();

    struct Case
    {
        Bytes written;
        Bytes rest; // after the two identifiers
        const char* why;
    };
    // 55000 is 0xD6D8, hence D8 D6 00 00 in little-endian order. The message has no time, which
    // travels as 0, and no text, so its payload is 16 + 4 + 8 = 28 bytes.
    const Case cases[] = {
        {archived(JobCannotBegin::Arguments{node, job}), {}, "identifiers only"},
        {archived(JobDidBegin::Arguments{node, job, "render-7", 55000}),
         ByteBuilder().text("render-7").raw(hex("D8 D6 00 00")).bytes(), "the 16-bit port in 32 bits"},
        {archived(JobDidLogMessage::Arguments{node, job, 2, LogMessage{{}, 1, L""}}),
         ByteBuilder().u64(2).i32(1).i32(0).i64(0).i32(8).i32(1).u64(0).i32(28).bytes(),
         "the message's index in 64 bits, then the message"},
        {archived(JobProgressDidChange::Arguments{node, job, 0.5}), ByteBuilder().f64(0.5).bytes(), "a double"},
        {archived(JobDidFinish::Arguments{node, job, JobFinishType::aborted}), ByteBuilder().enumeration(2).bytes(),
         "the finish type's enumeration form"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.written, archive_test::concat({identifiers, c.rest})) << c.why;
}

TEST(ProtocolNotifications, FinishTypesReadBack)
{
    for (const auto type : {JobFinishType::succeeded, JobFinishType::failed, JobFinishType::aborted}) {
        // Reads what the writer made, so this shows only that both agree; the byte form itself is
        // fixed for aborted in the table above.
        const auto arguments = readAll<JobDidFinish::Arguments>(archived(JobDidFinish::Arguments{{}, {}, type}));
        EXPECT_EQ(std::get<2>(arguments), type);
    }
}

} // namespace
} // namespace Distribution::Testing
