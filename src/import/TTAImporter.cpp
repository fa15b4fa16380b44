/*
 * Turns a folder holding a keyword CSV and TIFF textures into an SVBRDF material. TTA_CSV only
 * checks that the path is a directory and wraps it in a TTAMaterialSource; createImporter then
 * makes a fresh TTAMaterialImporter, whose prepare scans the folder into a TTAFileSet and loads
 * that set into TTAMaterialData. collectResources writes maps and uniform values from this data,
 * so prepare has to run before it. Missing or refused input is logged and reported as false, null
 * or an empty list, while a number that cannot be read leaves as an exception.
 */
#include "import/TTAImporter.h"

#include "brdf/BrdfModelInfo.h"
#include "import/QuotedPath.h"
#include "import/SRGBDecoding.h"
#include "utils/FreeImageReading.h"
#include "utils/Paths.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/regex.hpp>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>

namespace KELMIRO::import {

using base::logging::ESeverity;

namespace {

// Semantics under which collectResources sets its uniform values. The tests read the same slots by
// the literal numbers 5 and 6, so a change here has to be made there too.
constexpr int ttaLobeSemantic = 5;
constexpr int ttaFresnelSemantic = 6;

std::string trimmed(const std::string& text)
{
    const char* const space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    // Text made only of blanks has no first character to keep. Without this return, substr would
    // get npos as its start and throw std::out_of_range.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Each character of separators splits by itself, and neighbouring separators are not merged: "a
// b" split at a space gives "a", "" and "b". Even an empty text gives one empty part, so callers
// may read element 0 without a check.
std::vector<std::string> splitAt(const std::string& text, const char* separators)
{
    std::vector<std::string> parts;
    boost::algorithm::split(parts, text, boost::algorithm::is_any_of(separators));
    return parts;
}

// The decimal number at the start of the text; what follows is ignored.
float leadingFloat(const std::string& text)
{
    const std::wstring wide = vk::latin1_to_wstring(text);
    float value = 0.0f;
    // Where the number ended is not looked at, which is what lets "10.0mm_" read as 10. Only an
    // error code counts as failure; it is thrown, and nothing in load, prepare or createImporter
    // catches it.
    const auto [whole, error] = vk::finiteFromString(wide, value);
    if (error != std::errc{})
        vk::throwNumberParseError<float>(error, wide);
    return value;
}

// Integer counterpart of leadingFloat, used for the three leading numbers of a spectrum. It fails
// in the same way, by an exception that passes through load to the caller of createImporter.
int leadingInt(const std::string& text)
{
    int value = 0;
    const auto [whole, error] = vk::fromString<int>(text, value);
    if (error != std::errc{})
        vk::throwNumberParseError<int>(error, vk::latin1_to_wstring(text));
    return value;
}

// "first step count value..." separated by single spaces; further parts
// are ignored. False when there are fewer values than the count says.
bool readSpectrum(const std::string& value, vk::Spectrum& spectrum)
{
    spectrum = vk::Spectrum();
    const std::vector<std::string> parts = splitAt(trimmed(value), " ");
    // Three header numbers and at least one value are needed. This also guards the reads of
    // parts[0] to parts[2] below.
    if (parts.size() < 4)
        return false;
    const int first = leadingInt(parts[0]);
    const int step = leadingInt(parts[1]);
    const int count = leadingInt(parts[2]);
    // In 64 bits: a count near INT_MAX must not wrap past the part check.
    if (count < 1 || static_cast<std::int64_t>(count) + 3 > static_cast<std::int64_t>(parts.size()))
        return false;
    std::vector<float> wavelengths, values;
    for (int i = 0; i < count; ++i) {
        // Computed in double, so a large step times the index cannot overflow an int. With "400 10
        // 3 ..." the wavelengths come out as 400, 410 and 420.
        wavelengths.push_back(static_cast<float>(static_cast<double>(first) + static_cast<double>(i) * step));
        values.push_back(leadingFloat(parts[static_cast<std::size_t>(i) + 3]));
    }
    spectrum = vk::Spectrum(wavelengths, values);
    return !spectrum.empty();
}

bool readTriple(const std::string& value, std::array<float, 3>& triple)
{
    const std::vector<std::string> parts = splitAt(value, " ");
    if (parts.size() != 3)
        return false;
    // All three are parsed before triple is assigned, so a number that throws leaves the old
    // colour whole.
    const std::array<float, 3> read{leadingFloat(parts[0]), leadingFloat(parts[1]), leadingFloat(parts[2])};
    triple = read;
    return true;
}

// What a texture is used for. Bump is told apart from unknown only so that load can log a
// different warning; neither is stored.
enum class Role { diffuse, specular, roughness, normal, bump, unknown };

Role roleOf(const std::wstring& stem)
{
    // The order decides when a name contains more than one of these texts, since the first match
    // wins: a stem with both "Normal" and "Roughness" is taken as roughness.
    const std::pair<const wchar_t*, Role> roles[] = {{L"DiffuseColor", Role::diffuse},
                                                     {L"SpecularColor", Role::specular},
                                                     {L"Roughness", Role::roughness},
                                                     {L"Normal", Role::normal},
                                                     {L"Bump", Role::bump}};
    for (const auto& [text, role] : roles) {
        if (boost::algorithm::icontains(stem, text))
            return role;
    }
    return Role::unknown;
}

// The spellings that load compares against. Its last branch takes whatever is left as the
// reflectivity, so a keyword added here needs its own branch there, or its value would land in
// that field.
const std::vector<std::string>& keywords()
{
    static const std::vector<std::string> all{"Name",         "Material",          "DiffuseColorSpec",
                                              "DiffuseColorLRGB", "SpecularColorSpec", "SpecularColorLRGB",
                                              "Roughness",    "RoughnessMin",      "RoughnessMax",
                                              "Reflectivity"};
    return all;
}

// Letter case is ignored in the file, but the table's own spelling is returned, so load can
// compare with plain equality: "roughness" comes back as "Roughness".
std::optional<std::string> knownKeyword(const std::string& text)
{
    for (const std::string& keyword : keywords()) {
        if (boost::algorithm::iequals(keyword, text))
            return keyword;
    }
    return std::nullopt;
}

} // namespace

std::wstring TTA_CSV::name() const
{
    return L"TTA_CSV";
}

Importer::SourceList TTA_CSV::import(const boost::filesystem::path& input, std::uint64_t* count)
{
    const boost::filesystem::path absolute = boost::filesystem::absolute(input);
    boost::system::error_code error;
    // With the error code argument a path that is missing or cannot be examined gives false
    // instead of an exception, and so ends in the same log line as a plain file.
    if (!boost::filesystem::is_directory(absolute, error)) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Path " << quotedPath(absolute) << L" is not a valid directory";
        return {};
    }
    std::shared_ptr<TTAMaterialSource> source;
    // The source keeps the directory as wide text. A path without a wide form is refused here,
    // before any source exists.
    try {
        source = std::make_shared<TTAMaterialSource>(vk::widePath(absolute));
    } catch (const vk::InvalidPathName& e) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Cannot import " << e.message();
        return {};
    }
    // Written only on success; on the refusals above the caller's value stays as it was.
    if (count != nullptr)
        *count = 1;
    return {source};
}

bool TTA_CSV::takesDirectory() const
{
    return true;
}

TTAMaterialSource::TTAMaterialSource(std::wstring directory)
    : MaterialSource(L"TTA"), directoryPath(std::move(directory))
{
}

bool TTAMaterialSource::accepts(const ImporterSettings&) const
{
    return true;
}

std::shared_ptr<MaterialImporter> TTAMaterialSource::createImporter()
{
    // Each call builds a new importer and reads the folder again, so changes on disk between two
    // calls are picked up and importers share no data.
    auto importer = std::make_shared<TTAMaterialImporter>();
    if (!importer->prepare(directoryPath))
        return nullptr;
    return importer;
}

bool TTAFileSet::scan(const std::wstring& path, base::logging::Logger& logger)
{
    directory = path;
    // The set may be scanned again for another folder. Without the reset the old keyword file
    // would be kept, because the loop only fills an empty one.
    keywordFile.clear();
    textures.clear();
    const boost::filesystem::path absolute = utils::absolutePath(vk::utf8BoostPath(path));
    // regex_match has to cover the whole name, so "x.csv" and "notes_csv" both count as keyword
    // files, while "Texture.tiff" fails the texture pattern because of its last letter.
    static const boost::wregex csvName(L".*csv", boost::regex::icase);
    static const boost::wregex textureName(L".*Texture\\.tif", boost::regex::icase);
    boost::system::error_code error;
    // A folder that cannot be opened sets error and the loop never starts, which ends in the "No
    // CSV file" result below. An error while advancing stops the listing but keeps what was found
    // so far.
    for (boost::filesystem::directory_iterator entry(absolute, error), end; !error && entry != end;
         entry.increment(error)) {
        boost::system::error_code statusError;
        if (boost::filesystem::is_directory(entry->path(), statusError))
            continue;
        // A name that is not UTF-8 has no wide form to be matched and read
        // under; the rest of the folder still counts.
        std::wstring filePath;
        std::wstring fileName;
        try {
            filePath = vk::widePath(entry->path());
            fileName = vk::widePath(entry->path().filename());
        } catch (const vk::InvalidPathName& e) {
            BOOST_LOG_SEV(logger, ESeverity::warning) << L"File skipped: " << e.message();
            continue;
        }
        if (boost::regex_match(fileName, csvName)) {
            // Further CSV files are passed over silently. Which one comes first depends on the
            // order in which the file system lists them, not on their names.
            if (keywordFile.empty()) {
                keywordFile = filePath;
                BOOST_LOG_SEV(logger, ESeverity::info) << L"CSV found: " << quotedPath(fileName);
            }
        } else if (boost::regex_match(fileName, textureName)) {
            textures.push_back(filePath);
            BOOST_LOG_SEV(logger, ESeverity::info) << L"Texture found: " << quotedPath(fileName);
        }
    }
    if (keywordFile.empty()) {
        BOOST_LOG_SEV(logger, ESeverity::error) << L"No CSV file found in directory " << quotedPath(absolute);
        return false;
    }
    return true;
}

bool TTAMaterialData::load(const TTAFileSet& files, base::logging::Logger& logger)
{
    // A FIFO or a device in the file's place is refused, never waited for.
    vk::InputFileStream stream(vk::utf8Path(files.keywordFile));
    if (stream.openError().category() == vk::notARegularFileCategory()) {
        BOOST_LOG_SEV(logger, ESeverity::error) << "Cannot read the keyword file: " << stream.failureText();
        return false;
    }
    std::string line;
    while (stream && std::getline(stream, line)) {
        // getline removes only the line feed. The name is stored untrimmed, so "[Name],Red paint"
        // from a file with CR LF line ends would otherwise keep the carriage return.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Searching backwards from position 0 can only match there, so this asks whether the first
        // character that is not blank is '#'.
        if (trimmed(line).rfind('#', 0) == 0)
            continue;
        // Comma and semicolon both separate, and only the second field is used as the value:
        // "[Name],Red, matte" gives the name "Red".
        const std::vector<std::string> fields = splitAt(line, ",;");
        const std::string field = trimmed(fields[0]);
        // The size test comes first because front and back need a character to read, and because
        // the brackets are cut off with size() - 2 below.
        if (field.size() < 2 || field.front() != '[' || field.back() != ']')
            continue;
        const std::optional<std::string> keyword = knownKeyword(field.substr(1, field.size() - 2));
        if (!keyword)
            continue;
        if (fields.size() < 2) {
            BOOST_LOG_SEV(logger, ESeverity::warning)
                << L"Keyword " << vk::latin1_to_wstring(field) << L" not handled yet";
            continue;
        }
        const std::string& value = fields[1];
        const auto failed = [&] {
            BOOST_LOG_SEV(logger, ESeverity::error) << L"Failed to load " << vk::latin1_to_wstring(field);
            return false;
        };
        // Each keyword overwrites its field, so when one appears twice the later line wins. Fields
        // that are never named keep the defaults from the struct.
        if (*keyword == "Name") {
            name = vk::latin1_to_wstring(value);
        } else if (*keyword == "Material") {
            const std::string type = trimmed(value);
            if (!boost::algorithm::iequals(type, "GGXLambert")) {
                BOOST_LOG_SEV(logger, ESeverity::error) << L"Unsupport material type: " << vk::latin1_to_wstring(type);
                return false;
            }
        } else if (*keyword == "DiffuseColorSpec") {
            if (!readSpectrum(value, diffuseSpectrum))
                return failed();
        } else if (*keyword == "SpecularColorSpec") {
            if (!readSpectrum(value, specularSpectrum))
                return failed();
        } else if (*keyword == "DiffuseColorLRGB") {
            if (!readTriple(value, diffuseRGB))
                return failed();
        } else if (*keyword == "SpecularColorLRGB") {
            if (!readTriple(value, specularRGB))
                return failed();
        } else if (*keyword == "Roughness") {
            roughness = leadingFloat(value);
        } else if (*keyword == "RoughnessMin") {
            roughnessMin = leadingFloat(value);
        } else if (*keyword == "RoughnessMax") {
            roughnessMax = leadingFloat(value);
        } else {
            reflectivity = leadingFloat(value);
        }
    }

    // Both numbers need a decimal point and the text must end in "mm_": "12.5x10.0mm_" matches,
    // "12x10mm_" does not and leaves the size at 1 by 1.
    static const boost::wregex sizeText(L"[0-9]*\\.[0-9]*x[0-9]*\\.[0-9]*mm_");
    for (const std::wstring& path : files.textures) {
        // A texture lost here would leave the material without its map and
        // the import a success.
        boost::system::error_code error;
        vk::Image<float> read;
        std::string refusal;
        // The existence check goes first, so a file that has vanished since the scan is never
        // handed to the reader and gets only the second message, without a refusal text.
        if (!boost::filesystem::exists(vk::utf8BoostPath(path), error)
            || !utils::readImageIntoImageBase(path, read, true, nullptr, &refusal)) {
            if (!refusal.empty())
                BOOST_LOG_SEV(logger, ESeverity::error)
                    << L"The texture file " << quotedPath(path) << L" is refused: " << vk::fromUtf8Replacing(refusal);
            BOOST_LOG_SEV(logger, ESeverity::error) << L"Failed to load texture file " << quotedPath(path);
            continue;
        }
        TTATexture texture{utils::Texture<float>(std::move(read)), {1.0, 1.0}};
        const std::wstring stem = vk::widePath(vk::utf8BoostPath(path).stem());
        boost::wsmatch match;
        if (boost::regex_search(stem, match, sizeText)) {
            const std::string text = vk::to_plain_ascii_string(match.str(), '?');
            std::cout << text << std::endl;
            // The pattern guarantees an 'x', so it is always found. In "12.5x10.0mm_" it is at
            // index 4, which gives "12.5" and "10.0mm_"; the unit behind the second number is
            // ignored by leadingFloat.
            const std::size_t x = text.find('x');
            texture.physicalSize = {leadingFloat(text.substr(0, x)), leadingFloat(text.substr(x + 1))};
        }
        // With several textures of one role the last one listed replaces the earlier ones.
        switch (roleOf(stem)) {
        case Role::diffuse:
            diffuse = std::move(texture);
            break;
        case Role::specular:
            specular = std::move(texture);
            break;
        case Role::roughness:
            roughnessTexture = std::move(texture);
            break;
        case Role::normal:
            normal = std::move(texture);
            break;
        case Role::bump:
            BOOST_LOG_SEV(logger, ESeverity::warning) << L"Texture " << quotedPath(stem) << L" not handled yet";
            break;
        case Role::unknown:
            BOOST_LOG_SEV(logger, ESeverity::warning) << L"Texture " << quotedPath(stem) << L" unknown";
            break;
        }
    }
    return true;
}

TTAMaterialImporter::TTAMaterialImporter() : SvbrdfImporter(L"TTA") {}

TTAMaterialImporter::~TTAMaterialImporter() = default;

bool TTAMaterialImporter::prepare(const std::wstring& directory)
{
    // The scan has to come first because load reads the paths it stored.
    if (!fileSet.scan(directory, log()))
        return false;
    const bool loaded = materialData.load(fileSet, log());
    // Set even when load returned false, with whatever name was read until then. If load throws,
    // this line is not reached.
    setMaterialName(ymf::escapeNodeName(materialData.name));
    return loaded;
}

bool TTAMaterialImporter::fillMetaData(ymf::YmfDocEntry&, MetaDataImportCallback&)
{
    // Only warns: neither argument is touched, and true is returned so that the lack of metadata
    // does not count as a failure.
    BOOST_LOG_SEV(log(), ESeverity::warning)
        << "Migration of TTA_CSV metadata into Vemko Ymf metadata definition not implemented yet";
    return true;
}

bool TTAMaterialImporter::collectResources(ymf::YmfMaterialNode&, utils::ProgressListener*)
{
    // Starts from an empty SVBRDF, so a second call does not keep maps or values from the first.
    svbrdf.clear();
    setBrdfModel(brdf::isotropicGgxSchlickModelId);
    const auto topLeft = ymf::TextureOrigin::TOP_LEFT;

    const auto writeColor = [&](const TTATexture& slot, const char* role, bool diffuseSlot) {
        // A slot has no pixel data when no texture of its role was found or its file could not be
        // read. load has already logged the latter, so nothing is said here.
        if ((slot.image.data() == nullptr))
            return;
        if (slot.image.channels() != 3) {
            BOOST_LOG_SEV(log(), ESeverity::warning)
                << role << " texture doesn't have three channels - skipped";
            return;
        }
        // decodeSRGB works on the object it is given, so it gets a local texture that is then
        // moved into the map, while the slot is only read.
        utils::Texture<float> image(slot.image);
        decodeSRGB(image);
        if (diffuseSlot)
            writeDiffuseColorMap(std::move(image), ymf::resource::colorSpecSRGB_E(), topLeft, slot.physicalSize.data());
        else
            writeSpecularColorMap(std::move(image), ymf::resource::colorSpecSRGB_E(), topLeft, slot.physicalSize.data());
    };
    writeColor(materialData.diffuse, "Diffuse", true);
    writeColor(materialData.specular, "Specular", false);

    if (materialData.normal.image.data() != nullptr) {
        // The loop below steps three floats per pixel, so another channel count would misread the
        // image or run past its end.
        if (materialData.normal.image.channels() != 3) {
            BOOST_LOG_SEV(log(), ESeverity::warning) << "Normal texture doesn't have three channels - skipped";
        } else {
            utils::Texture<float> image(materialData.normal.image);
            float* values = image.data();
            const std::size_t pixels = image.width() * image.height() * image.depth();
            for (std::size_t p = 0; p < pixels; ++p, values += 3) {
                // Brings stored values from 0..1 to -1..1 and scales the vector to length one. A
                // pixel of 0.75, 0.75, 0.75 becomes 0.5 in each channel, has length 0.866 and ends
                // as 0.577 each.
                for (int c = 0; c < 3; ++c)
                    values[c] = 2.0f * values[c] - 1.0f;
                const float length = std::sqrt(values[0] * values[0] + values[1] * values[1] + values[2] * values[2]);
                // A pixel of exactly 0.5 in each channel gives the zero vector. It is left as it
                // is, since dividing by its length would produce NaN.
                if (length > 0.0f) {
                    for (int c = 0; c < 3; ++c)
                        values[c] /= length;
                }
            }
            writeNormalMap(std::move(image), topLeft, materialData.normal.physicalSize.data());
        }
    }

    const TTATexture& roughnessSlot = materialData.roughnessTexture;
    // A roughness texture takes precedence: the plain Roughness value is used only when no such
    // texture was loaded.
    if (roughnessSlot.image.data() != nullptr) {
        const utils::Texture<float>& source = roughnessSlot.image;
        const std::size_t channels = source.channels();
        if (channels == 2 || channels > 3)
            BOOST_LOG_SEV(log(), ESeverity::warning)
                << "Textures doesn't have expected number of channels - using just the first channel";
        utils::Texture<float> image(vk::Image<float>(source.width(), source.height(), source.depth(), 1));
        const std::size_t pixels = source.width() * source.height() * source.depth();
        const float low = materialData.roughnessMin;
        const float range = materialData.roughnessMax - materialData.roughnessMin;
        for (std::size_t p = 0; p < pixels; ++p) {
            const float* in = source.data() + p * channels;
            // The weights add up to 32, so a grey pixel keeps its value: 0.5 in all three channels
            // gives 16 / 32 = 0.5.
            const float t = channels == 3 ? (11.0f * in[0] + 16.0f * in[1] + 5.0f * in[2]) / 32.0f : in[0];
            const float roughness = low + range * t;
            // The map stores the square of the roughness. With a minimum of 0.1, a maximum of 0.5
            // and a texture value of 0.5, the roughness is 0.1 + 0.4 * 0.5 = 0.3 and 0.09 is
            // stored.
            image.data()[p] = roughness * roughness;
        }
        writeLobeParametersMap(std::move(image), topLeft, roughnessSlot.physicalSize.data());
    } else {
        // Unlike the map, the uniform value goes in without squaring: 0.3 in the keyword file
        // stays 0.3.
        svbrdf.setUniformParameter(ttaLobeSemantic, materialData.roughness);
    }
    svbrdf.setUniformParameter(ttaFresnelSemantic, materialData.reflectivity);
    return true;
}

} // namespace KELMIRO::import
