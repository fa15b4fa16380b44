#include "postprocessing/scanner/StepArchiving.h"

#include "postprocessing/StepArchiving.h"
#include "postprocessing/scanner/ClearIntermediateDataStep.h"
#include "postprocessing/scanner/ScannerToolSteps.h"
#include "postprocessing/scanner/WriteTargetXmlFilesStep.h"
#include "vk/serialization/Errors.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace Fenwold::Devices::ZYP4::Postprocessing {
namespace {

using archive_test::Bytes;
using archive_test::ByteReader;
using archive_test::concat;
using archive_test::le;
using archive_test::thrownText;
using Step = KELMIRO::measurement::postprocessing::ProcessingStep;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Bytes u8(std::uint8_t value) { return le(value); }
Bytes i32(std::int32_t value) { return le(value); }
Bytes u64(std::uint64_t value) { return le(value); }

Bytes wstr(const std::wstring& text)
{
    Bytes bytes = u64(text.size());
    for (const wchar_t c : text)
        bytes = concat({bytes, le(static_cast<std::uint16_t>(c))});
    return bytes;
}

Bytes str(const std::string& text)
{
    return concat({u64(text.size()), Bytes(text.begin(), text.end())});
}

Bytes object(std::int32_t version, const Bytes& payload)
{
    return concat({i32(version), payload, i32(static_cast<std::int32_t>(payload.size()))});
}

Bytes path(const std::wstring& text) { return object(0, wstr(text)); }
Bytes enumValue(std::int32_t value) { return concat({i32(0), i32(value)}); }
Bytes processingStep() { return object(1, {}); }

Bytes filesystemAccess(const std::vector<std::pair<std::wstring, std::uint64_t>>& writable = {})
{
    Bytes map = u64(writable.size());
    for (const auto& [key, flag] : writable)
        map = concat({map, path(key), u64(flag)});
    return object(1, concat({processingStep(), u64(0), u64(0), map}));
}

Bytes toolBase(std::uint64_t weight = 0, const std::vector<std::wstring>& arguments = {})
{
    Bytes list = u64(arguments.size());
    for (const auto& argument : arguments)
        list = concat({list, wstr(argument)});
    return object(2, concat({filesystemAccess(), u64(weight), list}));
}

// As on the node: the job parameters (one type), the generic steps (eleven),
// then the scanner steps.
std::shared_ptr<vk::serialization::ArchivingStrategy> strategies()
{
    auto combined = std::make_shared<vk::serialization::CombinedArchiving>();
    combined->add(std::make_shared<
                  vk::serialization::PolymorphicArchiving<archive_test::Shape, std::tuple<archive_test::Circle>>>());
    combined->add(Libraries::Devices::Postprocessing::makeStepArchiving());
    combined->add(makeStepArchiving());
    return combined;
}

constexpr std::uint64_t firstIndex = 13;

Bytes written(const std::shared_ptr<Step>& step) { return archive_test::archived(step, strategies()); }

Bytes record(std::uint64_t position, std::int32_t version, const Bytes& payload)
{
    return concat({u8(0), u64(firstIndex + position), object(version, payload)});
}

template <class Pointer = std::shared_ptr<Step>>
Pointer readBack(const Bytes& bytes)
{
    ByteReader reader(bytes, strategies());
    Pointer step = vk::serialization::read<Pointer>(reader.unarchiver);
    EXPECT_EQ(reader.consumed(), reader.size());
    return step;
}

template <class T>
std::shared_ptr<T> make(std::function<void(T&)> fill = {})
{
    auto step = std::make_shared<T>();
    if (fill)
        fill(*step);
    return step;
}

struct PinnedCase
{
    std::uint64_t position;
    std::shared_ptr<Step> step;
    std::int32_t version;
    Bytes payload;
};

std::vector<PinnedCase> pinnedCases()
{
    const auto tool = [](std::uint64_t position, std::shared_ptr<ScannerToolStep> step, Bytes own = {}) {
        step->weight = 3;
        step->argumentList = {L"-a"};
        return PinnedCase{position, step, 1, concat({toolBase(3, {L"-a"}), own})};
    };
    return {
        tool(0, make<BRDFFromLLSEncoderStep>()),
        tool(1, make<CarpaintEncoderStep>([](auto& s) { s.settingsFileName = L"p.set"; }), wstr(L"p.set")),
        {2, make<ClearIntermediateDataStep>([](ClearIntermediateDataStep& s) {
             s.dataKind = ClearedDataKind::ChipHolderData;
             s.failOnError = 1;
             s.directories = {{0, L".*\\.png", "/scan/a"}, {1, L"x", "/scan/b"}};
             s.files = {"/scan/f.txt"};
         }),
         2,
         concat({processingStep(), enumValue(1), enumValue(1), u64(2), path(L"/scan/a"), wstr(L".*\\.png"),
                 enumValue(0), path(L"/scan/b"), wstr(L"x"), enumValue(1), u64(1), path(L"/scan/f.txt")})},
        tool(3, make<CoatingEncoderStep>([](auto& s) { s.substrateFileName = L"w.sub"; }), wstr(L"w.sub")),
        tool(4, make<ComputeAlphamapStep>()),
        tool(5, make<ComputeHeightmapStep>([](auto& s) { s.auxiliaryPath = "/aux"; }), path(L"/aux")),
        tool(6, make<GeometricRegistrationStep>()),
        [&] {
            auto c = tool(7, make<ProcessImagesStep>([](auto& s) { s.processingKind = ImageProcessingKind::Carpaint; }),
                          enumValue(3));
            c.version = 2;
            return c;
        }(),
        tool(8, make<ProcessPrescanStep>()),
        tool(9, make<StructuredLightDecoderStep>([](auto& s) { s.auxiliaryPath = "/aux2"; }), path(L"/aux2")),
        tool(10, make<SurfaceTriangulationStep>()),
        tool(11, make<SvbrdfEncoderStep>()),
        tool(12, make<TranslucencyEncoderStep>()),
        {13, make<WriteTargetXmlFilesStep>([](WriteTargetXmlFilesStep& s) {
             s.writableDirectories["/chips"] = 1;
             s.targetFolder = "/chips";
             s.xmlFiles = {{std::string("<a>\xff\r\n", 6), L"a.xml"}, {"", L"b.xml"}};
         }),
         1,
         concat({filesystemAccess({{L"/chips", 1}}), wstr(L"Store chip data"), path(L"/chips"), u64(2),
                 str(std::string("<a>\xff\r\n", 6)), wstr(L"a.xml"), str(""), wstr(L"b.xml")})},
    };
}

TEST(ScannerStepArchiving, KnowsFourteenClasses)
{
    EXPECT_EQ(makeStepArchiving()->typeCount(), 14u);
}

TEST(ScannerStepArchiving, WritesEachClassUnderItsIndexWithItsPinnedPayload)
{
    for (const PinnedCase& c : pinnedCases()) {
        SCOPED_TRACE(c.position);
        const Bytes bytes = written(c.step);
        EXPECT_EQ(bytes, record(c.position, c.version, c.payload));

        // Every member travels, so writing what was read gives the same bytes.
        const auto read = readBack(bytes);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(typeid(*read), typeid(*c.step));
        EXPECT_EQ(written(read), bytes);
    }
}

TEST(ScannerStepArchiving, AnEmptyToolStepTakesEightyBytes)
{
    const Bytes bytes = written(std::make_shared<BRDFFromLLSEncoderStep>());
    EXPECT_EQ(bytes, concat({u8(0), u64(firstIndex), i32(1), i32(2), i32(1), i32(1), i32(0), u64(0), u64(0),
                             u64(0), i32(32), u64(0), u64(0), i32(56), i32(64)}));
    EXPECT_EQ(bytes.size(), 81u);
}

TEST(ScannerStepArchiving, ImageProcessingKindDependsOnTheVersion)
{
    const auto kindOf = [](std::int32_t version, const Bytes& own) {
        const auto step = readBack(record(7, version, concat({toolBase(), own})));
        return dynamic_cast<const ProcessImagesStep&>(*step).processingKind;
    };
    EXPECT_EQ(kindOf(1, {}), ImageProcessingKind::Unspecified);
    EXPECT_EQ(kindOf(2, enumValue(2)), ImageProcessingKind::Translucency);
    // A nonzero marker means 0, and nothing follows it.
    EXPECT_EQ(kindOf(2, i32(9)), ImageProcessingKind::Texture);
    EXPECT_THAT(thrownText([&] { kindOf(3, enumValue(2)); }), HasSubstr("Unknown version."));
}

TEST(ScannerStepArchiving, OlderLayoutsDropTheirDisplayNames)
{
    // A clear step of version 1 carries its name where the kind now stands.
    const auto clear = readBack(record(2, 1,
                                       concat({processingStep(), wstr(L"Old name"), enumValue(1), u64(1),
                                               path(L"/d"), wstr(L"f"), enumValue(1), u64(0)})));
    const auto& clearStep = dynamic_cast<const ClearIntermediateDataStep&>(*clear);
    EXPECT_EQ(clearStep.dataKind, ClearedDataKind::Unspecified);
    EXPECT_EQ(clearStep.failOnError, 1);
    EXPECT_EQ(clearStep.directories, (std::vector<ClearIntermediateDataStep::DirectoryClearing>{{1, L"f", "/d"}}));

    // A tool base of version 1 carries the name before the weight.
    const auto tool = readBack(record(
        0, 1, object(1, concat({filesystemAccess(), wstr(L"Old name"), u64(5), u64(1), wstr(L"-z")}))));
    const auto& toolStep = dynamic_cast<const BRDFFromLLSEncoderStep&>(*tool);
    EXPECT_EQ(toolStep.weight, 5u);
    EXPECT_THAT(toolStep.argumentList, ElementsAre(L"-z"));
}

TEST(ScannerStepArchiving, BrokenRecordsFail)
{
    // The outer trailer one byte off.
    Bytes bytes = written(std::make_shared<SvbrdfEncoderStep>());
    bytes[bytes.size() - 4] += 1;
    EXPECT_THAT(thrownText([&] { readBack(bytes); }), HasSubstr("Serialization failed; errornous version handling?"));

    // A newer tool base.
    EXPECT_THAT(thrownText([&] { readBack(record(4, 1, object(3, {}))); }), HasSubstr("Unknown version."));

    // A huge directory count is refused before anything is allocated.
    ByteReader huge(record(2, 2, concat({processingStep(), enumValue(0), enumValue(0), u64(1ull << 60)})),
                    strategies());
    huge.limited();
    EXPECT_THROW(vk::serialization::read<std::shared_ptr<Step>>(huge.unarchiver), std::underflow_error);
}

TEST(ScannerStepArchiving, AnotherRequestedClassFailsAfterTheWholeRecord)
{
    const Bytes bytes = written(std::make_shared<ComputeAlphamapStep>());
    ByteReader reader(bytes, strategies());
    EXPECT_THROW(vk::serialization::read<std::shared_ptr<SvbrdfEncoderStep>>(reader.unarchiver),
                 vk::serialization::wrong_type);
    EXPECT_EQ(reader.consumed(), reader.size());

    ByteReader exact(bytes, strategies());
    EXPECT_NE(vk::serialization::read<std::shared_ptr<ComputeAlphamapStep>>(exact.unarchiver), nullptr);
}

class LocalAlphamapStep : public ComputeAlphamapStep
{
};

TEST(ScannerStepArchiving, ADerivedClassIsNotWrittenAsItsBase)
{
    EXPECT_THROW(written(std::make_shared<LocalAlphamapStep>()), vk::serialization::unknown_type);
}

} // namespace
} // namespace Fenwold::Devices::ZYP4::Postprocessing
