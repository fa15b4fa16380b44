/*
 * Reads a table of reflectance values into measurements, one for each sample name. The header line
 * decides whether the file is such a table and where the geometry and the wavelengths stand; each
 * later row then adds one spectrum under its geometry to its sample. A file that does not look
 * like a table makes read return false, while a bad row or number in one throws. Results gather in
 * a local map and reach the member only at the end, so measurement finds nothing after a failed
 * read.
 */
#include "import/CSVReader.h"

#include "utils/logging/Logger.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"
#include "vk/color/Spectrum.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SpotGeometry.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace KELMIRO::import {

namespace {

using Severity = base::logging::ESeverity;
using Fields = std::vector<std::wstring>;

// One line without its line feed (and a carriage return before it); none at
// the end of the file. Throws for a line beyond the limit.
std::optional<std::string> readLine(std::istream& stream, std::size_t lineNumber)
{
    // Taking bytes from the buffer one at a time lets the limit stop an endless line before it is
    // stored.
    std::streambuf& buffer = *stream.rdbuf();
    std::string line;
    int c = buffer.sbumpc();
    // Only an end before the first byte means there is no line. A last line without a line feed is
    // still returned, and a file ending in a line feed gives no extra empty line.
    if (c == std::char_traits<char>::eof())
        return std::nullopt;
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = buffer.sbumpc()) {
        // Tested before the byte is added, so a line of exactly maxLineLength bytes passes; a
        // carriage return counts towards it.
        if (line.size() == CSVReader::maxLineLength)
            throw std::invalid_argument("CSV line " + std::to_string(lineNumber) + " is longer than "
                                        + std::to_string(CSVReader::maxLineLength) + " bytes");
        line.push_back(static_cast<char>(c));
    }
    if (c == '\n' && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Each byte is the character of the same code; fields end at ',' and ';'.
Fields splitFields(const std::string& line, std::size_t lineNumber)
{
    // Starting with one field means that even an empty line yields one, so header[0] always
    // exists. "a,,b" gives three fields, the middle one empty; quotes have no special meaning.
    Fields fields(1);
    for (const char c : line) {
        if (c == ',' || c == ';') {
            if (fields.size() == CSVReader::maxFields)
                throw std::invalid_argument("CSV line " + std::to_string(lineNumber) + " has more than "
                                            + std::to_string(CSVReader::maxFields) + " fields");
            fields.emplace_back();
        } else {
            // Going through unsigned char keeps bytes from 0x80 up positive; where char is signed,
            // 0xE4 would otherwise become a negative value.
            fields.back().push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        }
    }
    return fields;
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

// The decimal number at the start of the text; what follows is ignored.
float leadingNumber(const std::wstring& text)
{
    float value = 0.0f;
    // Whether the whole text was consumed is deliberately not checked: the header "400nm" has to
    // give 400.
    const auto [consumedAll, error] = vk::finiteFromString(std::wstring_view(text), value);
    if (error != std::errc{})
        vk::throwNumberParseError<float>(error, std::wstring_view(text));
    return value;
}

std::string lineText(std::size_t lineNumber)
{
    return "CSV line " + std::to_string(lineNumber);
}

} // namespace

CSVReader::CSVReader()
    : CSVReader([] { return std::make_shared<vk::measurement::DV61DeviceDescription>(L"CSVImported"); })
{
}

CSVReader::CSVReader(InstrumentFactory makeInstrument)
    : makeInstrument(std::move(makeInstrument))
{
}

CSVReader::~CSVReader() = default;

bool CSVReader::read(const boost::filesystem::path& path)
{
    // Cleared first, so each way out before the final insert leaves the reader empty, not holding
    // the previous file's data.
    measurements.clear();
    // A FIFO or a device in the file's place is refused, never waited for.
    vk::InputFileStream stream(path.native());
    // This refusal is thrown with its reason; other failures to open only return false below.
    if (stream.openError().category() == vk::notARegularFileCategory())
        throw vk::FileReadError(path.native(), stream.openError());
    if (!stream.is_open())
        return false;

    std::size_t lineNumber = 1;
    const std::optional<std::string> headerLine = readLine(stream, lineNumber);
    if (!headerLine)
        return false;
    const Fields header = splitFields(*headerLine, lineNumber);
    static constexpr std::wstring_view sampleName = L"SampleName";
    // Only the start of the first field counts, in either case, so "samplename (ID)" is accepted.
    // The length test guards the comparison against a shorter field.
    if (header[0].size() < sampleName.size()
        || !equalsIgnoringCase(std::wstring_view(header[0]).substr(0, sampleName.size()), sampleName))
        return false;

    std::optional<std::size_t> geometryColumn;
    std::optional<std::size_t> spectralStart;
    std::vector<float> wavelengths;
    for (std::size_t column = 0; column < header.size(); ++column) {
        const std::wstring& name = header[column];
        // The length test comes first because size() - 2 would wrap around for a shorter name.
        if (name.size() >= 2 && equalsIgnoringCase(std::wstring_view(name).substr(name.size() - 2), L"nm")) {
            wavelengths.push_back(leadingNumber(name));
            // Only the first wavelength column is remembered; rows are read from there on as one
            // unbroken block in header order.
            if (!spectralStart)
                spectralStart = column;
        } else if (!geometryColumn && equalsIgnoringCase(name, L"MeasurementGeometry")) {
            geometryColumn = column;
        }
    }
    if (!geometryColumn)
        return false;

    const Instrument instrument = makeInstrument();
    const std::shared_ptr<const vk::measurement::DeviceDescription> device = instrument;
    // With SampleName, MeasurementGeometry, 400nm and 410nm, the geometry needs 2 fields and the
    // spectrum 2 + 2, so a row needs 4. Without wavelengths the geometry column alone decides.
    // Surplus fields are ignored.
    const std::size_t needed = std::max(*geometryColumn + 1, spectralStart.value_or(0) + wavelengths.size());
    std::map<std::wstring, std::shared_ptr<vk::measurement::AnyMeasurement>> read;
    std::vector<float> factors(wavelengths.size());
    while (const std::optional<std::string> line = readLine(stream, ++lineNumber)) {
        // A blank line, such as the one an editor leaves at the end, holds
        // no row.
        if (line->empty())
            continue;
        const Fields fields = splitFields(*line, lineNumber);
        if (fields.size() < needed)
            throw std::invalid_argument(lineText(lineNumber) + " has " + std::to_string(fields.size())
                                        + " fields; the geometry column and the spectral block need "
                                        + std::to_string(needed));
        const std::wstring& sample = fields[0];
        const std::wstring& geometryName = fields[*geometryColumn];
        // The table holds percent and the sample a factor, so 50 becomes 0.5. spectralStart is set
        // whenever there is a wavelength, so the loop never reads it empty.
        for (std::size_t i = 0; i < wavelengths.size(); ++i)
            factors[i] = leadingNumber(fields[*spectralStart + i]) * 0.01f;

        std::shared_ptr<const vk::measurement::Geometry> geometry = instrument->getGeometry(geometryName);
        // A null geometry and one that is not a spot geometry both fail this cast and go to the
        // error branch.
        if (auto spot = std::dynamic_pointer_cast<const vk::measurement::SpotGeometry>(geometry)) {
            auto& entry = read[sample];
            if (!entry)
                entry = std::make_shared<vk::measurement::Measurement>(device, sample);
            // Null when an earlier row marked this sample as unsupported; the row is then skipped
            // and the mark stays.
            if (auto* measurement = dynamic_cast<vk::measurement::Measurement*>(entry.get()))
                measurement->addSample(vk::measurement::Measurement::SamplePointer(
                    vk::measurement::ReflectanceSample::fromReflectanceFactor(vk::Spectrum(wavelengths, factors),
                                                                              spot)));
        } else {
            const std::wstring message
                = L"Geometry " + geometryName + L" is not supported by device " + instrument->getName();
            const std::string text = vk::toUtf8Replacing(message);
            BOOST_LOG_SEV(KELMIRO::logger(), Severity::error) << text;
            // Replaces whatever the sample had gathered, so one unsupported geometry marks the
            // whole sample, wherever its row stands in the file.
            read[sample] = std::make_shared<vk::measurement::UnsupportedMeasurement>(sample, text);
        }
    }
    measurements.insert(read.begin(), read.end());
    return true;
}

std::shared_ptr<const vk::measurement::AnyMeasurement> CSVReader::measurement(std::uint64_t index) const
{
    // The index is a position in the container's own order, not a row number. It is checked first
    // because stepping past the end is undefined.
    if (index >= measurements.size())
        throw std::out_of_range("invalid measurement index");
    return std::next(measurements.begin(), static_cast<std::ptrdiff_t>(index))->second;
}

} // namespace KELMIRO::import
