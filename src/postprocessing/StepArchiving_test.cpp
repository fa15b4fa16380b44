/*
 * Pins the byte format of archived steps. Expected bytes are put together by hand from small
 * helpers and compared with what the strategy writes; hand-made bytes of older, newer or damaged
 * payloads are then read back. A step on the wire is a null flag, a type index and the payload of
 * its class, in which a base class is nested as an object of its own. Writer and reader need
 * strategy lists of the same order, which strategies() supplies with or without a master's source
 * class at the end.
 */
#include "postprocessing/StepArchiving.h"

#include "basics/FileFormatException.h"
#include "import/MaterialSource.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfMetaDataDefinitions.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "postprocessing/AddMeasurementsToYmfFileStep.h"
#include "postprocessing/AppearanceImportFromMaterialSourceStep.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/CopyYmfSimulationDataStep.h"
#include "postprocessing/ExpertExternalProgramProcessingStep.h"
#include "postprocessing/FailingSimulatedProcessingStep.h"
#include "postprocessing/MultiAngleDizaravmeterCPAPostProcessingStep.h"
#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "postprocessing/UnmetPreconditionSimulatedProcessingStep.h"
#include "postprocessing/WriteMeasurementsToCxFFileStep.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace Libraries::Devices::Postprocessing {
namespace {

using archive_test::Bytes;
using archive_test::ByteReader;
using archive_test::concat;
using archive_test::le;
using archive_test::thrownText;
using KELMIRO::import::MaterialSource;
using Step = KELMIRO::measurement::postprocessing::ProcessingStep;
using StepPointer = std::shared_ptr<Step>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The wire, spelled out.
Bytes u8(std::uint8_t value) { return le(value); }
// The parameter type fixes the width, whatever literal is passed: i32(1) is four bytes, u64(1)
// eight.
Bytes i32(std::int32_t value) { return le(value); }
Bytes u64(std::uint64_t value) { return le(value); }
Bytes f32(float value) { return le(value); }
Bytes f64(double value) { return le(value); }

// Texts of the tests are in the Basic Multilingual Plane: one unit each.
Bytes wstr(const std::wstring& text)
{
    // The length counts 16-bit units, not bytes: "-v" takes 8 + 2 * 2 = 12 bytes.
    Bytes bytes = u64(text.size());
    for (const wchar_t c : text)
        bytes = concat({bytes, le(static_cast<std::uint16_t>(c))});
    return bytes;
}

// Narrow text has one byte for each char after the length, so "Zeta" takes 8 + 4 = 12 bytes.
Bytes str(const std::string& text)
{
    return concat({u64(text.size()), Bytes(text.begin(), text.end())});
}

// Version, payload, then a trailer with the payload's size. The size leaves out the version and
// the trailer itself: an empty object is i32(version) and i32(0), eight bytes in all.
Bytes object(std::int32_t version, const Bytes& payload)
{
    return concat({i32(version), payload, i32(static_cast<std::int32_t>(payload.size()))});
}

// A path is an object of version 0 around its wide text, so it has a trailer of its own.
Bytes path(const std::wstring& text) { return object(0, wstr(text)); }

// The common base has no fields, yet it still takes its version 1 and a size of 0.
Bytes processingStep() { return object(1, {}); }

using Entries = std::vector<std::pair<std::wstring, std::uint64_t>>;

// Writes the entries as given, without sorting or merging them, so a test can also produce a map
// in which one path occurs twice.
Bytes pathMap(const Entries& entries)
{
    Bytes bytes = u64(entries.size());
    for (const auto& [key, count] : entries)
        bytes = concat({bytes, path(key), u64(count)});
    return bytes;
}

// The order of the three maps is part of the format: readable files, readable folders, writable
// folders. Callers name only those they need; the others are written as a count of 0.
Bytes filesystemAccess(const Entries& files = {}, const Entries& folders = {}, const Entries& writable = {})
{
    return object(1, concat({processingStep(), pathMap(files), pathMap(folders), pathMap(writable)}));
}

// A material source class a master might register; the node registers none.
class TestSource : public MaterialSource
{
public:
    // The name passed to the base is the same for every object and is not archived; label alone
    // tells whether a source has travelled.
    TestSource() : MaterialSource(L"Paint") {}
    bool accepts(const KELMIRO::import::ImporterSettings&) const override { return true; }
    // The tests only send sources and import nothing, so null is enough here.
    std::shared_ptr<KELMIRO::import::MaterialImporter> createImporter() override { return nullptr; }

    // This is the version that precedes the label on the wire, seen as object(1, ...) in the
    // pinned bytes.
    static constexpr std::int32_t archiveVersion = 1;
    // This and unarchive have to treat the same fields in the same order, or the size in the
    // trailer no longer matches.
    void archive(vk::serialization::Archiver& archiver) const { vk::serialization::write(archiver, label); }
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t) { vk::serialization::read(unarchiver, label); }

    std::wstring label;
};

// Registered by nobody.
class LocalCopyStep : public CopyFileStep
{
};

// As on the node: one strategy before the steps (the job parameters), so the
// steps' indexes start at 2. With `sources`, a master's source strategy
// follows them (index 13).
std::shared_ptr<vk::serialization::ArchivingStrategy> strategies(bool sources)
{
    // The order of the add calls gives the indexes, so a strategy can be left out at the end
    // without changing those before it.
    auto combined = std::make_shared<vk::serialization::CombinedArchiving>();
    combined->add(std::make_shared<
                  vk::serialization::PolymorphicArchiving<archive_test::Shape, std::tuple<archive_test::Circle>>>());
    combined->add(makeStepArchiving());
    if (sources)
        combined->add(std::make_shared<vk::serialization::PolymorphicArchiving<MaterialSource, std::tuple<TestSource>>>());
    return combined;
}

// The eleven steps take the indexes 2 to 12, so the strategy after them starts at 2 + 11 = 13.
constexpr std::uint64_t firstStepIndex = 2;
constexpr std::uint64_t testSourceIndex = 13;

// Writes through the base pointer, so that the class is found by its dynamic type. The source
// strategy is included by default because the appearance import step cannot be written without it.
Bytes written(const StepPointer& step, bool sources = true)
{
    return archive_test::archived(step, strategies(sources));
}

template <class Pointer = StepPointer>
Pointer readBack(const Bytes& bytes, bool sources = true)
{
    // The list must match the writer's up to the highest index in the bytes; leaving out the
    // sources imitates a node.
    ByteReader reader(bytes, strategies(sources));
    Pointer step = vk::serialization::read<Pointer>(reader.unarchiver);
    // Bytes left over would mean that the reader skipped a field. A read that throws does not get
    // this far.
    EXPECT_EQ(reader.consumed(), reader.size());
    return step;
}

// A step of the class at `position`, its payload written as `payload`.
Bytes stepBytes(std::uint64_t position, const Bytes& payload)
{
    // The leading 0 says that the pointer is not null. A class at position 3 gets the index 2 + 3
    // = 5.
    return concat({u8(0), u64(firstStepIndex + position), payload});
}

// Fills the step while it is still held by its own type, before it is turned into a base pointer.
// An empty function is skipped, because calling it would throw.
template <class T>
std::shared_ptr<T> make(std::function<void(T&)> fill = {})
{
    auto step = std::make_shared<T>();
    if (fill)
        fill(*step);
    return step;
}

// One value sits at the root and one in a nested group, with different types and different second
// members, so lost nesting or mixed-up values would show.
MetaDataPropertyTree sampleTree()
{
    MetaDataPropertyTree tree;
    tree.values[L"Name"] = MetaDataPropertyValue{std::wstring(L"Red"), 1};
    tree.groups["Device"].values[L"Serial"] = MetaDataPropertyValue{std::int32_t(42), 0};
    return tree;
}

// A set as a master's validating reader leaves it: with its document's text.
std::shared_ptr<Materials::MetaData::YmfMetaDataDefinitions> definitionSet()
{
    // Goes through the real reader because the step sends a set as its XML text and the other side
    // parses it again. Each call returns a new set with the same text.
    return Materials::MetaData::readDefinitionsFromText(
        R"(<YmfMetaDataDefinitions ID="Set" DisplayName="Set" YmfNode="com.set"><Properties>)"
        R"(<Property ID="Name" YmfProperty="Name" DataType="String"/></Properties></YmfMetaDataDefinitions>)");
}

// The metadata step holds a document, while only the property tree travels; this builds the
// document that belongs to a tree.
std::shared_ptr<ymf::YmfDocument> documentOf(const MetaDataPropertyTree& tree)
{
    auto document = std::make_shared<ymf::YmfDocument>("", "");
    tree.applyTo(*document->getRoot());
    return document;
}

// Wraps bare texts as the step would send them, without parsing, so that a test can also send a
// text that the reader refuses.
Bytes definitionTexts(const std::vector<std::string>& texts)
{
    ArchivedMetaDataDefinitionList list;
    for (const std::string& text : texts)
        list.push_back(std::make_shared<const ArchivedMetaDataDefinitionSet>(ArchivedMetaDataDefinitionSet{text}));
    return archive_test::archived(list);
}

// One step, its place in the type list and the payload expected for it. The position counts from
// 0; stepBytes adds the index of the first step.
struct PinnedCase
{
    const char* why;
    std::uint64_t position;
    StepPointer step;
    Bytes payload;
};

// One filled step for each registered class. Steps and expected bytes are built anew on each call,
// so tests cannot disturb one another through them.
std::vector<PinnedCase> pinnedCases()
{
    const MetaDataPropertyTree tree = sampleTree();
    const auto definitions = definitionSet();
    // Kept as its own type so that the label can be set before the step takes it as a
    // MaterialSource.
    const auto source = std::make_shared<TestSource>();
    source->label = L"from master";

    // The cases follow the order of the type list, so case i has position i; the list test relies
    // on that when it picks read[3] or read[10].
    return {
        {"copy file", 0,
         make<CopyFileStep>([](CopyFileStep& s) {
             // The counter stored with a path travels too, hence one entry with 1 and one with 0.
             s.readableFiles["/in/a.ymf"] = 1;
             s.writableDirectories["/out"] = 0;
             s.sourcePath = "/in/a.ymf";
             s.targetPath = "/out/b.ymf";
         }),
         object(2, concat({filesystemAccess({{L"/in/a.ymf", 1}}, {}, {{L"/out", 0}}), path(L"/in/a.ymf"),
                           path(L"/out/b.ymf")}))},
        {"expert external program", 1,
         make<ExpertExternalProgramProcessingStep>([](ExpertExternalProgramProcessingStep& s) {
             // The nested object belongs to the base class: access maps, weight 7, then the number
             // of arguments and the arguments. The step's own display name and program follow
             // after that object's trailer.
             s.readableDirectories["/scan"] = 3;
             s.weight = 7;
             s.argumentList = {L"-v", L"x y"};
             s.displayName = L"Decode";
             s.programFile = L"decode.exe";
         }),
         object(2, concat({object(2, concat({filesystemAccess({}, {{L"/scan", 3}}), u64(7), u64(2), wstr(L"-v"),
                                             wstr(L"x y")})),
                           wstr(L"Decode"), wstr(L"decode.exe")}))},
        {"metadata", 2,
         make<SetMetadataInYmfFileProcessingStep>([&](SetMetadataInYmfFileProcessingStep& s) {
             // Captures by reference are fine here because make calls the function at once, while
             // the tree and the definitions still exist.
             s.ymfFilePath = "/out/m.ymf";
             s.materialName = L"Red";
             s.encoderProgram = L"enc.exe";
             // The document is written as its property tree and the definitions as their XML
             // texts, which the last two parts of the payload spell out.
             s.metaData = documentOf(tree);
             s.metaDataDefinitions = {definitions};
         }),
         object(2, concat({filesystemAccess(), path(L"/out/m.ymf"), wstr(L"Red"), wstr(L"enc.exe"),
                           archive_test::archived(tree), definitionTexts({definitions->xmlText})}))},
        {"copy simulation data", 3,
         make<CopyYmfSimulationDataStep>([](CopyYmfSimulationDataStep& s) {
             // The two paths belong to the nested CopyFileStep, with its own version 2; the names
             // follow it.
             s.sourcePath = "/data/p.ymf";
             s.targetPath = "/out/r.ymf";
             s.displayName = L"Sim";
             s.materialName = L"Blue";
         }),
         object(2, concat({object(2, concat({filesystemAccess(), path(L"/data/p.ymf"), path(L"/out/r.ymf")})),
                           wstr(L"Sim"), wstr(L"Blue")}))},
        {"simulated", 4,
         make<SimulatedProcessingStep>([](SimulatedProcessingStep& s) {
             s.displayName = L"Wait";
             s.duration = 2.5;
         }),
         object(1, concat({processingStep(), wstr(L"Wait"), f64(2.5)}))},
        {"failing simulated", 5,
         make<FailingSimulatedProcessingStep>([](FailingSimulatedProcessingStep& s) {
             // The failing step adds no fields to the simulated one, but it still adds a layer
             // with its own version and size.
             s.displayName = L"Fail";
             s.duration = 1;
         }),
         object(1, object(1, concat({processingStep(), wstr(L"Fail"), f64(1)})))},
        {"unmet precondition", 6,
         make<UnmetPreconditionSimulatedProcessingStep>([](UnmetPreconditionSimulatedProcessingStep& s) {
             // One layer more than the failing step, again without fields: three nested objects
             // around the same base, name and duration.
             s.displayName = L"No";
             // A negative duration travels unchanged: archiving does not check its range.
             s.duration = -1;
         }),
         object(1, object(1, object(1, concat({processingStep(), wstr(L"No"), f64(-1)}))))},
        {"CxF file", 7,
         make<WriteMeasurementsToCxFFileStep>([](WriteMeasurementsToCxFFileStep& s) {
             s.description = L"Batch";
             s.cxfFilePath = "/out/m.cxf";
             // The tags are not in alphabetical order, which shows that they are written as given
             // and not sorted. The u64(0) before their count is the empty measurement list.
             s.tags = {{"Zeta", L"last"}, {"Alpha", L"first"}};
         }),
         object(2, concat({filesystemAccess(), wstr(L"Batch"), path(L"/out/m.cxf"), u64(0), u64(2), str("Zeta"),
                           wstr(L"last"), str("Alpha"), wstr(L"first")}))},
        {"measurements into Ymf", 8,
         make<AddMeasurementsToYmfFileStep>([](AddMeasurementsToYmfFileStep& s) {
             s.materialName = L"M";
             s.ymfFilePath = "/out/m.ymf";
         }),
         object(2, concat({filesystemAccess(), wstr(L"M"), path(L"/out/m.ymf"), u64(0)}))},
        {"appearance import", 9,
         make<AppearanceImportFromMaterialSourceStep>([&](AppearanceImportFromMaterialSourceStep& s) {
             // The source is a polymorphic pointer inside the step, so it brings its own null flag
             // and the index 13 before its object.
             s.ymfFilePath = "/out/i.ymf";
             s.source = std::shared_ptr<MaterialSource>(source);
         }),
         object(1, concat({filesystemAccess(), path(L"/out/i.ymf"), u8(0), u64(testSourceIndex),
                           object(1, wstr(L"from master"))}))},
        {"car paint", 10,
         make<MultiAngleDizaravmeterCPAPostProcessingStep>([](MultiAngleDizaravmeterCPAPostProcessingStep& s) {
             s.materialName = L"Car";
             s.ymfFilePath = "/out/c.ymf";
             // The flag byte between these two stays 0, so an exchange with either neighbour would
             // change the bytes.
             s.effectPigments = true;
             s.encodeRgb = true;
             s.flakeTextureSize = 64;
             s.flakeTextureAL = 2.5f;
             s.flakeTextureThetaIComp = 0.5f;
         }),
         object(1, concat({filesystemAccess(), wstr(L"Car"), path(L"/out/c.ymf"), u64(0), u8(1), u8(0), u8(1),
                           i32(64), f32(2.5f), f32(0.5f)}))},
    };
}

TEST(StepArchivingTest, KnowsElevenClasses)
{
    // A change of this number also moves the index of each strategy registered after the steps,
    // such as the source's 13.
    EXPECT_EQ(makeStepArchiving()->typeCount(), 11u);
}

TEST(StepArchivingTest, WritesEachClassUnderItsIndexWithItsPinnedPayload)
{
    for (const PinnedCase& c : pinnedCases()) {
        const Bytes bytes = written(c.step);
        // Compares flag, index and payload at once. The case's text names the class, since a
        // difference in long byte lists says little by itself.
        EXPECT_EQ(bytes, stepBytes(c.position, c.payload)) << c.why;

        // Every member travels, so writing what was read gives the same bytes.
        const StepPointer read = readBack(bytes);
        ASSERT_NE(read, nullptr) << c.why;
        // typeid of the dereferenced pointer gives the dynamic type, so a step that came back as
        // one of its base classes would fail here.
        EXPECT_EQ(typeid(*read), typeid(*c.step)) << c.why;
        // Comparing bytes covers all archived fields and needs no equality operator on the step
        // classes. The index is compared along with them.
        EXPECT_EQ(written(read), bytes) << c.why;
    }
}

TEST(StepArchivingTest, AStepListComesBackInOrderEachAsItsOwnClass)
{
    // The elements are not_null pointers, the form whose reading refuses an empty entry.
    std::vector<vk::not_null<StepPointer>> steps;
    for (const PinnedCase& c : pinnedCases())
        steps.emplace_back(c.step);
    const Bytes bytes = archive_test::archived(steps, strategies(true));

    const auto read = readBack<std::vector<vk::not_null<StepPointer>>>(bytes);
    // ASSERT, because the loop and the fixed positions below index into the list.
    ASSERT_EQ(read.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(typeid(*read[i]), typeid(*steps[i])) << i;

    // A cast to a reference throws if the class is wrong, so the field checks below cannot look at
    // some other step.
    const auto& copy = dynamic_cast<const CopyYmfSimulationDataStep&>(*read[3]);
    EXPECT_EQ(copy.sourcePath, "/data/p.ymf");
    EXPECT_EQ(copy.materialName, L"Blue");
    const auto& carPaint = dynamic_cast<const MultiAngleDizaravmeterCPAPostProcessingStep&>(*read[10]);
    EXPECT_EQ(carPaint.flakeTextureSize, 64);
    EXPECT_EQ(carPaint.flakeTextureAL, 2.5f);
    const auto& metadata = dynamic_cast<const SetMetadataInYmfFileProcessingStep&>(*read[2]);
    // The document that was rebuilt is turned back into a tree, which can be compared as a whole.
    EXPECT_EQ(MetaDataPropertyTree(metadata.metaData->getRoot()), sampleTree());
    ASSERT_EQ(metadata.metaDataDefinitions.size(), 1u);
    EXPECT_EQ(metadata.metaDataDefinitions[0]->id, L"Set");
    // The definitions keep the text they were read from, so the step can be written again with the
    // same bytes.
    EXPECT_EQ(metadata.metaDataDefinitions[0]->xmlText, definitionSet()->xmlText);
    const auto& import = dynamic_cast<const AppearanceImportFromMaterialSourceStep&>(*read[9]);
    EXPECT_EQ(dynamic_cast<const TestSource&>(*import.source).label, L"from master");
}

TEST(StepArchivingTest, ADerivedStepIsWrittenAsItsOwnClassOnlyWhenRegistered)
{
    // A copy-simulation step is a CopyFileStep, but travels as itself.
    const Bytes simulation = written(std::make_shared<CopyYmfSimulationDataStep>());
    // Byte 0 is the null flag and bytes 1 to 8 hold the type index, here 2 + 3 = 5 and not the 2
    // of CopyFileStep.
    EXPECT_EQ(Bytes(simulation.begin() + 1, simulation.begin() + 9), u64(firstStepIndex + 3));

    // A class nobody registered cannot be written through the step base...
    const StepPointer local = std::make_shared<LocalCopyStep>();
    // Only the end of the class name is compared: the test class lives in an unnamed namespace,
    // which compilers print in different ways.
    EXPECT_THAT(thrownText([&] { written(local); }), HasSubstr("LocalCopyStep' cannot be serialized."));
    EXPECT_THROW(written(local), vk::serialization::unknown_type);

    // ...while a pointer of a registered class's own type writes that class.
    const std::shared_ptr<CopyFileStep> asCopy = std::make_shared<LocalCopyStep>();
    // The pointer's declared type decides here, so the object travels as a plain CopyFileStep and
    // is read back as one; that it was a LocalCopyStep is lost.
    const Bytes bytes = archive_test::archived(asCopy, strategies(true));
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 9), u64(firstStepIndex));
    EXPECT_EQ(typeid(*readBack(bytes)), typeid(CopyFileStep));
}

TEST(StepArchivingTest, ReadsTheRequestedClassOrRefusesAnother)
{
    const Bytes simulation = written(std::make_shared<CopyYmfSimulationDataStep>());
    // The exact class and the common base can both be requested, the base here through a unique
    // pointer.
    EXPECT_NE(readBack<std::shared_ptr<CopyYmfSimulationDataStep>>(simulation), nullptr);
    EXPECT_NE(readBack<std::unique_ptr<Step>>(simulation), nullptr);

    // The match is exact: CopyYmfSimulationDataStep derives from CopyFileStep, but a request for
    // the base class does not accept it.
    EXPECT_EQ(thrownText([&] { readBack<std::shared_ptr<CopyFileStep>>(simulation); }),
              "Type mismatch: expected 'Libraries::Devices::Postprocessing::CopyFileStep', got "
              "'Libraries::Devices::Postprocessing::CopyYmfSimulationDataStep'.");
    // A request for another base whose index falls into the steps' range.
    EXPECT_EQ(thrownText([&] { readBack<std::shared_ptr<MaterialSource>>(simulation); }),
              "Type mismatch: expected 'KELMIRO::import::MaterialSource', got "
              "'Libraries::Devices::Postprocessing::CopyYmfSimulationDataStep'.");
    // Unique pointers go through the same check; here the exception's type is tested instead of
    // its text.
    EXPECT_THROW(readBack<std::unique_ptr<MaterialSource>>(simulation), vk::serialization::wrong_type);
}

TEST(StepArchivingTest, ReadsOlderVersionsWithTheFieldsTheyHad)
{
    // The older step versions below still contain the file-system access in version 1, so one
    // block serves them all.
    const Bytes fsa = filesystemAccess();
    const Bytes tree = archive_test::archived(MetaDataPropertyTree{});
    struct Case
    {
        const char* why;
        std::uint64_t position;
        Bytes payload;
        // Receives the step through the common base and casts it to the class it expects; a wrong
        // class makes the cast throw.
        std::function<void(const Step&)> check;
    };
    // Several version 1 payloads hold a name between the access maps and the other fields. The
    // reader has to consume it and drop it: were it left in place, the next path would be read
    // from the name's bytes.
    const Case cases[] = {
        {"copy file 1 drops the name", 0,
         object(1, concat({fsa, wstr(L"old name"), path(L"/a"), path(L"/b")})),
         [](const Step& s) {
             const auto& copy = dynamic_cast<const CopyFileStep&>(s);
             EXPECT_EQ(copy.sourcePath, "/a");
             EXPECT_EQ(copy.targetPath, "/b");
         }},
        {"copy file 0 has no name", 0, object(0, concat({fsa, path(L"/a"), path(L"/b")})),
         [](const Step& s) { EXPECT_EQ(dynamic_cast<const CopyFileStep&>(s).targetPath, "/b"); }},
        {"expert 1 has no display name, its base 1 drops the name", 1,
         object(1, concat({object(1, concat({fsa, wstr(L"old"), u64(3), u64(1), wstr(L"-x")})), wstr(L"tool")})),
         [](const Step& s) {
             const auto& expert = dynamic_cast<const ExpertExternalProgramProcessingStep&>(s);
             // The old name of the base must not turn up as the display name, which version 1 of
             // the step did not have.
             EXPECT_EQ(expert.name().untranslated(), L"");
             // In version 1 the program is the only field after the base object, so it shows that
             // the missing display name was not looked for.
             EXPECT_EQ(expert.programFile, L"tool");
             EXPECT_EQ(expert.progressWeight(), 3u);
             EXPECT_THAT(expert.arguments(), ElementsAre(L"-x"));
         }},
        {"metadata 1 drops the name", 2,
         object(1, concat({fsa, wstr(L"old"), path(L"/m.ymf"), wstr(L"Red"), wstr(L""), tree, u64(0)})),
         [](const Step& s) {
             const auto& metadata = dynamic_cast<const SetMetadataInYmfFileProcessingStep&>(s);
             EXPECT_EQ(metadata.ymfFilePath, "/m.ymf");
             EXPECT_EQ(metadata.materialName, L"Red");
         }},
        {"copy simulation 1 has no display name", 3,
         object(1, concat({object(1, concat({fsa, wstr(L"old"), path(L"/a"), path(L"/b")})), wstr(L"Blue")})),
         [](const Step& s) {
             // Step and base have separate versions. Both are 1 here, so the base drops its name
             // while the step itself just lacks the display name.
             const auto& copy = dynamic_cast<const CopyYmfSimulationDataStep&>(s);
             EXPECT_EQ(copy.displayName, L"");
             EXPECT_EQ(copy.materialName, L"Blue");
             EXPECT_EQ(copy.sourcePath, "/a");
         }},
        {"CxF 1 drops the name", 7,
         object(1, concat({fsa, wstr(L"old"), wstr(L"Batch"), path(L"/m.cxf"), u64(0), u64(0)})),
         [](const Step& s) {
             EXPECT_EQ(dynamic_cast<const WriteMeasurementsToCxFFileStep&>(s).description, L"Batch");
         }},
        {"measurements into Ymf 1 drops the name", 8,
         object(1, concat({fsa, wstr(L"old"), wstr(L"M"), path(L"/m.ymf"), u64(0)})),
         [](const Step& s) { EXPECT_EQ(dynamic_cast<const AddMeasurementsToYmfFileStep&>(s).materialName, L"M"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // readBack also checks that all bytes were used, which catches an old field that was
        // neither read nor skipped.
        const StepPointer step = readBack(stepBytes(c.position, c.payload));
        ASSERT_NE(step, nullptr);
        c.check(*step);
    }
}

TEST(StepArchivingTest, RefusesVersionsAboveTheHighestItKnows)
{
    const Bytes fsa = filesystemAccess();
    struct Case
    {
        const char* why;
        std::uint64_t position;
        Bytes payload;
    };
    // The version is checked before any field is read, so an empty payload is enough for most of
    // these. The nested cases need valid bytes up to the inner object, whose version must be the
    // first thing that fails.
    const Case cases[] = {
        {"copy file 3", 0, object(3, concat({fsa, path(L"/a"), path(L"/b")}))},
        {"expert 3", 1, object(3, {})},
        {"metadata 3", 2, object(3, {})},
        {"copy simulation 3", 3, object(3, {})},
        {"simulated 2", 4, object(2, concat({processingStep(), wstr(L"W"), f64(1)}))},
        {"failing 2", 5, object(2, {})},
        {"unmet 2", 6, object(2, {})},
        {"CxF 3", 7, object(3, {})},
        {"measurements into Ymf 3", 8, object(3, {})},
        {"appearance import 2", 9, object(2, {})},
        {"car paint 2", 10, object(2, {})},
        {"nested file-system access 2", 0,
         object(2, concat({object(2, concat({processingStep(), u64(0), u64(0), u64(0)})), path(L"/a"), path(L"/b")}))},
        {"nested processing step 2", 4, object(1, concat({object(2, {}), wstr(L"W"), f64(1)}))},
        {"nested external program 3", 1,
         object(2, concat({object(3, concat({fsa, u64(1), u64(0)})), wstr(L"n"), wstr(L"p")}))},
    };
    for (const Case& c : cases) {
        // The text does not say which class refused, so the message is the same for outer and
        // nested versions.
        EXPECT_EQ(thrownText([&] { readBack(stepBytes(c.position, c.payload)); }), "Unknown version.") << c.why;
        // Reads a second time because thrownText gives back only the message, while this checks
        // the type of the exception.
        EXPECT_THROW(readBack(stepBytes(c.position, c.payload)), vk::serialization::wrong_version) << c.why;
    }
}

TEST(StepArchivingTest, RefusesAPayloadWhoseSizeDoesNotMatch)
{
    // The step base must be empty; a trailer claiming 4 bytes does not fit.
    const Bytes payload = object(1, concat({i32(1), i32(4), wstr(L"W"), f64(1)}));
    // A wrong size is reported with the same exception type as an unknown version. Position 4 is
    // SimulatedProcessingStep, whose base object should have the size 0.
    EXPECT_THROW(readBack(stepBytes(4, payload)), vk::serialization::wrong_version);
}

TEST(StepArchivingTest, KeepsTheFirstOfTwoEntriesForOnePath)
{
    const Bytes payload =
        object(2, concat({filesystemAccess({{L"/a", 5}, {L"/a", 7}, {L"/b", 0}}), path(L"/a"), path(L"/b")}));
    const auto step = readBack<std::shared_ptr<CopyFileStep>>(stepBytes(0, payload));
    // The second entry for /a is ignored: the counter stays 5 and becomes neither 7 nor the sum
    // 12.
    EXPECT_EQ(step->readableFiles, (FilesystemAccessStep::PathMap{{"/a", 5}, {"/b", 0}}));
}

TEST(StepArchivingTest, RebuildsTheMetadataDefinitionSetsOrRefusesTheStep)
{
    // The version 2 payload up to the definition list, which is the last part; the cases below
    // differ only in that list.
    const Bytes head = concat({filesystemAccess(), path(L"/m.ymf"), wstr(L"Red"), wstr(L""),
                               archive_test::archived(sampleTree())});
    const std::string text = definitionSet()->xmlText;

    // Empty entries are dropped.
    const Bytes withEmpty = concat({head, u64(3), u8(1), u8(0), object(0, str(text)), u8(1)});
    // The three entries are a null flag alone, one set with its text, and a null flag alone, so a
    // single set is left.
    const auto step = readBack<std::shared_ptr<SetMetadataInYmfFileProcessingStep>>(stepBytes(2, object(2, withEmpty)));
    ASSERT_EQ(step->metaDataDefinitions.size(), 1u);
    EXPECT_EQ(step->metaDataDefinitions[0]->id, L"Set");
    // A root group exists only if the text was parsed again and not merely stored.
    EXPECT_NE(step->metaDataDefinitions[0]->rootGroup, nullptr);

    // A text the validating reader refuses fails the whole read.
    for (const std::string refused : {"<Broken", "<Other/>"}) {
        // The valid text comes first, so one good set does not save the step. The first refused
        // text is not well-formed XML; the second is, but has another root element.
        const Bytes bytes = stepBytes(2, object(2, concat({head, definitionTexts({text, refused})})));
        EXPECT_THROW(readBack(bytes), Basics::Exceptions::FileFormatException) << refused;
    }
}

TEST(StepArchivingTest, MeasurementsAndSourcesOnlyReadWhereTheNodeCanCreateThem)
{
    // An empty entry is written unchecked and refused when read.
    auto withNull = std::make_shared<WriteMeasurementsToCxFFileStep>();
    // The list accepts a null entry, and writing it succeeds as well; the message expected below
    // comes from the reader.
    withNull->measurements.push_back(nullptr);
    EXPECT_EQ(thrownText([&] { readBack(written(withNull)); }), "Stream contained nullptr for not_null pointer type");

    // No instrument can be created on this system.
    auto carPaint = std::make_shared<MultiAngleDizaravmeterCPAPostProcessingStep>();
    // Writing a measurement with its device works. The read fails at the device description, as
    // the message shows, and not at the measurement itself.
    carPaint->measurements.push_back(std::make_shared<vk::measurement::Measurement>(
        std::make_shared<const vk::measurement::DeviceDescription>(L"DV"), L"m1"));
    EXPECT_EQ(thrownText([&] { readBack(written(carPaint)); }),
              "'vk::measurement::DeviceDescription' cannot be deserialized.");

    // The node registers no material source class.
    auto import = std::make_shared<AppearanceImportFromMaterialSourceStep>();
    import->source = std::shared_ptr<MaterialSource>(std::make_shared<TestSource>());
    // The bytes are written with the source strategy and read without it, as on a node. The
    // message names the requested base class, for which that reader has no registered class.
    EXPECT_EQ(thrownText([&] { readBack(written(import), false); }),
              "'KELMIRO::import::MaterialSource' cannot be deserialized.");
    // The 1 is the null flag of the source; neither an index nor an object follows it.
    const Bytes nullSource = object(1, concat({filesystemAccess(), path(L"/i.ymf"), u8(1)}));
    // Position 9 is the appearance import step, whose source may not be null, so the flag alone
    // ends the read.
    EXPECT_EQ(thrownText([&] { readBack(stepBytes(9, nullSource)); }),
              "Stream contained nullptr for not_null pointer type");

    // The placeholder source of a step that was never read is no source to send.
    EXPECT_THAT(thrownText([] { written(std::make_shared<AppearanceImportFromMaterialSourceStep>()); }),
                HasSubstr("EmptyMaterialSourceForUnarchiving' cannot be serialized."));
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
