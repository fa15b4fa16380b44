/*
 * Pins how protocol errors travel between nodes. One table of errors drives the round trip: each
 * is written and compared with bytes built by hand, then those same bytes are read back and the
 * rebuilt exception is rethrown to see its class and text. Both archiving chains are covered,
 * because an error's type index depends on what stands before it in the chain. Further tests fix
 * one answer as literal bytes and show which inputs the reader and the writer refuse.
 */
#include "distribution/ProtocolErrors.h"

#include "distribution/testing/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace Distribution::Testing {
namespace {

using namespace Distribution::Protocol;

struct ErrorCase
{
    std::function<std::exception_ptr()> make;
    // 0-based place among the five, added to the chain's first index: 3 in a chain starting at 10
    // travels as 13.
    std::uint64_t position;
    const char* className;
    const char* text;
};

const ErrorCase errorCases[] = {
    {[] { return std::make_exception_ptr(QueueOverflow()); }, 0, "QueueOverflow", "Job queue is full."},
    {[] { return std::make_exception_ptr(JobNotFound()); }, 1, "JobNotFound", "Job does not exist."},
    {[] { return std::make_exception_ptr(ErrorRemovingRunningJob()); }, 2, "ErrorRemovingRunningJob", "Job is running."},
    {[] { return std::make_exception_ptr(ErrorAlreadyProcessing()); }, 3, "ErrorAlreadyProcessing",
     "Cannot start job; slave is already processing."},
    {[] { return std::make_exception_ptr(ErrorMissingProcessingHandler()); }, 4, "ErrorMissingProcessingHandler",
     "Cannot start job; postprocessing handler is missing."},
};

// The class name (without namespaces) and text of a protocol error.
std::pair<std::string, std::string> held(const std::exception_ptr& exception)
{
    try {
        // An exception_ptr can be looked into only by rethrowing it; it must not be null here.
        std::rethrow_exception(exception);
    } catch (const Protocol::Exception& error) {
        std::string name = vk::serialization::typeName(typeid(error));
        // Cuts at the last colon; a name without one stays whole, since npos + 1 wraps to 0.
        return {name.substr(name.rfind(':') + 1), error.what()};
    } catch (...) {
        return {"not a protocol error", ""};
    }
}

// Empty flag 0, the type index, an empty versioned object of version 0.
Bytes errorForm(std::uint64_t index)
{
    return ByteBuilder().u8(0).u64(index).i32(0).i32(0).bytes();
}

TEST(ProtocolErrors, TravelAsTheirTypeIndexAndAnEmptyObject)
{
    struct Chain
    {
        std::shared_ptr<vk::serialization::ArchivingStrategy> strategy;
        std::uint64_t firstIndex;
    };
    // Index 0 stands for an empty pointer, so the saved-state chain starts at 1; in the transport
    // chain packets and RPC errors come first.
    const Chain chains[] = {{rpcTransportChain(), 10}, {savedStateChain(), 1}};
    for (const auto& chain : chains) {
        for (const auto& c : errorCases) {
            const Bytes expected = errorForm(chain.firstIndex + c.position);
            ASSERT_EQ(expected.size(), 17u);
            EXPECT_EQ(archived(c.make(), chain.strategy), expected) << c.className;
            EXPECT_EQ(held(readAll<std::exception_ptr>(expected, chain.strategy)),
                      std::make_pair(std::string(c.className), std::string(c.text)))
                << c.className;
        }
    }
}

TEST(ProtocolErrors, AlreadyProcessingAnswerBytes)
{
    EXPECT_EQ(archived(std::make_exception_ptr(ErrorAlreadyProcessing()), rpcTransportChain()),
              hex("00  0D 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00"));
}

TEST(ProtocolErrors, AnErrorObjectOtherThanAnEmptyVersionZeroIsRefused)
{
    const auto chain = rpcTransportChain();
    // Index 13 is a known error here, so the version 1 alone causes the refusal.
    EXPECT_EQ(archive_test::thrownText([&] {
                  readAll<std::exception_ptr>(ByteBuilder().u8(0).u64(13).i32(1).i32(0).bytes(), chain);
              }),
              "Unknown version.");
    // The payload size comes after the payload, so a payload cannot be
    // skipped: its first bytes are taken for the size and fail the check.
    EXPECT_THROW(readAll<std::exception_ptr>(ByteBuilder().u8(0).u64(13).i32(0).i32(7).i32(4).bytes(), chain),
                 vk::serialization::wrong_version);
}

TEST(ProtocolErrors, ErrorsOutsideTheFiveCannotBeWritten)
{
    // The text equals QueueOverflow's, but the class decides, and std::runtime_error has no index
    // in the chain.
    EXPECT_THROW(archived(std::make_exception_ptr(std::runtime_error("Job queue is full.")), savedStateChain()),
                 vk::serialization::unknown_type);
}

} // namespace
} // namespace Distribution::Testing
