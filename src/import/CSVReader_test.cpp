/*
 * Runs the CSV reader and the CSV importer over small tables that the fixture writes byte for byte
 * into a temporary folder. A table goes through write() to a path, through read() into the reader,
 * and comes back out by index, where asMeasurement() and firstFactor() unwrap it for comparison.
 * The fixture's reader works with a small instrument of known geometries, while one test takes the
 * reader's default instrument. The case tables share one reader, so the count after a refused or
 * failed table also tells whether the measurements of the table before it are gone.
 */
#include "import/CSVReader.h"

#include "import/CSVImporter.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/NameTable.h"

#include "utils/logging/testing/LogCapture.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

namespace csv_reader_test {

using KELMIRO::import::CSVReader;
using vk::measurement::Measurement;
using vk::measurement::UnsupportedMeasurement;

// A DV61 that knows two spot geometries and one geometry of no spot kind.
CSVReader::Instrument instrument()
{
    // The text given here comes back as the instrument's serial number, which the percent test
    // checks to see that measurements carry this instrument.
    auto dv61 = std::make_shared<vk::measurement::DV61DeviceDescription>(L"CSVImported");
    const auto aperture = std::make_shared<const vk::measurement::geometry::DiscAperture>(6.0);
    // Light at 45° mirrors to 45° at azimuth 180; going 15° from there towards the light gives the
    // view at 30°.
    dv61->emplaceGeometry(
        vk::measurement::BidirectionalSpotGeometry::fromPolarCoordinates(45.0, 0.0, 30.0, 180.0, aperture, L"r45as15"));
    // 45° from the mirror direction towards the light is the surface normal, hence a view at 0°.
    dv61->emplaceGeometry(
        vk::measurement::BidirectionalSpotGeometry::fromPolarCoordinates(45.0, 0.0, 0.0, 0.0, aperture, L"r45as45"));
    // A row naming "plain" finds a geometry that is of no spot kind, while "r99as99" finds none,
    // so the two ways to an unsupported sample can be tested apart.
    dv61->emplaceGeometry(std::make_shared<const vk::measurement::Geometry>(L"plain"));
    return dv61;
}

// gtest builds a new fixture for each test, so folder, reader and counter start afresh there, but
// they are shared by the cases looped over within one test.
class CsvFile : public ::testing::Test
{
protected:
    // The counter gives each call a new name (table1.csv, table2.csv), so one test can write
    // several tables without overwriting. Binary mode keeps "\r\n" and bytes beyond ASCII as
    // given. The stream is a temporary that closes at the end of its statement, so the file is
    // complete before its path is returned.
    boost::filesystem::path write(const std::string& bytes)
    {
        const auto path = folder.path() / ("table" + std::to_string(++count) + ".csv");
        boost::filesystem::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    vk::testing::TemporaryFolder folder;
    CSVReader reader{instrument};
    int count = 0;
};

// Throws when the entry is of another kind, such as an unsupported measurement, so a test stops
// there instead of using a null pointer. The reference points into an object that the reader keeps
// alive; don't hold it across another read() of the same reader.
const Measurement& asMeasurement(const CSVReader& reader, std::uint64_t index)
{
    const auto* measurement = dynamic_cast<const Measurement*>(reader.measurement(index).get());
    if (measurement == nullptr)
        throw std::runtime_error("not a measurement");
    return *measurement;
}

// The value at the first spectral column of one row; sample counts the rows of that sample name
// from 0.
float firstFactor(const Measurement& measurement, std::size_t sample)
{
    return measurement.getSample(sample)->getValue().data()[0];
}

// accepted is what read() returns and count what the reader holds afterwards. They are separate
// because a table with a header and no rows is accepted with a count of 0.
struct TableCase
{
    std::string bytes;
    bool accepted;
    std::uint64_t count;
    const char* why;
};

// The reader is reused from case to case. The table without a geometry column follows one that
// left a measurement, so its expected count of 0 also shows that a refused table clears the
// earlier result.
TEST_F(CsvFile, AcceptsOnlyTablesWithSampleNameAndGeometryColumns)
{
    // The byte-order mark is refused because the bytes EF BB BF come before "SampleName", so the
    // header no longer begins with it. The third case cuts one header at both ',' and ';' and ends
    // in "410NM".
    const TableCase cases[] = {
        {"sampleName;MeasurementGeometry;400nm;410nm\nA;r45as15;45.5;50\n", true, 1, "semicolons, lower-case s"},
        {"sampleName;MeasurementGeometry;400nm;410nm\r\nA;r45as15;45.5;50\r\n", true, 1, "CRLF"},
        {"SAMPLENAME extra,measurementgeometry, 400 nm;410NM\nA;r45as15;45.5;50", true, 1, "case, no final LF"},
        {"SampleName;MeasurementGeometry;400nm\n", true, 0, "no rows"},
        {"SampleName;MeasurementGeometry;400nm\nA;r45as15;1\n\n", true, 1, "trailing blank line"},
        {"SampleName,Geometry,400nm\nA;r45as15;1\n", false, 0, "no geometry column"},
        {"\xEF\xBB\xBFSampleName;MeasurementGeometry;400nm\nA;r45as15;1\n", false, 0, "byte-order mark"},
        {"", false, 0, "empty file"},
        {"Name;MeasurementGeometry;400nm\n", false, 0, "other first column"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reader.read(write(c.bytes)), c.accepted) << c.why;
        EXPECT_EQ(reader.measurementCount(), c.count) << c.why;
    }
    // A path where nothing exists gives false, unlike a path to something that is no regular file,
    // which throws.
    EXPECT_FALSE(reader.read(folder.path() / "missing.csv"));
}

// An ifstream would wait on a FIFO for a writer for ever; each read runs in a
// child that is killed where it waits.
TEST_F(CsvFile, WhatIsNotAFileIsRefusedAtOnceSayingWhatItIs)
{
    vk::testing::makeFifo((folder.path() / "pipe.csv").string());
    boost::filesystem::create_directory(folder.path() / "folder.csv");
    const struct
    {
        boost::filesystem::path path;
        std::string text;
    } cases[] = {
        {folder.path() / "pipe.csv", "\"" + (folder.path() / "pipe.csv").string() + "\" is a FIFO"},
        {folder.path() / "folder.csv", "\"" + (folder.path() / "folder.csv").string() + "\" is a directory"},
        {"/dev/zero", "\"/dev/zero\" is a device"},
    };
    for (const auto& c : cases) {
        // The string returned in the child arrives as the report. "read" and "false" match none of
        // the expected texts, so a plain return fails the comparison just as a wrong message does.
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            try {
                return reader.read(c.path) ? std::string("read") : std::string("false");
            } catch (const vk::FileReadError& error) {
                return std::string(error.what());
            }
        });
        // A child that had to be killed does not end with status 0, so this line tells waiting
        // apart from a wrong message.
        EXPECT_EQ(outcome.status, 0) << c.path;
        EXPECT_EQ(outcome.report, c.text);
    }
}

TEST_F(CsvFile, ReadsPercentValuesAsReflectanceFactors)
{
    ASSERT_TRUE(reader.read(write("SampleName;MeasurementGeometry;400nm;410nm\n"
                                  "A;r45as15;45.5;+50\n"
                                  "A;r45as45; 45.5%;7abc\n")));
    // Both rows name the sample A, so they become samples 0 and 1 of one measurement, in row
    // order.
    const Measurement& a = asMeasurement(reader, 0);
    ASSERT_EQ(a.getSampleCount(), 2u);
    // 45.5 percent is 45.5 / 100 = 0.455. The second row gives the same factor from " 45.5%", and
    // "7abc" gives 0.07: leading blanks are skipped and what follows the number is ignored.
    EXPECT_FLOAT_EQ(firstFactor(a, 0), 0.455f);
    EXPECT_FLOAT_EQ(firstFactor(a, 1), 0.455f);
    EXPECT_FLOAT_EQ(a.getSample(1)->getValue().data()[1], 0.07f);
    EXPECT_EQ(a.getSample(1)->getGeometry()->getName(), L"r45as45");
    EXPECT_EQ(a.getInstrument().getSerialNumber(), L"CSVImported");
}

// The order is by character code, not by alphabet: 'B' is 66, 'a' is 97 and 'b' is 98, so the rows
// b, a, B come out as B, a, b.
TEST_F(CsvFile, OrdersMeasurementsBySampleName)
{
    ASSERT_TRUE(reader.read(write("SampleName;MeasurementGeometry;400nm\nb;r45as15;1\na;r45as15;2\nB;r45as15;3\n")));
    ASSERT_EQ(reader.measurementCount(), 3u);
    EXPECT_EQ(reader.measurement(0)->getName(), L"B");
    EXPECT_EQ(reader.measurement(1)->getName(), L"a");
    EXPECT_EQ(reader.measurement(2)->getName(), L"b");
    try {
        // With three measurements, index 3 is the first one beyond the end.
        reader.measurement(3);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid measurement index");
    }
}

TEST_F(CsvFile, UnsupportedGeometryMakesTheWholeSampleUnsupported)
{
    // The capture has to exist before read() runs, since the errors are logged while the rows are
    // read.
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsOfSeverity(base::logging::ESeverity::error));
    // X has usable rows before and after the "plain" one, which shows that neither rescues the
    // sample. Y fails on an unknown name, and Z shows that its neighbours' failures leave it a
    // full measurement. The table as a whole is still accepted.
    ASSERT_TRUE(reader.read(write("SampleName;MeasurementGeometry;400nm\n"
                                  "X;r45as15;1\nX;plain;1\nX;r45as45;1\n"
                                  "Y;r99as99;1\n"
                                  "Z;r45as15;1\n")));
    ASSERT_EQ(reader.measurementCount(), 3u);
    const auto* x = dynamic_cast<const UnsupportedMeasurement*>(reader.measurement(0).get());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->getMessage(), "Geometry plain is not supported by device Vemko DV61");
    const auto* y = dynamic_cast<const UnsupportedMeasurement*>(reader.measurement(1).get());
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->getMessage(), "Geometry r99as99 is not supported by device Vemko DV61");
    EXPECT_EQ(asMeasurement(reader, 2).getSampleCount(), 1u);
    EXPECT_NE(log.text().find("Geometry plain is not supported by device Vemko DV61"), std::string::npos);
}

TEST_F(CsvFile, DV61GeometriesComeFromTheirMultiAngleNames)
{
    // This reader is made without a factory, so the geometries come from the default DV61 and not
    // from instrument().
    CSVReader dv61;
    ASSERT_TRUE(dv61.read(write("SampleName;MeasurementGeometry;400nm\n"
                                "A;r45as15;40\nA;r15as-15;20\n"
                                "B;r45as15;10\n"
                                "C;r45as15az90;1\n")));
    ASSERT_EQ(dv61.measurementCount(), 3u);
    const Measurement& a = asMeasurement(dv61, 0);
    ASSERT_EQ(a.getSampleCount(), 2u);
    EXPECT_FLOAT_EQ(firstFactor(a, 0), 0.4f);
    const auto* r45as15 = dynamic_cast<const vk::measurement::BidirectionalGeometry*>(a.getSample(0)->getGeometry().get());
    ASSERT_NE(r45as15, nullptr);
    EXPECT_EQ(a.getSample(0)->getGeometry()->getName(), L"r45as15");
    // Light at 45° on one side, the view 15° from the specular direction
    // towards it: 30° on the other side.
    const double half = std::numbers::sqrt2 / 2;
    // sin 45° and cos 45° are both √2/2, about 0.7071. The light lies on the negative x side with
    // z as the surface normal.
    EXPECT_LT((r45as15->getLightDirection() - Eigen::Vector3d(-half, 0.0, half)).norm(), 1e-9);
    // sin 30° = 0.5 and cos 30° = √3/2. The positive x puts the view on the side opposite the
    // light.
    EXPECT_LT((r45as15->getViewDirection() - Eigen::Vector3d(0.5, 0.0, std::sqrt(3.0) / 2)).norm(), 1e-9);
    EXPECT_EQ(a.getSample(1)->getGeometry()->getName(), L"r15as-15");

    const Measurement& b = asMeasurement(dv61, 1);
    // Addresses are compared, not values: the samples of one file share one instrument and its
    // geometry objects.
    EXPECT_EQ(b.getSample(0)->getGeometry().get(), a.getSample(0)->getGeometry().get());
    EXPECT_EQ(&b.getInstrument(), &a.getInstrument());
    const auto* c = dynamic_cast<const UnsupportedMeasurement*>(dv61.measurement(2).get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getMessage(), "Geometry r45as15az90 is not supported by device Vemko DV61");
}

// outOfRange selects which of the two exception types is expected; message must match what() in
// full.
struct FailureCase
{
    std::string bytes;
    bool outOfRange;
    std::string message;
};

TEST_F(CsvFile, BadNumbersAndShortRowsFailTheFileAndLeaveNothing)
{
    const std::string header = "SampleName;MeasurementGeometry;400nm;410nm\n";
    const FailureCase cases[] = {
        {header + "A;r45as15;;50\n", false, "failed to interpret \"\" as a number of type float"},
        {header + "A;r45as15;x1;50\n", false, "failed to interpret \"x1\" as a number of type float"},
        {header + "A;r45as15;1e39;50\n", true, "failed to interpret \"1e39\" as a number of type float"},
        {"SampleName;MeasurementGeometry;abc nm\n", false, "failed to interpret \"abc nm\" as a number of type float"},
        {header + "A;r45as15;1;2\nA;r45as15;1\n", false,
         "CSV line 3 has 3 fields; the geometry column and the spectral block need 4"},
        {header + "A\n", false, "CSV line 2 has 1 fields; the geometry column and the spectral block need 4"},
        {header + "A;r45as15;1;2" + std::string(100000, ';') + "\n", false, "CSV line 2 has more than 4096 fields"},
        {header + "A;r45as15;1;2;" + std::string(CSVReader::maxLineLength, 'x') + "\n", false,
         "CSV line 2 is longer than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        // Fills the reader first, so that the count of 0 below proves the failed read dropped the
        // old measurement and did not merely add nothing.
        ASSERT_TRUE(reader.read(write(header + "Old;r45as15;1;2\n")));
        try {
            reader.read(write(c.bytes));
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange) << c.message;
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange) << c.message;
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(reader.measurementCount(), 0u) << c.message;
    }
}

TEST_F(CsvFile, ImporterListsNothingForARefusedTableAndPassesBadNumbersOn)
{
    KELMIRO::import::CSV_importer importer;
    EXPECT_EQ(importer.name(), L"CSV");
    EXPECT_EQ(importer.fileExtension(), L"csv");
    // Starts at a value the import cannot produce here, so the 0 below shows that the importer
    // wrote it.
    std::uint64_t count = 7;
    EXPECT_TRUE(importer.import(write("\xEF\xBB\xBFSampleName;MeasurementGeometry;400nm\n"), &count).empty());
    EXPECT_EQ(count, 0u);
    // A refused table ends as an empty list, but a field that is no number, here the empty one
    // under 400nm, throws through the importer to its caller.
    EXPECT_THROW(importer.import(write("SampleName;MeasurementGeometry;400nm\nA;r45as15;;\n"), &count),
                 std::invalid_argument);
}

// Adds nothing to the fixture; gtest names a suite after its fixture class, so these tests get a
// suite of their own that a filter can select.
class CsvFileInAnyLocale : public CsvFile
{
};

// A table in a folder, both named from the table of names, imports under any
// locale; a name that is not UTF-8 is refused by name.
TEST_F(CsvFileInAnyLocale, NamesFromTheDiskAreImportedAndLogged)
{
    for (const auto& name : vk::testing::namesOnDisk) {
        SCOPED_TRACE(name.label);
        // An empty wide form marks a name in the table that is not UTF-8.
        const bool utf8 = !name.wide.empty();
        // A name that is not UTF-8 is used for the file alone, directly in the temporary folder,
        // so the refusal comes from the file's own name.
        const auto inner = utf8 ? folder.path() / name.bytes : folder.path();
        boost::filesystem::create_directories(inner);
        const auto path = inner / (name.bytes + ".csv");
        boost::filesystem::ofstream(path, std::ios::binary) << "SampleName;MeasurementGeometry;400nm;410nm\n"
                                                               "A;r45as15;45.5;50\nB;r45as15;40;41\n";
        const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
        std::uint64_t count = 7;
        const auto sources = KELMIRO::import::CSV_importer().import(path, &count);
        if (utf8) {
            // The two sample names A and B make two measurements; the log is printed on failure to
            // show why the import fell short.
            EXPECT_EQ(count, 2u) << log.text();
        } else {
            EXPECT_TRUE(sources.empty());
            EXPECT_EQ(count, 0u);
            EXPECT_NE(log.text().find("the name is not valid UTF-8"), std::string::npos) << log.text();
        }
    }
}

} // namespace csv_reader_test
