/*
 * Checks the CxF importer against files that the project's own CxF writer produces in a temporary
 * folder. Two panels are written in a known order, the file is opened or imported, and the names,
 * counts and log lines are compared. Further tests cover content that is not CxF and file names
 * beyond ASCII, where a name that is not UTF-8 must be refused with a message although the file's
 * content is valid.
 */
#include "import/CxFImporter.h"

#include "cxf/testing/CxF3Schema.h"
#include "import/MaterialSource.h"
#include "import/testing/ImporterLogCapture.h"
#include "measurement/CxFAdaptors.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cxf_importer_test {

using KELMIRO::import::CxF_importer;
using vk::measurement::Measurement;

// Builds the smallest measurement the writer needs here: one spot geometry and a flat spectrum of
// three wavelengths, with value as a reflectance factor (0.25 is 25 percent).
Measurement panel(const std::wstring& name, float value)
{
    const auto instrument = std::make_shared<vk::measurement::MultiAngleDeviceDescription>(L"Maker", L"Model X", L"42");
    Measurement measurement(Measurement::InstrumentPointer(instrument), name);
    const auto geometry = vk::measurement::BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
        {45.0, 15.0, {}}, std::make_shared<const vk::measurement::geometry::DiscAperture>(2.0));
    // Wavelengths and values are paired by position, so both lists need the same length.
    const vk::Spectrum spectrum(std::vector<float>{400.0f, 410.0f, 420.0f}, std::vector<float>{value, value, value});
    measurement.addSample(
        Measurement::SamplePointer(vk::measurement::ReflectanceSample::fromReflectanceFactor(spectrum, geometry)));
    return measurement;
}

class CxFFiles : public ::testing::Test
{
protected:
    // Writes the same two panels in the chosen CxF version and returns the path. A folder within
    // name must exist already, and a file of the same name is replaced.
    boost::filesystem::path writeCxF(int version, const std::string& name)
    {
        const auto writer = KELMIRO::cxf::CxFWriteAdaptor::create(version);
        // Panel B goes in before Panel A, so a source that sorted by name would be told apart from
        // one that keeps the file's order.
        writer->addMeasurement(panel(L"Panel B", 0.25f));
        writer->addMeasurement(panel(L"Panel A", 0.5f));
        const auto path = folder.path() / name;
        writer->writeFile(vk::widePath(path));
        // Schema errors are collected for CxF 3 files alone; an empty list means the file
        // conforms, so later failures point at the reading side.
        if (version == KELMIRO::cxf::CxF3)
            EXPECT_EQ(cxfrt::testing::cxf3SchemaErrorsOfFile(path.string()), std::vector<std::string>{}) << path;
        return path;
    }

    vk::testing::TemporaryFolder folder;
    CxF_importer importer;
};

TEST_F(CxFFiles, BothVersionsYieldTheAdaptorsMeasurementsInItsOrder)
{
    EXPECT_EQ(importer.name(), L"CxF");
    EXPECT_EQ(importer.fileExtension(), L"cxf");
    EXPECT_FALSE(importer.takesDirectory());
    // The extension is not looked at.
    for (const auto& path : {writeCxF(0, "two.cxf"), writeCxF(1, "three.txt")}) {
        const auto source = importer.openMeasurementSource(path);
        ASSERT_NE(source, nullptr) << path;
        ASSERT_EQ(source->measurementCount(), 2u) << path;
        EXPECT_EQ(source->measurement(0)->getName(), L"Panel B") << path;
        EXPECT_EQ(source->measurement(1)->getName(), L"Panel A") << path;
        try {
            // Two panels were written, so index 2 is the first invalid one.
            source->measurement(2);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid measurement index");
        }
    }
}

// The first file has the right extension but CSV text inside, so it is the content that gets it
// refused. Both this and a missing file give a null source, not an exception.
TEST_F(CxFFiles, OtherFilesGiveNoSource)
{
    const auto text = folder.path() / "notes.cxf";
    boost::filesystem::ofstream(text) << "SampleName;MeasurementGeometry;400nm\n";
    EXPECT_EQ(importer.openMeasurementSource(text), nullptr);
    EXPECT_EQ(importer.openMeasurementSource(folder.path() / "missing.cxf"), nullptr);
}

TEST_F(CxFFiles, NamesBeyondAsciiAreListedAndNamesNotUtf8Refused)
{
    using ::testing::HasSubstr;
    // Each name holds a folder and a file beyond ASCII, which is why the parent folder is created
    // before writing.
    for (const char* name :
         {"Lacke M\xC3\xBCller/Gr\xC3\xBCn.cxf", "\xE5\xA1\x97\xE8\xA3\x85/\xE3\x83\x91\xE3\x83\x8D\xE3\x83\xAB.cxf"}) {
        boost::filesystem::create_directories((folder.path() / name).parent_path());
        for (const int version : {0, 1}) {
            const auto path = writeCxF(version, name);
            // The same content under an ASCII name serves as the yardstick: whatever the import
            // says about it must be said about the other file as well.
            const auto plain = writeCxF(version, "plain.cxf");
            std::uint64_t count = 7;
            std::uint64_t plainCount = 7;
            std::vector<std::string> lines;
            std::vector<std::string> plainLines;
            {
                // The capture lives in this block alone, so that its lines come from the two
                // imports and not from the opening further down.
                const KELMIRO::import::testing::ImporterLogCapture log;
                EXPECT_EQ(importer.import(path, &count).size(), importer.import(plain, &plainCount).size());
                // Lines that name the plain file go to one list and everything else to the other.
                // A line naming neither file therefore lands in lines and fails the check that
                // each of them names path.
                for (const std::string& line : log.lines())
                    (line.find(plain.string()) != std::string::npos ? plainLines : lines).push_back(line);
            }
            // As under an ASCII name, the same lines naming this file.
            EXPECT_EQ(count, plainCount) << name << " " << version;
            EXPECT_EQ(lines.size(), plainLines.size()) << name << " " << version;
            EXPECT_THAT(lines, ::testing::Each(HasSubstr(" in file \"" + path.string() + "\": ")));
            const auto source = importer.openMeasurementSource(path);
            ASSERT_NE(source, nullptr) << name << " " << version;
            ASSERT_EQ(source->measurementCount(), 2u);
            EXPECT_EQ(source->measurement(1)->getName(), L"Panel A");
        }
    }

    // Latin-1 bytes, as an old archive may carry them.
    const auto latin1 = folder.path() / "M\xFCller.cxf";
    // The file is written under an ASCII name and then renamed, which leaves its content valid;
    // the name is then the one thing left to refuse.
    boost::filesystem::rename(writeCxF(1, "valid.cxf"), latin1);
    const KELMIRO::import::testing::ImporterLogCapture log;
    std::uint64_t count = 7;
    EXPECT_TRUE(importer.import(latin1, &count).empty());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(importer.openMeasurementSource(latin1), nullptr);
    // Exactly one warning is expected from both calls, so opening the source directly adds no line
    // of its own. The single byte FC of the name appears in the log as its Latin-1 character in
    // UTF-8, the bytes C3 BC.
    EXPECT_THAT(log.lines(),
                ::testing::ElementsAre("warning|Cannot read file \"" + folder.path().string()
                                       + "/M\xC3\xBCller.cxf\": the name is not valid UTF-8"));
}

// Gives the locale tests a suite name of their own, which a test filter can select, while keeping
// the fixture's helpers.
class CxFFilesInAnyLocale : public CxFFiles
{
};

// A file in a folder, both named from the table, imports under any locale; a
// name that is not UTF-8 is refused by name.
TEST_F(CxFFilesInAnyLocale, NamesFromTheDiskAreImportedAndLogged)
{
    for (const auto& name : vk::testing::namesOnDisk) {
        SCOPED_TRACE(name.label);
        // Names that are not UTF-8 have no wide form in the table, and the empty string stands for
        // that.
        const bool utf8 = !name.wide.empty();
        boost::filesystem::path path;
        if (utf8) {
            boost::filesystem::create_directories(folder.path() / name.bytes);
            path = writeCxF(1, name.bytes + "/" + name.bytes + ".cxf");
        } else {
            path = folder.path() / (name.bytes + ".cxf");
            // The writer gets an ordinary name and the rename adds the raw bytes, so the import
            // meets a valid file under an unreadable name.
            boost::filesystem::rename(writeCxF(1, "written.cxf"), path);
        }
        // Created after the file is written, so that the log holds what the import reports and
        // nothing from the writer.
        const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
        std::uint64_t count = 7;
        const auto sources = importer.import(path, &count);
        if (utf8) {
            // The panels have no material kind; they are read and reported
            // under the file's name.
            EXPECT_THAT(
                log.text(),
                ::testing::HasSubstr("Cannot read measurement #1 'Panel A' in file \"" + path.string() + "\": "));
            // Opening the source lists both panels, even though the import above reports that it
            // cannot read one of them as a material.
            const auto source = importer.openMeasurementSource(path);
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->measurementCount(), 2u);
        } else {
            EXPECT_TRUE(sources.empty());
            EXPECT_EQ(count, 0u);
            EXPECT_THAT(log.text(), ::testing::HasSubstr("the name is not valid UTF-8"));
        }
    }
}

} // namespace cxf_importer_test
