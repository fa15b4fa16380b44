/*
 * Pins the wire names of the served functions and the byte form of their arguments and results.
 * Expected bytes are built by hand, value by value, and compared with what the archiver writes;
 * where a test also reads, it reads the hand-built bytes, so writer and reader are checked apart.
 * Arguments and multi-part results are tuples whose elements follow each other with no header of
 * their own. Calls that carry polymorphic parameters need the transport chain, which knows their
 * type index.
 */
#include "distribution/ProtocolFunctions.h"

#include "distribution/ProtocolVersion.h"
#include "distribution/testing/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <set>

namespace Distribution::Testing {
namespace {

using namespace Distribution::Protocol;

// A log message of one unit of text: 38 bytes.
Bytes logMessageForm(std::int32_t level, std::int64_t milliseconds, wchar_t character)
{
    // The size 30 counts the payload: 16 for the time object (version, milliseconds, its own size
    // 8), 4 for the level, 8 for the text's count and 2 for its unit; the outer version and size
    // add 8. The cast keeps 16 bits, so character must lie below U+10000.
    return ByteBuilder()
        .i32(1)
        .i32(0)
        .i64(milliseconds)
        .i32(8)
        .i32(level)
        .u64(1)
        .raw(archive_test::le(static_cast<std::uint16_t>(character)))
        .i32(30)
        .bytes();
}

TEST(ProtocolFunctions, WireNamesAndTheirRegistryOrder)
{
    const std::pair<std::string, std::string> cases[] = {
        {Slave::GetHandshakeInfo().name(), "SlaveGetHandshakeInfo"},
        {Slave::StartProcessingJob().name(), "SlaveStartProcessingJob"},
        {Slave::StopJob().name(), "SlaveStopJob"},
        {Slave::GetCurrentProgress().name(), "SlaveGetCurrentProgress"},
        {Slave::GetCurrentLogMessages().name(), "SlaveGetCurrentLogMessages"},
        {Slave::GetCurrentJobDetails().name(), "SlaveGetCurrentJobDetails"},
        {Slave::GetIdentifier().name(), "SlaveGetIdentifier"},
        {Ping().name(), "Ping"},
        {GetNodeInformation().name(), "GetNodeInformation"},
    };
    // The set sorts the names and drops duplicates, so two functions sharing a name would leave
    // fewer than the nine expected.
    std::set<std::string> registryOrder;
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(name, expected);
        registryOrder.insert(name);
    }
    // The node-information answer lists the names ascending by bytes.
    const std::vector<std::string> listed(registryOrder.begin(), registryOrder.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"GetNodeInformation", "Ping", "SlaveGetCurrentJobDetails",
                                                "SlaveGetCurrentLogMessages", "SlaveGetCurrentProgress",
                                                "SlaveGetHandshakeInfo", "SlaveGetIdentifier",
                                                "SlaveStartProcessingJob", "SlaveStopJob"}));
}

TEST(ProtocolFunctions, HandshakeAnswerIsSeventySixBytes)
{
    const auto node = countingUuid(0x10);
    const auto job = countingUuid(0x40);
    struct Case
    {
        Slave::GetHandshakeInfo::Result answer;
        Bytes expected;
        const char* why;
    };
    // The 76 bytes are two identifiers of 24 each, 4 for the version and 24 for the progress. The
    // literal 7 makes a changed protocol version fail here. Without a job the progress is still
    // written whole.
    const Case cases[] = {
        {{node, version, job, {JobState::running, 0.5}},
         ByteBuilder().uuid(node).i32(7).uuid(job).i32(1).enumeration(4).f64(0.5).i32(16).bytes(), "with a job"},
        {{}, ByteBuilder().uuid({}).i32(0).uuid({}).i32(1).enumeration(0).f64(0.0).i32(16).bytes(), "all zero"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.expected.size(), 76u) << c.why;
        EXPECT_EQ(archived(c.answer), c.expected) << c.why;
        EXPECT_EQ(readAll<Slave::GetHandshakeInfo::Result>(c.expected), c.answer) << c.why;
    }

    const Slave::GetHandshakeInfo::Arguments arguments{"master", node};
    EXPECT_EQ(archived(arguments), ByteBuilder().text("master").uuid(node).bytes());
}

TEST(ProtocolFunctions, StartProcessingJobArgumentsAreIdentifierAndParameters)
{
    const auto job = countingUuid(0x40);
    const Slave::StartProcessingJob::Arguments arguments{job, JobParameters{namedParameters(L"ab")}};
    // Inside out: the name takes 8 + 4 bytes and the empty base object 8, hence the size 20; with
    // its version and size that object takes 28, and the flag and type index add 9, hence 37.
    const Bytes parameters = ByteBuilder().i32(1).u8(0).u64(15).i32(1).i32(1).i32(0).wtext(L"ab").i32(20).i32(37).bytes();
    const Bytes expected = ByteBuilder().uuid(job).raw(parameters).bytes();
    EXPECT_EQ(archived(arguments, rpcTransportChain()), expected);

    const auto back = readAll<Slave::StartProcessingJob::Arguments>(expected, rpcTransportChain());
    EXPECT_EQ(std::get<0>(back), job);
    // The type index must have picked the subclass; the pointer's static type is only the base.
    ASSERT_NE(dynamic_cast<const NamedParameters*>(std::get<1>(back).parameters.get()), nullptr);
}

TEST(ProtocolFunctions, ScalarResultsAndArguments)
{
    EXPECT_EQ(archived(Ping::Arguments{-5}), hex("FB FF FF FF"));
    EXPECT_EQ(readAll<Ping::Result>(hex("FB FF FF FF")), -5);
    EXPECT_EQ(archived(Slave::GetCurrentProgress::Result{0.75}), ByteBuilder().f64(0.75).bytes());
    EXPECT_EQ(archived(Slave::GetIdentifier::Result{countingUuid(1)}), ByteBuilder().uuid(countingUuid(1)).bytes());
    // A function without arguments sends no bytes for them, not even a count.
    EXPECT_EQ(archived(Slave::StopJob::Arguments{}), Bytes{});
}

TEST(ProtocolFunctions, JobDetailsAreOneByteWithoutAJob)
{
    // The byte is the pointer's empty flag; nothing follows it.
    EXPECT_EQ(archived(Slave::GetCurrentJobDetails::Result{}), hex("01"));
    EXPECT_EQ(readAll<Slave::GetCurrentJobDetails::Result>(hex("01")), nullptr);
}

TEST(ProtocolFunctions, JobDetailsWithAJob)
{
    using boost::posix_time::not_a_date_time;
    using boost::posix_time::ptime;
    const auto job = countingUuid(0x40);
    const auto details = std::make_shared<JobDetails::element_type>(
        job, JobParameters{}, JobProgress{JobState::stopping, 0.125},
        std::vector<LogMessage>{{ptime(not_a_date_time), 0, L"a"}, {ptime(not_a_date_time), 3, L"-"}});

    // Parameters are empty here: version 1, empty flag 1, payload size 1. Because of that no chain
    // is needed to write or read the details.
    const Bytes expected = ByteBuilder()
                               .u8(0)
                               .uuid(job)
                               .i32(1).u8(1).i32(1)
                               .i32(1).enumeration(7).f64(0.125).i32(16)
                               .u64(2)
                               .raw(logMessageForm(0, 0, L'a'))
                               .raw(logMessageForm(3, 0, L'-'))
                               .bytes();
    EXPECT_EQ(archived(Slave::GetCurrentJobDetails::Result(details)), expected);

    const auto back = readAll<Slave::GetCurrentJobDetails::Result>(expected);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::get<0>(*back), job);
    // JobParameters has no equality operator, so the tuple is compared element by element.
    EXPECT_EQ(std::get<1>(*back).parameters, nullptr);
    EXPECT_EQ(std::get<2>(*back), std::get<2>(*details));
    EXPECT_EQ(std::get<3>(*back), std::get<3>(*details));
}

TEST(ProtocolFunctions, LogMessagesAnswerIsCountThenMessages)
{
    const Slave::GetCurrentLogMessages::Result messages{{{}, 2, L"e"}};
    const Bytes expected = ByteBuilder().u64(1).raw(logMessageForm(2, 0, L'e')).bytes();
    EXPECT_EQ(archived(messages), expected);
    // No messages still take eight bytes, the zero count.
    EXPECT_EQ(archived(Slave::GetCurrentLogMessages::Result{}), ByteBuilder().u64(0).bytes());
}

TEST(ProtocolFunctions, NodeInformationIsHostVersionAndNames)
{
    const GetNodeInformation::Result information{"render-7", version, {"GetNodeInformation", "Ping"}};
    // The 2 counts the names; each name then carries its own length.
    const Bytes expected =
        ByteBuilder().text("render-7").i32(7).u64(2).text("GetNodeInformation").text("Ping").bytes();
    EXPECT_EQ(archived(information), expected);
    EXPECT_EQ(readAll<GetNodeInformation::Result>(expected), information);
}

} // namespace
} // namespace Distribution::Testing
