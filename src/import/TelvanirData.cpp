/*
 * Builds measurements that join flake images from OpenEXR files with spectral samples from a
 * semicolon-separated text file or a CxF file. The two readers that combine both take the spectral
 * part first, because its name becomes the result's, then let readExrImages make the measurement
 * holding the images, and last copy the spectral samples into it. An image is opened twice: its
 * header is walked and compared with the expected geometry, and after that its pixels are
 * allocated and read. The first image read from a folder fixes the instrument and colour matrix
 * for those after it.
 */
#include "import/TelvanirData.h"

#include "measurement/CxFAdaptors.h"
#include "utils/StringEncoding.h"
#include "utils/logging/Logger.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/imageio/ExrFileInput.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SpotGeometry.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfVersion.h>

#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <vector>

namespace KELMIRO::import {
namespace {

using vk::measurement::Measurement;

// A spectra line holds a name and a few dozen numbers; anything far longer
// is not a Telvanir data file.
constexpr std::size_t maxLineLength = 64 * 1024;

// Reads up to the next line feed. False at the end of the input with
// nothing read; throws `error` for a line beyond maxLineLength.
bool readLine(std::istream& in, std::string& line, const char* error)
{
    line.clear();
    char c;
    bool any = false;
    while (in.get(c)) {
        // Tells a blank line, which returns true with empty text, from the end of the input. A
        // last line without a line feed still counts as a line.
        any = true;
        if (c == '\n')
            return true;
        // Tested before the character is stored, so a line of exactly 65536 characters passes and
        // the next character throws. The limit holds while reading, before the line has grown in
        // memory.
        if (line.size() == maxLineLength)
            throw std::runtime_error(error);
        line.push_back(c);
    }
    return any;
}

// Fields between ";", empty ones left out; a carriage return before the line
// feed is no part of the last field.
std::vector<std::string> splitFields(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        // Without a further ";" the search gives npos, which the minimum turns into the line's
        // length. "a;;b" gives the ends 1, 2 and 4 for the starts 0, 2 and 3, so "a" and "b" are
        // kept, and the next start of 5 ends the loop.
        const std::size_t end = std::min(line.find(';', start), line.size());
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// The number must fill the whole field: from_chars stops at the first character it cannot use, so
// "0.5x" or a leading space throws. It ignores the locale, which keeps the decimal point a point
// everywhere.
float parseNumber(const std::string& field, const char* error)
{
    double value = 0.0;
    const char* end = field.data() + field.size();
    const auto [stop, code] = std::from_chars(field.data(), end, value);
    if (code != std::errc() || stop != end)
        throw std::runtime_error(error);
    return static_cast<float>(value);
}

// Maps one character to one character, so the length stays the same and prefixes can be compared
// by position. The mapping follows the current C locale.
std::wstring upperCase(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

// The format must hold exactly two %lld, which is why callers cast their unsigned sizes to long
// long. Text beyond 127 characters is cut off.
std::string formatted(const char* format, long long a, long long b)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// What the first image of a folder settles for the others: the instrument and the matrix from its
// image colour space to XYZ.
struct ImageDevice
{
    std::shared_ptr<vk::measurement::DeviceDescription> device;
    vk::MatrixT<float, 3, 3> toXYZ = vk::MatrixT<float, 3, 3>::Zero();
};

// The lookup is reached through the two concrete device types, so a new imaging instrument derived
// from neither needs a branch here and in imageColorMatrix. Otherwise it gets null here, which
// readExrImages reports as an unknown geometry.
std::shared_ptr<const vk::measurement::ImageGeometry> imageGeometry(const vk::measurement::DeviceDescription& device,
                                                                    const std::wstring& name)
{
    if (const auto* dvt = dynamic_cast<const vk::measurement::DVTxDeviceDescription*>(&device))
        return dvt->getImageGeometry(name);
    if (const auto* dv2c = dynamic_cast<const vk::measurement::DV2CDeviceDescription*>(&device))
        return dv2c->getImageGeometry(name);
    return nullptr;
}

vk::MatrixT<float, 3, 3> imageColorMatrix(const vk::measurement::DeviceDescription& device)
{
    if (const auto* dvt = dynamic_cast<const vk::measurement::DVTxDeviceDescription*>(&device))
        return dvt->getImageColorSpaceToXYZ();
    if (const auto* dv2c = dynamic_cast<const vk::measurement::DV2CDeviceDescription*>(&device))
        return dv2c->getImageColorSpaceToXYZ();
    return vk::MatrixT<float, 3, 3>::Zero();
}

// Walks the attribute list of the first header, so that no size field in
// it can make the OpenEXR reader allocate more than the file holds.
void checkHeaderSizes(std::istream& in, std::uint64_t fileSize)
{
    const auto fail = [] { throw std::runtime_error("damaged OpenEXR header"); };
    // The magic number takes the first four bytes and the version the next four. Reading all eight
    // leaves the stream at the first attribute.
    std::array<char, 8> start{};
    if (!in.read(start.data(), start.size()) || !Imf::isImfMagic(start.data()))
        fail();
    const auto readText = [&](std::string& text) {
        text.clear();
        char c;
        while (in.get(c) && c != '\0') {
            if (text.size() == 256)
                fail();
            text.push_back(c);
        }
        // The loop above also ends when the input does. The stream state tells that case from a
        // proper closing zero byte.
        if (!in)
            fail();
    };
    std::string name, type;
    for (;;) {
        readText(name);
        // An empty name, a lone zero byte, closes the attribute list.
        if (name.empty())
            break;
        readText(type);
        unsigned char bytes[4];
        if (!in.read(reinterpret_cast<char*>(bytes), 4))
            fail();
        // The size is stored with its lowest byte first and put together by hand, so the host's
        // byte order does not matter. The top byte is made unsigned before the shift, as it could
        // otherwise reach the sign bit of an int.
        const std::uint32_t size = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
        // The position now lies just behind the size field, so the difference below is what the
        // file has left. In a file of 1000 bytes at position 340, a size of 660 passes and 661
        // fails.
        const auto position = static_cast<std::uint64_t>(in.tellg());
        if (size > 0x7fffffffu || size > fileSize - position)
            fail();
        in.seekg(static_cast<std::streamoff>(size), std::ios::cur);
    }
    // The caller reads the same stream again from its start.
    in.clear();
    in.seekg(0);
}

struct ImageHeader
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::string> channels;
};

ImageHeader readImageHeader(const boost::filesystem::path& path)
{
    // A FIFO or a device in the image's place is refused, never waited for.
    vk::ExrFileInput stream(path.native());
    if (!stream.opened())
        throw vk::FileReadError(path.native(), stream.openError());
    // Must come before Header::readFrom, which allocates by the sizes this walk has compared with
    // the file.
    checkHeaderSizes(stream.stream(), stream.size());
    int version = 0;
    {
        // Header::readFrom expects the stream behind the magic number and version, and takes the
        // version as an argument. These eight bytes serve both needs.
        char start[8];
        stream.read(start, 8);
        version = static_cast<unsigned char>(start[4]) | static_cast<unsigned char>(start[5]) << 8
                | static_cast<unsigned char>(start[6]) << 16 | static_cast<unsigned char>(start[7]) << 24;
    }
    Imf::Header header;
    header.readFrom(stream, version);
    const Imath::Box2i window = header.dataWindow();
    ImageHeader result;
    // A window whose maximum lies below its minimum is empty. Width and height then stay 0, which
    // cannot match an instrument.
    if (window.max.x >= window.min.x && window.max.y >= window.min.y) {
        // Both ends belong to the window, so 0 to 479 is 480 pixels. The subtraction is done in 64
        // bits because the extremes of int would overflow it.
        result.width = std::uint64_t(std::int64_t(window.max.x) - window.min.x + 1);
        result.height = std::uint64_t(std::int64_t(window.max.y) - window.min.y + 1);
    }
    // OpenEXR lists channels sorted by name, so an RGB file arrives as B, G, R. readImagePixels
    // puts them back in order.
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        result.channels.push_back(it.name());
    return result;
}

// The three channels in R, G, B order when the file names them so, else in
// the file's order.
vk::Image<float> readImagePixels(const boost::filesystem::path& path, const ImageHeader& expected)
{
    vk::ExrFileInput stream(path.native());
    if (!stream.opened())
        throw vk::FileReadError(path.native(), stream.openError());
    // The expected header must describe this same file: it sizes the buffer, while the window that
    // places the pixels is taken from the file here.
    Imf::InputFile file(stream);
    const Imath::Box2i window = file.header().dataWindow();
    std::vector<std::string> names = expected.channels;
    const auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (has("R") && has("G") && has("B"))
        names = {"R", "G", "B"};
    vk::Image<float> image(expected.width, expected.height, 1, names.size());
    Imf::FrameBuffer frame;
    // Channels are interleaved. Three floats make a pixel stride of 12 bytes, and a row of 480
    // pixels takes 5760.
    const std::size_t xStride = sizeof(float) * names.size();
    // Each slice starts at its channel's float within the first pixel. Slice::Make shifts the base
    // by the window's origin, so a window not starting at 0 still lands at the start of the
    // buffer. Asking for FLOAT lets OpenEXR convert files stored in half precision.
    for (std::size_t c = 0; c < names.size(); ++c)
        frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, image.data() + c, window, xStride,
                                                xStride * std::size_t(expected.width)));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return image;
}

} // namespace

// The two fixed sizes are tested before the Orvanox rule, so they win should that rule accept them
// too. Just the Orvanox description is told the size, as it covers several.
std::shared_ptr<vk::measurement::DeviceDescription> makeImageDeviceDescription(std::uint64_t width,
                                                                               std::uint64_t height,
                                                                               const std::wstring& serialNumber)
{
    if (width == 480 && height == 360)
        return std::make_shared<vk::measurement::DVT44DeviceDescription>(serialNumber);
    if (width == 400 && height == 320)
        return std::make_shared<vk::measurement::HGTColvaneDeviceDescription>(serialNumber);
    if (vk::measurement::HGTOrvanoxDeviceDescription::isValidOrvanoxResolution(width, height))
        return std::make_shared<vk::measurement::HGTOrvanoxDeviceDescription>(serialNumber, width, height);
    throw std::runtime_error(formatted("Unsupported image resolution: %lld x %lld", static_cast<long long>(width),
                                       static_cast<long long>(height)));
}

std::shared_ptr<Measurement> readTelvanirSpectra(const boost::filesystem::path& file)
{
    vk::InputFileStream in(file.native());
    if (!in.is_open())
        throw vk::FileReadError(file.native(), in.openError());
    std::string line;
    if (!readLine(in, line, "Cannot read Telvanir data header line"))
        throw std::runtime_error("Cannot read Telvanir data header line");
    const std::vector<std::string> header = splitFields(line);
    // Two leading columns and at least two wavelengths. Empty fields are gone by now, so
    // "a;;b;400" has three fields and fails.
    if (header.size() < 4)
        throw std::runtime_error("Invalid Telvanir data header line");
    std::vector<float> wavelengths;
    for (std::size_t i = 2; i < header.size(); ++i)
        wavelengths.push_back(parseNumber(header[i], "Invalid Telvanir data header line"));

    auto device = std::make_shared<vk::measurement::DVT44DeviceDescription>(L"unknown");
    // Names are checked as they come, so that a long file of unknown lines
    // holds no more than the instrument's geometries.
    std::map<std::string, vk::Spectrum> spectra;
    while (readLine(in, line, "Cannot read Telvanir data line")) {
        const std::vector<std::string> fields = splitFields(line);
        // A line holding nothing but ";" has no fields either and ends the data just as a blank
        // one does.
        if (fields.empty())
            break;
        // With 32 wavelengths from 400 to 710, a line of 33 fields holds a name, the unused field
        // and 31 values, so 710 is dropped and 31 + 2 matches. The drop lasts for the rest of the
        // file: a later line with all 32 values then fails the count below.
        if (fields.size() == wavelengths.size() + 1 && wavelengths.back() == 710.0f)
            wavelengths.pop_back();
        if (fields.size() != wavelengths.size() + 2)
            throw std::runtime_error("Invalid Telvanir data line");
        const std::wstring name = utils::toWideString(fields[0], utils::StringEncoding::Utf8);
        if (!device->getSpectralGeometry(name))
            throw std::runtime_error("Unknown specral geometry name: " + fields[0]);
        std::vector<float> values;
        for (std::size_t i = 2; i < fields.size(); ++i)
            values.push_back(parseNumber(fields[i], "Invalid Telvanir data line"));
        spectra.insert_or_assign(fields[0], vk::Spectrum(wavelengths, values));
    }
    // The loop ends alike at the end of the file and at a read error. Without this test a failing
    // disk would give a shortened measurement.
    if (in.bad())
        throw std::runtime_error("Cannot read Telvanir data line");

    auto measurement = std::make_shared<Measurement>(Measurement::InstrumentPointer(device),
                                                     vk::widePath(file.parent_path().filename()));
    // The geometry is looked up again because the map keeps just names and spectra. The loop above
    // let no unknown name in.
    for (const auto& [name, spectrum] : spectra) {
        const auto geometry = device->getSpectralGeometry(utils::toWideString(name, utils::StringEncoding::Utf8));
        measurement->addSample(Measurement::SamplePointer(
            vk::measurement::ReflectanceSample::fromReflectanceFactor(spectrum, geometry)));
    }
    return measurement;
}

std::shared_ptr<Measurement> readExrImages(const std::wstring& measurementName, const boost::filesystem::path& folder,
                                           const std::wstring& prefix)
{
    std::shared_ptr<Measurement> result;
    ImageDevice device;
    const std::wstring upperPrefix = upperCase(prefix);
    // The order of a directory is not specified, so in a folder of mixed sizes the file system
    // decides which image counts as the first.
    for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (extension != ".EXR")
            continue;
        // An image whose name has no wide form cannot name its geometry; the
        // others of the folder still count.
        std::wstring fileName;
        try {
            const std::wstring path = vk::widePath(entry.path());
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
            // text.
            fileName = path.substr(path.rfind(L'/') + 1);
        } catch (const vk::InvalidPathName& e) {
            BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning) << L"Image skipped: " << e.message();
            continue;
        }
        std::wstring geometryName;
        if (prefix.empty()) {
            geometryName = fileName.substr(0, fileName.size() - extension.size());
        } else {
            // The prefix, a separator, at least one character of the
            // geometry's name and ".exr".
            if (fileName.size() < prefix.size() + 1 + 1 + 4)
                continue;
            // The length test above makes this cut and the index below valid.
            if (upperCase(fileName.substr(0, prefix.size())) != upperPrefix)
                continue;
            if (std::iswalnum(static_cast<wint_t>(fileName[prefix.size()])))
                continue;
            // For "paint_r45as45.EXR" with the prefix "paint", the name starts at 6 and is 17 - 5
            // - 1 - 4 = 7 characters long: "r45as45".
            geometryName = fileName.substr(prefix.size() + 1, fileName.size() - prefix.size() - 1 - 4);
        }

        const ImageHeader header = readImageHeader(entry.path());
        // Created with the first image that counts, so that null tells callers the folder had
        // none.
        if (!result) {
            device.device = makeImageDeviceDescription(header.width, header.height, L"unknown");
            device.toXYZ = imageColorMatrix(*device.device);
            result = std::make_shared<Measurement>(Measurement::InstrumentPointer(device.device), measurementName);
        }
        const auto geometry = imageGeometry(*device.device, geometryName);
        if (!geometry)
            throw std::runtime_error("Unknown image geometry name: "
                                     + utils::toNarrowString(geometryName, utils::StringEncoding::AnsiCodePage));
        // A wrong number of channels ends in the same message, which then shows two equal sizes.
        if (header.width != geometry->getWidthPixel() || header.height != geometry->getHeightPixel()
            || header.channels.size() != vk::measurement::getNumberOfChannels(device.toXYZ))
            throw std::runtime_error(formatted("Differently sized images found: (%lld x %lld)",
                                               static_cast<long long>(header.width),
                                               static_cast<long long>(header.height))
                                     + formatted(" != (%lld x %lld)", static_cast<long long>(geometry->getWidthPixel()),
                                                 static_cast<long long>(geometry->getHeightPixel())));
        vk::Image<float> image = readImagePixels(entry.path(), header);
        result->addSample(Measurement::SamplePointer(
            vk::measurement::ReflectanceSample::fromReflectanceFactor(std::move(image), device.toXYZ, geometry)));
    }
    return result;
}

// Images in the folder itself win, and "images_0" is searched when there are none. A missing
// "images_0" makes the directory iterator throw, while an empty one gives the spectral measurement
// alone.
std::shared_ptr<Measurement> readTelAppDirectory(const boost::filesystem::path& folder)
{
    const std::shared_ptr<Measurement> spectral = readTelvanirSpectra(folder / "spectra.csv");
    std::shared_ptr<Measurement> images = readExrImages(spectral->getName(), folder, {});
    if (!images)
        images = readExrImages(spectral->getName(), folder / "images_0", {});
    if (!images)
        return spectral;
    for (const auto& sample : *spectral)
        images->addSample(Measurement::SamplePointer(sample->copy()));
    return images;
}

std::shared_ptr<Measurement> readCxFAndExr(const boost::filesystem::path& cxfFile)
{
    const auto reader = cxf::CxFReadAdaptor::create(vk::widePath(cxfFile));
    std::shared_ptr<const Measurement> cxfMeasurement;
    // Entries of the CxF file that are not a Measurement are passed over. A null reader skips the
    // loop and ends in the same error as a file without measurements.
    for (std::size_t i = 0; reader && !cxfMeasurement && i < reader->getMeasurementCount(); ++i)
        cxfMeasurement = std::dynamic_pointer_cast<const Measurement>(reader->readMeasurement(i));
    if (!cxfMeasurement)
        throw std::runtime_error("No measurement in CxF file");
    const std::wstring prefix = vk::widePath(cxfFile.stem());
    // A bare "paint.cxf" has an empty parent path, which cannot be listed. Making it absolute
    // first gives the current directory.
    const boost::filesystem::path folder = boost::filesystem::absolute(cxfFile).parent_path();
    std::shared_ptr<Measurement> images = readExrImages(cxfMeasurement->getName(), folder, prefix);
    // Unlike readTelAppDirectory, this reader does not fall back to the spectral samples alone.
    if (!images)
        throw std::runtime_error("Cannot find any EXR files for the CXF file");
    for (const auto& sample : *cxfMeasurement)
        images->addSample(Measurement::SamplePointer(sample->copy()));
    return images;
}

} // namespace KELMIRO::import
