// Writes the generated seeds of the fuzz corpora: archives and RPC blocks as
// the node's own writers produce them. Built only on request; run by hand
// after a wire format changes (the saved state holds a clock reading, so that
// seed differs on every run):
//   cmake --build build --target fuzz_seed_generator && build/fuzz/fuzz_seed_generator fuzz/corpus

#include "mview/TriangleMeshObject.h"
#include "mview/CompressedBlock.h"
#include "NodeArchiving.h"

#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolFunctions.h"
#include "distribution/SlaveJobRecord.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfMetaDataDefinitions.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "postprocessing/AddMeasurementsToYmfFileStep.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/CopyYmfSimulationDataStep.h"
#include "postprocessing/ExpertExternalProgramProcessingStep.h"
#include "postprocessing/FailingSimulatedProcessingStep.h"
#include "postprocessing/MultiAngleDizaravmeterCPAPostProcessingStep.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "postprocessing/UnmetPreconditionSimulatedProcessingStep.h"
#include "postprocessing/WriteMeasurementsToCxFFileStep.h"
#include "postprocessing/scanner/ClearIntermediateDataStep.h"
#include "postprocessing/scanner/ScannerToolSteps.h"
#include "postprocessing/scanner/WriteTargetXmlFilesStep.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/serialization/Archiver.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/Unarchiver.h"
#include "vk/serialization/Values.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/string_generator.hpp>
#include <bzlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

namespace Protocol = Distribution::Protocol;
using Bytes = std::string;
using Step = KELMIRO::measurement::postprocessing::ProcessingStep;

// Stands for the RPC layer's own packets and errors, which take the type
// indexes before the node's strategies on a connection.
class RpcLayerIndexes final : public vk::serialization::ArchivingStrategy
{
public:
    // Declining every object leaves the work to the strategies that follow in the chain; this
    // class only has to occupy its range of indexes.
    bool write(vk::serialization::Archiver&, const WriteRequest&, std::uint64_t) const override { return false; }
    bool read(vk::serialization::Unarchiver&, ReadRequest&, std::uint64_t) const override { return false; }
    // On a connection the node's types therefore start nine indexes later than in a stored
    // archive. The number has to match the types of the real RPC layer, or the arguments in the
    // RpcBlock seeds would be read as the wrong types.
    std::uint64_t typeCount() const override { return 9; }
};

// Collects in one string whatever the archiver passes to its callback while write() runs. The
// callback holds a reference to bytes, so bytes is declared before the archiver.
template <class Write>
Bytes archive(std::shared_ptr<vk::serialization::ArchivingStrategy> strategy, Write&& write)
{
    Bytes bytes;
    vk::serialization::Archiver archiver(std::move(strategy), [&](const void* data, std::uint64_t size) {
        bytes.append(static_cast<const char*>(data), size);
    });
    write(archiver);
    return bytes;
}

// For archives that stand alone, such as the ArchiveReader seeds: the node's type indexes begin at
// the start of the range.
Bytes nodeArchive(auto&& write)
{
    return archive(Fuzzing::makeNodeArchiving(), write);
}

// For arguments inside RPC blocks. The placeholder has to be added first, since its place in the
// chain is what shifts the node's indexes.
Bytes connectionArchive(auto&& write)
{
    auto chain = std::make_shared<vk::serialization::CombinedArchiving>();
    chain->add(std::make_shared<RpcLayerIndexes>());
    chain->add(Fuzzing::makeNodeArchiving());
    return archive(chain, write);
}

// The pack expands to one make_shared per type, in the order the types are given, so each step
// class named here needs a default constructor.
template <class... Steps>
std::vector<std::shared_ptr<Step>> defaultSteps()
{
    return {std::make_shared<Steps>()...};
}

// A default object of every step class the node knows, in registration order;
// the material import step only travels with a material source, which has no
// default to write.
std::vector<std::shared_ptr<Step>> everyStep()
{
    using namespace Libraries::Devices::Postprocessing;
    using namespace Fenwold::Devices::ZYP4::Postprocessing;
    // This list of 24 classes is kept by hand: a new step class gets into the seeds only once it
    // is named here, at the place where it is registered.
    return defaultSteps<CopyFileStep, ExpertExternalProgramProcessingStep, SetMetadataInYmfFileProcessingStep,
                        CopyYmfSimulationDataStep, SimulatedProcessingStep, FailingSimulatedProcessingStep,
                        UnmetPreconditionSimulatedProcessingStep, WriteMeasurementsToCxFFileStep,
                        AddMeasurementsToYmfFileStep, MultiAngleDizaravmeterCPAPostProcessingStep, BRDFFromLLSEncoderStep, CarpaintEncoderStep,
                        ClearIntermediateDataStep, CoatingEncoderStep, ComputeAlphamapStep, ComputeHeightmapStep,
                        GeometricRegistrationStep, ProcessImagesStep, ProcessPrescanStep, StructuredLightDecoderStep,
                        SurfaceTriangulationStep, SvbrdfEncoderStep, TranslucencyEncoderStep,
                        WriteTargetXmlFilesStep>();
}

// The steps are taken by value and moved into the wrapper, so a caller that still needs its vector
// passes a copy. The accented letter in the job name puts a non-ASCII character into the archive.
Protocol::JobParameters jobWith(std::vector<std::shared_ptr<Step>> steps)
{
    auto wrapper = std::make_shared<Libraries::Devices::Postprocessing::Distributed::ProcessingParametersWrapper>();
    wrapper->jobName = L"Scan 12 \u00e9";
    wrapper->outputDirectory = "/data/output/scan-12";
    wrapper->steps = std::move(steps);
    return Protocol::JobParameters{wrapper};
}

std::vector<std::shared_ptr<Step>> genericSteps()
{
    using namespace Libraries::Devices::Postprocessing;
    auto copy = std::make_shared<CopyFileStep>();
    copy->sourcePath = "/data/scan/header.xml";
    copy->targetPath = "/data/output/header.xml";
    // The two maps are keyed differently: the readable entry is the source file itself, while the
    // writable entry is the folder that holds the target, not the target file.
    copy->readableFiles[copy->sourcePath] = 1;
    copy->writableDirectories["/data/output"] = 1;
    auto tool = std::make_shared<ExpertExternalProgramProcessingStep>();
    tool->displayName = L"Decode patterns";
    tool->programFile = L"decode_patterns.exe";
    tool->weight = 10;
    // The arguments stay separate list entries rather than one command line, so the archive holds
    // a list of three strings.
    tool->argumentList = {L"--in", L"/data/scan", L"-v"};
    return {copy, tool};
}

// Measurements travel inside the measurement steps: one device, samples of
// each colour specification kind.
std::vector<std::shared_ptr<Step>> measurementSteps()
{
    using namespace vk::measurement;
    // The device is filled in through a non-const pointer first, because the measurement below
    // receives it as a pointer to const.
    auto device = std::make_shared<DeviceDescription>(L"MA-T12");
    device->setManufacturer(L"maker");
    device->setSerialNumber(L"4711");
    auto measurement = std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::shared_ptr<const DeviceDescription>(device)), L"Panel 3");
    // The three wavelengths belong to the 3 in the last argument of the spectral image, so the two
    // change together. Eigen's comma initializer also expects exactly as many values as the vector
    // was sized for.
    Eigen::VectorXf wavelengths(3);
    wavelengths << 450.0f, 550.0f, 650.0f;
    vk::Image<float> spectral(1, 1, 1, 3);
    vk::Image<float> texture(2, 1, 1, 3);
    measurement->addSample(
        std::make_shared<const Sample>(std::make_shared<const Geometry>(L"45as45"), spectral, wavelengths));
    // This sample takes the other constructor, with a Spectrum and a name instead of a wavelength
    // vector. The two lists of the Spectrum have equal length, pairing 400 with 1.0 and 700 with
    // 0.5.
    measurement->addSample(std::make_shared<const Sample>(std::make_shared<const Geometry>(L"15as45"), texture,
                                                          Spectrum(std::vector<float>{400.0f, 700.0f}, std::vector<float>{1.0f, 0.5f}), L"named"));
    auto cxf = std::make_shared<Libraries::Devices::Postprocessing::WriteMeasurementsToCxFFileStep>();
    cxf->cxfFilePath = "/data/output/panel.cxf";
    cxf->measurements = {measurement};
    auto ymf = std::make_shared<Libraries::Devices::Postprocessing::AddMeasurementsToYmfFileStep>();
    // Both steps point to the same measurement object rather than to copies, so a job with these
    // steps refers to it twice.
    ymf->measurements = {measurement};
    return {cxf, ymf};
}

// A metadata document with values of every kind that travels, nested
// entries, flags and a definition set.
std::vector<std::shared_ptr<Step>> metadataSteps()
{
    using namespace Libraries::Devices::Postprocessing;
    auto step = std::make_shared<SetMetadataInYmfFileProcessingStep>();
    step->ymfFilePath = "/data/output/panel.ymf";
    step->materialName = L"Panel 3";
    step->encoderProgram = L"carpaint_encoder.exe";
    // The entry pointers are used to fill the document in place and are not deleted here; the step
    // keeps the document they lead into.
    ymf::YmfDocEntry* root = step->metaData->getRoot();
    ymf::YmfDocEntry* scanner = root->addEntry("Scanner", "com.vemko.MetaData", true, nullptr);
    // The C++ type of the argument decides which kind of value is stored, hence int32_t{12}, 0.25f
    // and true below. The wstring is spelled out because a bare wide literal is a pointer, which
    // could convert to bool.
    scanner->setValue(L"serial", ymf::YmfDocValue(std::wstring(L"ZY-4711")), 0, false);
    scanner->setValue(L"exposures", ymf::YmfDocValue(std::int32_t{12}), 1, false);
    scanner->setValue(L"gain", ymf::YmfDocValue(0.25f), 0, false);
    scanner->setValue(L"calibrated", ymf::YmfDocValue(true), 2, false);
    scanner->addEntry("optics", "com.vemko.MetaData", true, nullptr)
        ->setValue(L"lens", ymf::YmfDocValue(std::wstring(L"50 mm")), 0, false);
    root->setValue(L"name", ymf::YmfDocValue(std::wstring(L"Blau \u00e9")), 0, false);
    // The definition set is built by the reader from text, so this text must stay valid for it or
    // the generator stops with an exception. DeviceSerialNumber refers to the property by its ID,
    // Serial, so a rename has to change both.
    step->metaDataDefinitions = {Libraries::Materials::MetaData::readDefinitionsFromText(
        R"(<YmfMetaDataDefinitions ID="Scanner" DisplayName="Scanner" YmfNode="com.scanner"><Properties>)"
        R"(<Property ID="Serial" YmfNode="com.scanner/Device" YmfProperty="Serial" DataType="String"/>)"
        R"(</Properties><DedicatedProperties><DeviceSerialNumber ID="Serial"/></DedicatedProperties>)"
        R"(</YmfMetaDataDefinitions>)")};
    return {step};
}

// The time is a constant, 3600 seconds after midnight on a fixed day, so a log line adds the same
// bytes on every run.
Protocol::LogMessage logLine(const wchar_t* text)
{
    return Protocol::LogMessage{boost::posix_time::ptime(boost::gregorian::date(2023, 5, 17),
                                                         boost::posix_time::seconds(3600)),
                                0, text};
}

// Fixed identifiers keep the seeds repeatable. They are parsed before main() starts, and
// string_generator throws on malformed text, so a typing error here ends the program before it
// writes anything.
const boost::uuids::uuid jobIdentifier = boost::uuids::string_generator()("0b9f6a52-8c1e-4d7a-9f3e-2a6c5d4b3e21");
const boost::uuids::uuid masterIdentifier = boost::uuids::string_generator()("5e2d1c0b-7a69-4857-b3c2-d1e0f9a8b7c6");

void put(Bytes& bytes, const void* data, std::size_t size)
{
    bytes.append(static_cast<const char*>(data), size);
}

// Copies the value's memory as it is, in the byte order of the machine that runs the generator.
// Callers name T explicitly because it sets the width on the wire: put<std::uint8_t>(body, 0) adds
// one byte, whereas a plain 0 would be an int and add four.
template <class T>
void put(Bytes& bytes, T value)
{
    put(bytes, &value, sizeof value);
}

// uint64 length twice, then an Invocation packet and the arguments.
Bytes invocationBlock(std::uint64_t transaction, const std::string& name, const Bytes& arguments)
{
    // The body is built first because the block's length fields, which come before it, depend on
    // its size. With a four-letter name the fields up to the arguments take 45 bytes.
    Bytes body;
    put<std::uint8_t>(body, 0);      // present
    put<std::uint64_t>(body, 1);     // Invocation
    put<std::int32_t>(body, 1);      // Invocation version
    put<std::int32_t>(body, 1);      // Packet version
    put<std::uint64_t>(body, transaction);
    // Payload sizes follow the fields they measure. This one covers the eight bytes of the
    // transaction number just written.
    put<std::int32_t>(body, 8);      // Packet payload
    put<std::uint64_t>(body, name.size());
    body += name;
    // Counts everything since the Invocation version: 16 bytes for the Packet version, transaction
    // and Packet payload, 8 for the name's length, then the name. A four-letter name gives 28. The
    // arguments are not included.
    put<std::int32_t>(body, static_cast<std::int32_t>(16 + 8 + name.size()));
    body += arguments;
    Bytes block;
    // The length includes the two length fields themselves, hence the 16. A body of 45 bytes
    // without arguments is announced as 61.
    put<std::uint64_t>(block, body.size() + 16);
    put<std::uint64_t>(block, body.size() + 16);
    return block + body;
}

// Builds one complete block for function type F, whose name comes from a default-constructed F.
// The fold over the comma operator writes the arguments from left to right and does nothing when
// there are none. Their C++ types decide the encoding, so callers spell out std::int32_t or
// std::string instead of passing bare literals.
template <class F, class... Args>
Bytes call(std::uint64_t transaction, Args&&... args)
{
    const auto arguments = connectionArchive([&](vk::serialization::Archiver& archiver) {
        (vk::serialization::write(archiver, args), ...);
    });
    return invocationBlock(transaction, F{}.name(), arguments);
}

// A strip of `count` vertices in the plane z = 0, with derived normals and
// tangents, as the scene layer would hold a scanned surface; an untextured one
// has no texture coordinates and no texture triangles.
void fillStrip(KELMIRO::mview::TriangleMeshObject& object, std::uint32_t count, bool textured = true)
{
    using KELMIRO::mview::Tri;
    std::vector<KELMIRO::mview::Vec3> vertices;
    std::vector<KELMIRO::mview::Vec2> texCoords;
    std::vector<Tri> triangles;
    // The points zigzag: (0,0), (0,1), (1,0), (1,1) and so on. Each vertex with two successors
    // starts a triangle, count - 2 in all. Odd ones swap their first two corners, so 0,1,2 is
    // followed by 2,1,3 and both turn the same way. Testing i + 2 < count avoids the unsigned
    // wraparound that count - 2 would have for fewer than two vertices.
    for (std::uint32_t i = 0; i < count; ++i) {
        vertices.push_back({static_cast<float>(i / 2), static_cast<float>(i % 2), 0.0f});
        texCoords.push_back({static_cast<float>(i / 2) / static_cast<float>(count), static_cast<float>(i % 2)});
        if (i + 2 < count)
            triangles.push_back(i % 2 == 0 ? Tri{i, i + 1, i + 2} : Tri{i + 1, i, i + 2});
    }
    // There is one texture coordinate per vertex, in the same order, so the vertex triangles serve
    // as texture triangles too.
    if (textured)
        object.mesh().setGeometry(vertices, triangles, texCoords, triangles);
    else
        object.mesh().setGeometry(vertices, triangles, {}, {});
    // Has to follow setGeometry(), since normals and tangents are derived from the positions and
    // triangles it stores.
    object.mesh().computeNormalsAndTangents();
}

// Raw up to 1 KiB, a zlib block above, as the mesh writer does.
template <class T>
void putArrayRecord(Bytes& bytes, const std::vector<T>& values)
{
    // The count is in elements and comes before both forms, while the limit below is in bytes. An
    // empty array is just a count of zero with no data after it. A block is used from 1025 bytes
    // on, for instance for 88 triangles of 12 bytes, which make 1056.
    put<std::uint64_t>(bytes, values.size());
    const std::size_t size = values.size() * sizeof(T);
    if (size <= 1024) {
        put(bytes, values.data(), size);
        return;
    }
    std::ostringstream block;
    KELMIRO::mview::writeCompressedBlock(block, values.data(), static_cast<std::int32_t>(size));
    bytes += block.str();
}

// Creates the folder if needed, replaces an existing seed of that name and prints the path and
// size, so a run shows what it wrote.
void save(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
    std::cout << (folder / name).string() << " (" << bytes.size() << " bytes)\n";
}

} // namespace

// Each of the three blocks below fills one corpus subfolder. The argument count is checked before
// anything is written, and a wrong one returns 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_seed_generator <corpus folder>\n";
        return 2;
    }
    const std::filesystem::path corpus(argv[1]);
    namespace Slave = Protocol::Slave;

    // Archive reader: the first byte chooses the value.
    {
        const auto folder = corpus / "ArchiveReader";
        auto record = std::make_shared<Distribution::SlaveJobRecord>(jobIdentifier, jobWith(genericSteps()));
        record->progress = 0.25;
        record->logMessages = {logLine(L"Decode patterns"), logLine(L"")};
        // The s suffix matters: it makes a string of length one that holds the zero byte. As a
        // plain C string "\x00" would count as empty, and the selector would be missing from the
        // seed.
        save(folder, "saved-state-with-job", "\x00"s + nodeArchive([&](auto& a) { vk::serialization::write(a, record); }));
        save(folder, "job-parameters", "\x01"s + nodeArchive([&](auto& a) {
                 vk::serialization::write(a, jobWith(genericSteps()));
             }));
        // The same selector as the seed before it, since the value is again job parameters; only
        // the steps differ.
        save(folder, "job-parameters-every-step", "\x01"s + nodeArchive([&](auto& a) {
                 vk::serialization::write(a, jobWith(everyStep()));
             }));
        save(folder, "job-parameters-measurements", "\x01"s + nodeArchive([&](auto& a) {
                 vk::serialization::write(a, jobWith(measurementSteps()));
             }));
        save(folder, "job-parameters-metadata", "\x01"s + nodeArchive([&](auto& a) {
                 vk::serialization::write(a, jobWith(metadataSteps()));
             }));
        // The error is archived as an exception pointer, which brings the protocol's exception
        // strategy, first in the node's chain, into the corpus.
        save(folder, "error-already-processing", "\x02"s + nodeArchive([&](auto& a) {
                 vk::serialization::write(a, std::make_exception_ptr(Protocol::ErrorAlreadyProcessing()));
             }));
        const auto details = std::make_shared<Protocol::JobDetails::element_type>(
            jobIdentifier, jobWith(genericSteps()), Protocol::JobProgress{Protocol::JobState::started, 0.5},
            std::vector<Protocol::LogMessage>{logLine(L"started")});
        // Four answer values share one archive as a tuple, so whatever reads it has to expect the
        // same types in the same order.
        save(folder, "answer-records", "\x03"s + nodeArchive([&](auto& a) {
                 vk::serialization::write(
                     a, std::make_tuple(Protocol::HandshakeInfo(masterIdentifier, 7, jobIdentifier,
                                                                Protocol::JobProgress{Protocol::JobState::started, 0.5}),
                                        Protocol::JobDetails(details), std::vector<Protocol::LogMessage>{logLine(L"x")},
                                        Protocol::NodeInformation("node-1", 7, {"Ping", "SlaveStopJob"})));
             }));
    }

    // RPC blocks: what a master sends on a connection.
    {
        const auto folder = corpus / "RpcBlock";
        save(folder, "ping", call<Protocol::Ping>(1, std::int32_t{-5}));
        // Blocks are simply joined, as they would follow each other on one connection, and each
        // call has its own transaction number.
        save(folder, "handshake-and-node-information",
             call<Slave::GetHandshakeInfo>(1, std::string("master-1"), masterIdentifier)
                 + call<Protocol::GetNodeInformation>(2) + call<Slave::GetIdentifier>(3));
        // The order tells a story. Progress, log and details are asked for while the job runs,
        // because details are null otherwise. The second start arrives before the stop, so
        // RpcBlock_fuzz answers it with ErrorAlreadyProcessing.
        save(folder, "job-start-query-stop",
             call<Slave::StartProcessingJob>(1, jobIdentifier, jobWith(genericSteps()))
                 + call<Slave::GetCurrentProgress>(2) + call<Slave::GetCurrentLogMessages>(3)
                 + call<Slave::GetCurrentJobDetails>(4) + call<Slave::StartProcessingJob>(5, jobIdentifier,
                                                                                         Protocol::JobParameters{})
                 + call<Slave::StopJob>(6));
        // The metadata step is added after the 24 default ones, so
        // SetMetadataInYmfFileProcessingStep travels twice: once with its defaults and once
        // filled.
        auto steps = everyStep();
        const auto metadata = metadataSteps();
        steps.insert(steps.end(), metadata.begin(), metadata.end());
        save(folder, "job-start-every-step-then-details",
             call<Slave::StartProcessingJob>(1, jobIdentifier, jobWith(steps)) + call<Slave::GetCurrentJobDetails>(2));
        // Built by hand because call() needs a function type, and none is used for this name. The
        // ping after it checks that the stream can still be read past the unknown call.
        save(folder, "unknown-function-then-ping",
             invocationBlock(1, "SlaveRemoveJob", {}) + call<Protocol::Ping>(2, std::int32_t{7}));
    }

    // Scene-object streams of triangle meshes.
    {
        const auto folder = corpus / "SceneObjectStream";
        auto written = [](const KELMIRO::mview::TriangleMeshObject& object) {
            std::ostringstream out;
            object.write(out, nullptr);
            return out.str();
        };
        KELMIRO::mview::TriangleMeshObject triangle;
        triangle.setName(L"a:b");
        fillStrip(triangle, 3);
        save(folder, "one-triangle", written(triangle));

        // Vertices and tangents above 1 KiB go into zlib blocks; the display
        // level needs object version 3.
        KELMIRO::mview::TriangleMeshObject strip;
        strip.setName(L"Strip \u00e9.");
        strip.setScale(2.0f);
        strip.setDisplayLevel(0.5f);
        // 100 vertices of 12 bytes make 1200 bytes and 98 triangles make 1176, both above the
        // limit. The texture coordinates need only 800 and stay raw, so one seed holds both forms.
        fillStrip(strip, 100);
        save(folder, "strip-in-blocks", written(strip));

        KELMIRO::mview::TriangleMeshObject untextured;
        untextured.setName(L"untextured");
        fillStrip(untextured, 4, false);
        save(folder, "untextured", written(untextured));

        // Mesh version 1 (no normal triangles), its vertices in a bzip2 block.
        KELMIRO::mview::TriangleMeshObject old;
        fillStrip(old, 90);
        std::ostringstream objectRecord;
        // The qualified call bypasses the virtual write() and stores only the scene-object part.
        // The mesh part is then appended by hand, because the current writer produces a newer
        // layout.
        old.SceneObject::write(objectRecord, nullptr);
        Bytes bytes = objectRecord.str();
        const auto& mesh = old.mesh();
        put<std::uint32_t>(bytes, 1);
        // Twelve bytes are the three floats of one vertex, so 90 vertices give 1080 bytes, just
        // above the 1 KiB limit for raw arrays.
        std::string plain(reinterpret_cast<const char*>(mesh.vertices.data()), mesh.vertices.size() * 12);
        // bzip2 can enlarge its input by about one percent plus 600 bytes, and the 1024 spare
        // bytes cover that for an array of this size.
        std::string compressed(plain.size() + 1024, '\0');
        // Goes in as the buffer's capacity and comes back as the compressed size. Only that many
        // bytes are appended below, not the whole buffer.
        auto compressedLength = static_cast<unsigned>(compressed.size());
        BZ2_bzBuffToBuffCompress(compressed.data(), &compressedLength, plain.data(),
                                 static_cast<unsigned>(plain.size()), 9, 0, 0);
        // The element count comes first, as in putArrayRecord(), which cannot be used here because
        // it would write a zlib block.
        put<std::uint64_t>(bytes, mesh.vertices.size());
        put<std::uint16_t>(bytes, 1);
        put<std::uint64_t>(bytes, compressedLength);
        put(bytes, compressed.data(), compressedLength);
        // The records have no labels and are told apart by position, so the two empty ones must
        // still be written, each as an eight-byte zero count.
        putArrayRecord(bytes, std::vector<KELMIRO::mview::Vec3>{});
        putArrayRecord(bytes, std::vector<KELMIRO::mview::Vec3>{});
        putArrayRecord(bytes, mesh.texCoords);
        putArrayRecord(bytes, mesh.vertexTriangles);
        putArrayRecord(bytes, mesh.texCoordTriangles);
        save(folder, "version-1-bzip2-vertices", bytes);
    }
    return 0;
}
