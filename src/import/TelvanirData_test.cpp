/*
 * Exercises the readers and the directory importers built on them against files written into a
 * temporary folder. The fixture supplies small generators for spectra text and uniform images, and
 * the tests change one property at a time, then compare the exact error text or the names, order
 * and kind of the samples. Reads that could hang run in a child process, and damaged images are
 * watched through the process's peak memory. The last tests go through the importers and also
 * check what they log.
 */
#include "import/TelvanirData.h"

#include "import/TelAppDirectoryImporter.h"
#include "import/TelvanirCPA2Importer.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"

#include "measurement/CxFAdaptors.h"
#include "vk/imageio/ImageWriterOpenEXR.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/ReflectanceSample.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace KELMIRO::import {
namespace {

namespace fs = boost::filesystem;
using vk::measurement::Measurement;

// Gives the message as a value, so that a call that does not throw shows up in the comparison as
// "no exception". Something thrown that is no std::exception passes through.
std::string thrownText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls. A difference of two
// calls therefore shows growth beyond the earlier peak, even if the memory has been freed since.
long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The folder's name matters: readTelvanirSpectra names the measurement after it, so tests expect
// L"Paint M".
class TelvanirDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = root / "Paint M";
        fs::create_directories(folder);
    }

    void writeText(const fs::path& path, const std::string& text)
    {
        // Binary mode keeps line ends as given, which the CRLF case and the patched images need.
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a reader opens it.
        std::ofstream(path.string(), std::ios::binary) << text;
    }

    // A header on 400 to `last` nm in 10 nm steps and one line per name.
    static std::string spectra(int last, const std::vector<std::string>& names, int valuesPerLine = -1)
    {
        std::ostringstream text;
        text << "Geometry;Info";
        int count = 0;
        for (int wl = 400; wl <= last; wl += 10, ++count)
            text << ';' << wl;
        text << '\n';
        for (const auto& name : names) {
            text << name << ";x";
            // A negative valuesPerLine means one value per wavelength. With `last` at 710 the
            // header has 32 wavelengths, so 31 values per line leave out the one at 710.
            for (int i = 0; i < (valuesPerLine < 0 ? count : valuesPerLine); ++i)
                text << ';' << 0.25 + 0.001 * i;
            text << '\n';
        }
        return text.str();
    }

    // ASSERT_TRUE returns from this helper alone, so after a failed write the calling test carries
    // on with the failure recorded.
    static void writeImage(const fs::path& path, std::uint64_t width, std::uint64_t height,
                           std::array<float, 3> rgb = {0.1f, 0.2f, 0.3f})
    {
        vk::Image<float> image(width, height, 1, 3);
        // The channels are interleaved, so the index modulo 3 picks the colour.
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = rgb[i % 3];
        vk::ImageWriterOpenEXR writer;
        ASSERT_TRUE(writer.writeImage(image, path.string(), vk::ImageFormat::OpenEXR)) << writer.errorMessage();
    }

    // Must stay above root, whose initial value comes from it: members are initialised in the
    // order of their declaration. It is also destroyed after the paths.
    const vk::testing::TemporaryFolder temporary;
    fs::path root = temporary.path();
    fs::path folder;
};

TEST_F(TelvanirDataTest, SpectraFiles)
{
    const fs::path file = folder / "spectra.csv";
    struct Case
    {
        const char* what;
        std::string text;
        std::string error;
        std::size_t samples = 0;
        std::size_t wavelengths = 0;
    };
    // A case expects either an error text or the counts of samples and wavelengths. In "empty line
    // ends" the line after the blank one has too few values and would throw if it were read. "huge
    // line" has over a million semicolons, which splitFields would drop, so it is the length limit
    // in readLine that refuses it.
    const Case cases[] = {
        {"three header fields", "a;b;400\n", "Invalid Telvanir data header line"},
        {"no header", "", "Cannot read Telvanir data header line"},
        {"710 dropped", spectra(710, {"r45as15", "r45as45"}, 31), "", 2, 31},
        {"710 kept", spectra(710, {"r45as15"}), "", 1, 32},
        {"one value short at 700", spectra(700, {"r45as15"}, 30), "Invalid Telvanir data line"},
        {"empty header field", "a;;b;400;410\nr45as15;x;0.5;0.5\n", "", 1, 2},
        {"empty line ends", spectra(700, {}) + "\nr45as15;x;1\n", "", 0, 0},
        {"unknown geometry", spectra(700, {"r45as15", "r99as1"}), "Unknown specral geometry name: r99as1"},
        {"not a number", "a;b;400;410\nr45as15;x;0.5;half\n", "Invalid Telvanir data line"},
        {"huge line", spectra(700, {}) + "r45as15;x" + std::string(1 << 20, ';') + "0.5\n",
         "Cannot read Telvanir data line"},
        {"CRLF", "a;b;400;410\r\nr45as15;x;0.5;0.5\r\n", "", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(file, c.text);
        if (!c.error.empty()) {
            EXPECT_EQ(thrownText([&] { readTelvanirSpectra(file); }), c.error);
            continue;
        }
        const auto measurement = readTelvanirSpectra(file);
        EXPECT_EQ(measurement->getName(), L"Paint M");
        EXPECT_NE(dynamic_cast<const vk::measurement::DVT44DeviceDescription*>(&measurement->getInstrument()),
                  nullptr);
        ASSERT_EQ(measurement->getSampleCount(), c.samples);
        // A case without samples has no first sample to ask for wavelengths.
        if (c.samples > 0) {
            EXPECT_EQ(measurement->getSample(0)->getWavelengths().size(), Eigen::Index(c.wavelengths));
        }
    }

    // A repeated name replaces its spectrum; samples in byte order of names.
    writeText(file, "a;b;400;410\nr45as45;x;0.1;0.1\nr15as15;x;0.2;0.2\nr45as45;x;0.3;0.3\n");
    // The three lines give two samples. The value 0.3 comes from the second r45as45 line, and
    // r15as15 moves ahead though it stands later in the file.
    const auto measurement = readTelvanirSpectra(file);
    ASSERT_EQ(measurement->getSampleCount(), 2u);
    EXPECT_EQ(measurement->getSample(0)->getName(), L"r15as15");
    EXPECT_EQ(measurement->getSample(1)->getName(), L"r45as45");
    EXPECT_FLOAT_EQ(measurement->getSample(1)->getValue(0, 0)[0], 0.3f);
}

// A FIFO in place of the spectra or of an image would hold the import for
// ever; each read runs in a child that is killed where it waits.
TEST_F(TelvanirDataTest, AFifoInPlaceOfAFileFailsAtOnceNamingIt)
{
    vk::testing::makeFifo((folder / "spectra.csv").string());
    vk::testing::makeFifo((folder / "R45as15.exr").string());
    // The first read meets the FIFO through the text stream and the second through the image
    // header, so both ways of opening a file are covered.
    const struct
    {
        std::function<void()> read;
        fs::path fifo;
    } cases[] = {
        {[&] { readTelvanirSpectra(folder / "spectra.csv"); }, folder / "spectra.csv"},
        {[&] { readExrImages(L"m", folder, {}); }, folder / "R45as15.exr"},
    };
    for (const auto& c : cases) {
        // Catching FileReadError alone makes the check cover the type as well as the text. The
        // report is what the child's function returned, and the "read" result would mean the FIFO
        // was taken for a file.
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            try {
                c.read();
                return std::string("read");
            } catch (const vk::FileReadError& error) {
                return std::string(error.what());
            }
        });
        EXPECT_EQ(outcome.status, 0) << c.fifo;
        EXPECT_EQ(outcome.report, "\"" + c.fifo.string() + "\" is a FIFO");
    }
}

TEST_F(TelvanirDataTest, InstrumentsByImageSize)
{
    EXPECT_NE(std::dynamic_pointer_cast<vk::measurement::DVT44DeviceDescription>(
                  makeImageDeviceDescription(480, 360, L"unknown")),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<vk::measurement::HGTColvaneDeviceDescription>(
                  makeImageDeviceDescription(400, 320, L"unknown")),
              nullptr);
    // Neither of the two fixed sizes, so this goes through the Orvanox rule, and the description
    // must carry the size it was given.
    const auto orvanox = std::dynamic_pointer_cast<vk::measurement::HGTOrvanoxDeviceDescription>(
        makeImageDeviceDescription(640, 480, L"unknown"));
    ASSERT_NE(orvanox, nullptr);
    EXPECT_EQ(orvanox->getImageWidth(), 640u);
    EXPECT_EQ(thrownText([] { makeImageDeviceDescription(10, 10, L"unknown"); }),
              "Unsupported image resolution: 10 x 10");

    writeImage(folder / "r45as-15.exr", 480, 360, {0.1f, 0.2f, 0.3f});
    writeImage(folder / "r15as15.EXR", 480, 360);
    // A file with another extension must not add a sample or cause an error.
    writeText(folder / "notes.txt", "x");
    const auto dvt = readExrImages(L"M", folder, L"");
    ASSERT_NE(dvt, nullptr);
    EXPECT_EQ(dvt->getName(), L"M");
    EXPECT_NE(dynamic_cast<const vk::measurement::DVT44DeviceDescription*>(&dvt->getInstrument()), nullptr);
    ASSERT_EQ(dvt->getSampleCount(), 2u);
    const auto sample = dvt->getSamplesByGeometryName(L"r45as-15");
    ASSERT_EQ(sample.size(), 1u);
    EXPECT_TRUE(sample[0]->isTrichromatic());
    // The last pixel of 480 x 360, so the whole image has to be in place. Three different channel
    // values would show a swap of the first and last channel.
    const Eigen::VectorXf pixel = sample[0]->getValue(479, 359);
    EXPECT_FLOAT_EQ(pixel[0], 0.1f);
    EXPECT_FLOAT_EQ(pixel[2], 0.3f);

    // The first image decides the instrument; another size is refused.
    writeImage(folder / "r15as45.exr", 400, 320);
    // A result of 0 from rfind with start 0 means the text begins so. The sizes are left out
    // because the directory's order decides which image comes first and so which size is the
    // expected one.
    EXPECT_EQ(thrownText([&] { readExrImages(L"M", folder, L""); }).rfind("Differently sized images found: (", 0),
              0u);

    const fs::path colvane = root / "colvane";
    fs::create_directories(colvane);
    // A folder of its own, since the one above now holds images of two sizes.
    writeImage(colvane / "r45as45.exr", 400, 320);
    const auto hgt = readExrImages(L"M", colvane, L"");
    ASSERT_NE(hgt, nullptr);
    EXPECT_NE(dynamic_cast<const vk::measurement::HGTColvaneDeviceDescription*>(&hgt->getInstrument()), nullptr);

    const fs::path small = root / "small";
    fs::create_directories(small);
    writeImage(small / "r45as45.exr", 10, 10);
    EXPECT_EQ(thrownText([&] { readExrImages(L"M", small, L""); }), "Unsupported image resolution: 10 x 10");

    // Channels other than three are refused on the header as well.
    const fs::path alpha = root / "alpha";
    fs::create_directories(alpha);
    vk::Image<float> rgba(480, 360, 1, 4);
    // The size suits the DVT44 and just the fourth channel is wrong, hence the equal sizes in the
    // expected message.
    ASSERT_TRUE(vk::ImageWriterOpenEXR().writeImage(rgba, (alpha / "r45as-15.exr").string(), vk::ImageFormat::OpenEXR));
    EXPECT_EQ(thrownText([&] { readExrImages(L"M", alpha, L""); }),
              "Differently sized images found: (480 x 360) != (480 x 360)");

    // Both images here are 400 x 320, so the instrument is the same whichever is read first, and
    // the unknown name is what fails.
    writeImage(colvane / "r45as110.exr", 400, 320);
    EXPECT_EQ(thrownText([&] { readExrImages(L"M", colvane, L""); }), "Unknown image geometry name: r45as110");

    const fs::path none = root / "none";
    fs::create_directories(none);
    // A folder without images is no error at this level: the callers decide what null means.
    EXPECT_EQ(readExrImages(L"M", none, L""), nullptr);
}

// Follows one folder through three states: no place for images, an empty "images_0", and an image
// in it.
TEST_F(TelvanirDataTest, DataFolders)
{
    writeText(folder / "spectra.csv", spectra(700, {"r45as15", "r45as-15"}));
    // Without images and without "images_0" the folder cannot be read.
    EXPECT_THROW(readTelAppDirectory(folder), std::exception);

    fs::create_directories(folder / "images_0");
    // The empty subfolder can be listed and yields null, so the spectral measurement itself is
    // returned.
    const auto spectralOnly = readTelAppDirectory(folder);
    EXPECT_EQ(spectralOnly->getSampleCount(), 2u);

    writeImage(folder / "images_0" / "r45as-15.exr", 480, 360);
    const auto measurement = readTelAppDirectory(folder);
    EXPECT_EQ(measurement->getName(), L"Paint M");
    // One image and two spectra. The image leads, and "r45as-15" comes before "r45as15" because
    // "-" has a lower byte than "1", although the file lists them the other way round.
    ASSERT_EQ(measurement->getSampleCount(), 3u);
    EXPECT_TRUE(measurement->getSample(0)->isSpatial());
    EXPECT_TRUE(measurement->getSample(1)->isSpectral());
    EXPECT_EQ(measurement->getSample(2)->getName(), L"r45as15");
}

TEST_F(TelvanirDataTest, ImagesNamedAfterACxFFile)
{
    // The one image that belongs to the prefix. The upper-case extension and the lower-case name
    // against L"PAINT" check that letter case does not matter in either place.
    writeImage(folder / "paint_r45as45.EXR", 400, 320);
    writeImage(folder / "paintr45as-15.exr", 400, 320);  // no separator
    writeImage(folder / "paint7r45as-15.exr", 400, 320); // a digit is no separator
    // Ten characters, one fewer than the 5 + 1 + 1 + 4 = 11 that the prefix, a separator, one
    // character of a name and the extension need.
    writeImage(folder / "paint_.exr", 400, 320);         // no geometry name
    writeImage(folder / "other_r45as-15.exr", 400, 320);
    const auto images = readExrImages(L"M", folder, L"PAINT");
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->getSampleCount(), 1u);
    EXPECT_EQ(images->getSample(0)->getName(), L"r45as45");

    const fs::path cxf = folder / "PAINT.CXF";
    // The file has not been written yet, and this message shows that the CxF part is read before
    // the images are looked for.
    EXPECT_EQ(thrownText([&] { readCxFAndExr(cxf); }), "No measurement in CxF file");

    // A CxF measurement of the same paint: its samples follow the images.
    auto device = std::make_shared<vk::measurement::MultiAngleDeviceDescription>(L"Acme", L"MA-1");
    Measurement spots(Measurement::InstrumentPointer(device), L"Paint");
    // 31 wavelengths from 400 to 700 in steps of 10 with one constant value: the test needs a
    // spectral sample it can tell from an image, not particular numbers.
    spots.addSample(Measurement::SamplePointer(vk::measurement::ReflectanceSample::fromReflectanceFactor(
        vk::Spectrum(Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f), Eigen::VectorXf::Constant(31, 0.5f)),
        vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
            Eigen::Vector3d(0.707, 0, -0.707), Eigen::Vector3d(0, 0, 1),
            std::make_shared<const vk::measurement::geometry::DiscAperture>(6.0, L"MAV"), L"45as45"))));
    auto writer = cxf::CxFWriteAdaptor::create(0);
    ASSERT_NE(writer, nullptr);
    writer->addMeasurement(spots);
    writer->writeFile(vk::widePath(cxf));
    // The name L"Paint" comes from the measurement inside the CxF file, not from the file name
    // PAINT.CXF.
    const auto combined = readCxFAndExr(cxf);
    EXPECT_EQ(combined->getName(), L"Paint");
    ASSERT_EQ(combined->getSampleCount(), 2u);
    EXPECT_TRUE(combined->getSample(0)->isSpatial());
    EXPECT_TRUE(combined->getSample(1)->isSpectral());

    // Four other .exr files stay in the folder, so the error also shows that none of them is taken
    // for an image of this paint.
    fs::remove(folder / "paint_r45as45.EXR");
    EXPECT_EQ(thrownText([&] { readCxFAndExr(cxf); }), "Cannot find any EXR files for the CXF file");
}

// Each case damages the same valid image in one way and must end in an exception without the
// memory the forged numbers ask for.
TEST_F(TelvanirDataTest, DamagedImagesFailInBoundedMemory)
{
    const fs::path image = folder / "r45as-15.exr";
    writeImage(image, 480, 360);
    std::string bytes;
    {
        std::ifstream in(image.string(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Overwrites four bytes, lowest first, at an offset counted from the end of the marker. It
    // works on a copy, so the damages do not add up.
    const auto patched = [&](const std::string& marker, std::size_t offset, std::int32_t value) {
        std::string copy = bytes;
        const std::size_t at = copy.find(marker);
        EXPECT_NE(at, std::string::npos);
        for (int i = 0; i < 4; ++i)
            copy[at + marker.size() + offset + i] = char((value >> (8 * i)) & 0xff);
        return copy;
    };
    // The lengths are given because the text holds zero bytes: a plain literal would end at the
    // first one. 10 + 1 + 5 + 1 is 17, and the marker below has 8 + 1 + 6 + 1 = 16.
    const std::string dataWindow("dataWindow\0box2i\0", 17);
    const std::string channels("channels\0chlist\0", 16);
    struct Case
    {
        const char* what;
        std::string file;
    };
    // Behind the marker come the four bytes of the attribute's size, then xMin, yMin, xMax and
    // yMax of four bytes each, which puts xMax at 4 + 8 and yMax at 4 + 12. Offset 0 is the size
    // field itself. The value 0x7ffffff0 stays below the fixed limit in checkHeaderSizes, so it
    // has to be refused for exceeding the rest of the file.
    const Case cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"header only", bytes.substr(0, 40)},
        // xMax and yMax of the data window.
        {"forged size", patched(dataWindow, 4 + 8, 29999)},
        {"forged height", patched(dataWindow, 4 + 12, 1 << 30)},
        {"forged attribute size", patched(channels, 0, 0x7ffffff0)},
    };
    // Taken after the intact image was written and loaded, so that this memory is not charged to
    // the damaged ones.
    const long before = peakResidentKiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(image, c.file);
        // The cases fail at different depths, some in the readers here and some possibly inside
        // OpenEXR, so just the common base class is expected.
        EXPECT_THROW(readExrImages(L"M", folder, L""), std::exception);
    }
    // None of them allocates the forged sizes (gigabytes).
    EXPECT_LT(peakResidentKiB() - before, 100 * 1024);
}

// Keeps the records of the import channel alone, so that messages from other channels cannot
// disturb a comparison of the whole text.
class ImportChannelLog : public KELMIRO::testing::LogCapture
{
public:
    ImportChannelLog()
        : LogCapture(KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L"import")}))
    {
    }
};

// First a good folder, checked through the sources the importer offers, then two inputs that must
// give a warning and an empty list instead of an exception.
TEST_F(TelvanirDataTest, DirectoryImportersListTelvanirCarPaints)
{
    writeText(folder / "spectra.csv", spectra(710, {"r45as15", "r45as-15"}, 31));
    fs::create_directories(folder / "images_0");
    writeImage(folder / "images_0" / "r45as-15.exr", 480, 360);

    TelAppDirectoryImporter telApp;
    std::uint64_t count = 0;
    const auto sources = telApp.import(folder, &count);
    // The count stands at one although two sources come back, so it must not be taken for the size
    // of the list.
    EXPECT_EQ(count, 1u);
    // The multi-angle data is also offered as an SVBRDF, first.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<DizaravBRDFMaterialSource>(sources[0]), nullptr);
    const auto source = std::dynamic_pointer_cast<TelvanirCPA2MaterialSource>(sources[1]);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->name(), L"Paint M");
    EXPECT_EQ(source->measurement()->getSampleCount(), 3u);
    EXPECT_EQ(source->getBool(ImporterSettings::keyEncodeRGB()), true);
    EXPECT_NE(std::dynamic_pointer_cast<TelvanirCPA2Importer>(source->createImporter()), nullptr);

    // Unreadable inputs are reported by path only.
    const fs::path empty = root / "empty";
    fs::create_directories(empty);
    const fs::path cxf = folder / "paint.cxf";
    writeText(cxf, "<not cxf/>");
    CxFAndExrDirectoryImporter cxfAndExr;
    // Created after the successful import, so the text holds what the two failing ones log and
    // nothing earlier.
    ImportChannelLog log;
    EXPECT_TRUE(telApp.import(empty, &count).empty());
    // The import above left 1 in the variable, so the zero shows that a failing import sets it as
    // well.
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(cxfAndExr.import(cxf, &count).empty());
    EXPECT_EQ(log.text(), "warning|Cannot read file \"" + empty.string() + "\"\n" + "warning|Cannot read file \""
                              + cxf.string() + "\"\n");
}

// Folders named from the table import under any locale; an image whose name
// is not UTF-8 is reported by name and the rest of the folder imported.
class TelAppFolderInAnyLocale : public TelvanirDataTest
{
};

TEST_F(TelAppFolderInAnyLocale, NamesFromTheDiskAreImportedAndLogged)
{
    for (const vk::testing::Name& name : vk::testing::namesOnDisk) {
        SCOPED_TRACE(name.label);
        // An entry without a wide form is a name that is not UTF-8. It cannot serve as the folder,
        // whose name becomes the measurement's, so such a name is given to an image inside "Paint
        // M" instead.
        const bool utf8 = !name.wide.empty();
        const fs::path tested = utf8 ? root / name.bytes : folder;
        fs::create_directories(tested / "images_0");
        writeText(tested / "spectra.csv", spectra(710, {"r45as15", "r45as-15"}, 31));
        writeImage(tested / "images_0" / "r45as-15.exr", 480, 360);
        // A second image beside the good one. Its name is rejected before the header is read or a
        // geometry looked up, so it cannot stop the import.
        if (!utf8)
            writeImage(tested / "images_0" / (name.bytes + ".exr"), 480, 360);

        // A fresh capture for each name, taking all channels, so that a message from an earlier
        // round cannot satisfy the check below.
        const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
        std::uint64_t count = 0;
        const auto sources = TelAppDirectoryImporter().import(tested, &count);
        EXPECT_EQ(count, 1u) << log.text();
        ASSERT_EQ(sources.size(), 2u) << log.text();
        const auto source = std::dynamic_pointer_cast<TelvanirCPA2MaterialSource>(sources[1]);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->name(), utf8 ? name.wide : L"Paint M");
        // Two spectra and the one good image, in both kinds of round: the skipped image adds
        // nothing and takes nothing away.
        EXPECT_EQ(source->measurement()->getSampleCount(), 3u);
        if (!utf8)
            EXPECT_NE(log.text().find("Image skipped: File name is not valid UTF-8: \"" + tested.string() + "/images_0/"
                                      + vk::testing::nameNotUtf8Shown + ".exr\""),
                      std::string::npos)
                << log.text();
    }
}

} // namespace
} // namespace KELMIRO::import
