/*
 * Pins the archive format of the job parameters byte by byte and checks that altered archives are
 * refused. Small builders put the expected bytes together: the framing of flags, type indexes,
 * versions and sizes is spelled out by hand, while the steps' own contents come from the
 * serializer. The first test writes a job, compares it with those bytes and then reads the same
 * bytes back, once for each registration chain. The second starts from a valid layout and spoils
 * one field at a time.
 */
#include "postprocessing/ProcessingParametersWrapper.h"

#include "distribution/testing/ProtocolTestSupport.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/ExpertExternalProgramProcessingStep.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "postprocessing/StepArchiving.h"
#include "vk/serialization/CombinedArchiving.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace Libraries::Devices::Postprocessing::Distributed {
namespace {

using archive_test::Bytes;
using archive_test::concat;
using Distribution::Testing::ByteBuilder;
using Distribution::Testing::readAll;
using Step = KELMIRO::measurement::postprocessing::ProcessingStep;

// The node's combined strategy as the application registers it.
std::shared_ptr<vk::serialization::CombinedArchiving> nodeArchiving()
{
    // The order of the add calls fixes the type indexes, which are part of stored data. The
    // protocol errors come first and take 0 to 5, the wrapper gets 6 and the steps start at 7.
    auto combined = std::make_shared<vk::serialization::CombinedArchiving>();
    combined->add(Distribution::Protocol::makeExceptionArchiving());
    combined->add(makeProcessingParametersArchiving());
    combined->add(makeStepArchiving());
    return combined;
}

// An RPC transport puts its 4 packets and 5 RPC errors in front.
std::shared_ptr<vk::serialization::ArchivingStrategy> rpcChain()
{
    auto combined = std::make_shared<vk::serialization::CombinedArchiving>();
    // The nine reserved places shift all later indexes by 9, so the wrapper moves from 6 to 15 and
    // the first step from 7 to 16.
    combined->add(std::make_shared<Distribution::Testing::ReservedIndexes>(9));
    combined->add(nodeArchiving());
    return combined;
}

// Frames a payload as an archived object: the version in front, the size behind. The size counts
// the payload alone, without the version or itself.
Bytes object(std::int32_t version, const Bytes& payload)
{
    return concat({ByteBuilder().i32(version).bytes(), payload,
                   ByteBuilder().i32(static_cast<std::int32_t>(payload.size())).bytes()});
}

// Serializes a value as its own static type, without the null flag and type index that precede an
// object held by pointer. Callers add those two themselves, so pass the concrete step and not a
// reference to its base.
template <class T>
Bytes objectOf(const T& value)
{
    archive_test::ByteWriter writer;
    vk::serialization::writeObject(writer.archiver, value);
    return writer.bytes();
}

// The name set here is what the round trip later expects from name().
std::shared_ptr<SimulatedProcessingStep> waitStep()
{
    auto step = std::make_shared<SimulatedProcessingStep>();
    step->displayName = L"Wait";
    step->duration = 0.5;
    return step;
}

std::shared_ptr<CopyFileStep> copyStep()
{
    auto step = std::make_shared<CopyFileStep>();
    step->readableFiles["/in/a.ymf"] = 1;
    step->sourcePath = "/in/a.ymf";
    step->targetPath = "/out/j/a.ymf";
    return step;
}

std::shared_ptr<ExpertExternalProgramProcessingStep> toolStep()
{
    auto step = std::make_shared<ExpertExternalProgramProcessingStep>();
    step->displayName = L"Decode";
    step->programFile = L"decode_patterns.exe";
    step->argumentList = {L"-v"};
    // Read back through progressWeight() in the round trip.
    step->weight = 3;
    return step;
}

TEST(ProcessingParametersWrapperTest, TravelsWithItsStepsAtTheTypeIndexesOfEachChain)
{
    struct Case
    {
        const char* why;
        std::shared_ptr<vk::serialization::ArchivingStrategy> chain;
        std::uint64_t wrapperIndex;
        std::uint64_t firstStepIndex;
    };
    // Step indexes are the first step's index plus the place in the registration order. In the RPC
    // chain the simulated step is 16 + 4 = 20, the copy step 16 and the expert tool 17; in the
    // saved state they are 11, 7 and 8.
    const Case cases[] = {
        {"RPC transport: after packets, RPC errors and protocol errors", rpcChain(), 15, 16},
        {"saved node state: after the protocol errors", nodeArchiving(), 6, 7},
    };
    const auto wait = waitStep();
    const auto copy = copyStep();
    const auto tool = toolStep();
    Distribution::Protocol::JobParameters job;
    auto wrapper = std::make_shared<ProcessingParametersWrapper>();
    wrapper->jobName = L"Job";
    // The steps deliberately stand in another order than their registration (4, 0, 1), so a mix-up
    // of list position and type index would show.
    wrapper->steps = {wait, copy, tool};
    wrapper->outputDirectory = "/out/j";
    job.parameters = wrapper;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Generic steps in registration order: copy 0, expert tool 1, simulated 4.
        const Bytes stepList = concat({ByteBuilder().u64(3).u8(0).u64(c.firstStepIndex + 4).bytes(), objectOf(*wait),
                                       ByteBuilder().u8(0).u64(c.firstStepIndex).bytes(), objectOf(*copy),
                                       ByteBuilder().u8(0).u64(c.firstStepIndex + 1).bytes(), objectOf(*tool)});
        // Version 0, the text, then the payload size. The 20 bytes are 8 for the length and 2 for
        // each of the 6 characters.
        const Bytes path = ByteBuilder().i32(0).wtext(L"/out/j").i32(20).bytes();
        // The leading 1 and 0 are the whole base object: version 1 and an empty payload of size 0.
        const Bytes wrapperObject =
            object(1, concat({ByteBuilder().i32(1).i32(0).wtext(L"Job").bytes(), stepList, path}));
        // The job holds its parameters by pointer, hence the null flag 0 and the wrapper's type
        // index before the object.
        const Bytes expected = object(1, concat({ByteBuilder().u8(0).u64(c.wrapperIndex).bytes(), wrapperObject}));

        EXPECT_EQ(Distribution::Testing::archived(job, c.chain), expected);

        // Reads the hand-built bytes and not the writer's output, so an error made alike in
        // writing and reading cannot cancel out.
        const auto read = readAll<Distribution::Protocol::JobParameters>(expected, c.chain);
        const auto* back = dynamic_cast<const ProcessingParametersWrapper*>(read.parameters.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->jobName, L"Job");
        EXPECT_EQ(back->outputDirectory, std::filesystem::path("/out/j"));
        ASSERT_EQ(back->steps.size(), 3u);
        // typeid of the dereferenced pointer gives the dynamic type and demands the exact class; a
        // derived class would not pass.
        EXPECT_EQ(typeid(*back->steps[0]), typeid(SimulatedProcessingStep));
        EXPECT_EQ(typeid(*back->steps[1]), typeid(CopyFileStep));
        EXPECT_EQ(typeid(*back->steps[2]), typeid(ExpertExternalProgramProcessingStep));
        EXPECT_EQ(back->steps[0]->name().untranslated(), L"Wait");
        EXPECT_EQ(static_cast<const CopyFileStep&>(*back->steps[1]).targetPath, copy->targetPath);
        EXPECT_EQ(back->steps[2]->progressWeight(), 3u);
    }
}

TEST(ProcessingParametersWrapperTest, RefusesWhatItCannotRead)
{
    // The defaults describe a valid archive. A case changes one field, so a refusal can be traced
    // to that field.
    struct Layout
    {
        std::int32_t wrapperVersion = 1;
        std::int32_t baseVersion = 1;
        std::int32_t baseSize = 0;
        std::int32_t pathVersion = 0;
        bool nullStep = false;
    };
    // Builds a wrapper named "J" with one step and the folder "/o". The step index 7 + 4 is the
    // simulated step in the node's chain. A null step consists of the flag 1 alone, with no index
    // or object after it.
    const auto bytesOf = [](const Layout& layout) {
        const Bytes base = ByteBuilder().i32(layout.baseVersion).i32(layout.baseSize).bytes();
        const Bytes step = layout.nullStep ? ByteBuilder().u8(1).bytes()
                                           : concat({ByteBuilder().u8(0).u64(7 + 4).bytes(), objectOf(*waitStep())});
        const Bytes path = ByteBuilder().i32(layout.pathVersion).wtext(L"/o").i32(12).bytes();
        return object(layout.wrapperVersion,
                      concat({base, ByteBuilder().wtext(L"J").u64(1).bytes(), step, path}));
    };
    struct Case
    {
        const char* why;
        std::function<void(Layout&)> change;
        std::string error;
    };
    // The trailer case claims 4 payload bytes for the base although none are there, which the size
    // check after reading must notice.
    const Case cases[] = {
        {"wrapper version 2", [](Layout& l) { l.wrapperVersion = 2; }, "Unknown version."},
        {"base version 2", [](Layout& l) { l.baseVersion = 2; }, "Unknown version."},
        {"base trailer claims a payload", [](Layout& l) { l.baseSize = 4; },
         "Serialization failed; errornous version handling?"},
        {"path version 1", [](Layout& l) { l.pathVersion = 1; }, "Unknown version."},
        {"a stored null step", [](Layout& l) { l.nullStep = true; },
         "Stream contained nullptr for not_null pointer type"},
    };
    // Without this control, a mistake in bytesOf could make the cases below fail to read for the
    // wrong reason.
    ASSERT_NO_THROW(readAll<ProcessingParametersWrapper>(bytesOf({}), nodeArchiving())) << "the layout itself is sound";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Layout layout;
        c.change(layout);
        try {
            readAll<ProcessingParametersWrapper>(bytesOf(layout), nodeArchiving());
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing::Distributed
