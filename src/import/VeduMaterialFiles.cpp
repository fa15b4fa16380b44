/*
 * Sorts the files directly inside one material directory into lists by the ending of their names.
 * scan resets the object, walks the directory once and puts each file in the first kind whose
 * pattern matches its whole name; files that match none are left out without a message.
 * hasResourceFiles then tells whether anything besides the XML description was found.
 */
#include "import/VeduMaterialFiles.h"

#include "import/QuotedPath.h"
#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/regex.hpp>

#include <optional>

namespace KELMIRO::import {

using base::logging::ESeverity;

// An error thrown midway leaves the lists partly filled, so the caller must clear them, as
// readMaterialDirectory does.
void VeduMaterialFiles::scan(const std::wstring& scannedDirectory, const std::string& materialName,
                             base::logging::Logger& log)
{
    // Runs before the arguments are copied, so they must not refer to this object's own directory
    // or name.
    clear();
    directory = scannedDirectory;
    name = materialName;

    constexpr auto flags = boost::regex::perl | boost::regex::icase;
    const boost::wregex xmlPattern(L".*xml", flags);
    // The whole name must match: "a_D.TIF" does, "a_x.tif" and "a_d.tiff" do not.
    const boost::wregex texturePattern(L".*_(dif|d|h|height|n|s|a|ccn)\\.tif", flags);
    const boost::wregex cxfPattern(L".*cxf", flags);
    const boost::wregex btfPattern(L".*btf", flags);
    const boost::wregex cpaPattern(L".*cpa", flags);
    const boost::wregex ymfPattern(L".*ymf", flags);

    const boost::filesystem::path absolute = boost::filesystem::absolute(vk::utf8BoostPath(directory));
    // The listing has no guaranteed order, and the lists keep whatever order it gives.
    for (const auto& entry : boost::filesystem::directory_iterator(absolute)) {
        // status() follows links, so a link to a directory is passed over too, and a link loop
        // throws here.
        if (boost::filesystem::is_directory(entry.status()))
            continue;
        // Names are UTF-8 on disk; a file whose name is not has no wide form
        // to be imported under.
        const std::optional<std::wstring> widePath = vk::tryFromUtf8(entry.path().native());
        if (!widePath) {
            BOOST_LOG_SEV(log, ESeverity::warning)
                << "File " << quotedPath(entry.path().filename()) << " skipped: its name is not valid UTF-8";
            continue;
        }
        const std::wstring& path = *widePath;
        const std::wstring fileName = vk::fromUtf8(entry.path().filename().native());
        if (boost::regex_match(fileName, xmlPattern)) {
            // Only the first XML file listed is kept; further ones are dropped without a message.
            if (xmlFile.empty()) {
                xmlFile = path;
                BOOST_LOG_SEV(log, ESeverity::info) << L"XML found: " << quotedPath(fileName);
            }
        } else if (boost::regex_match(fileName, texturePattern)) {
            textureFiles.push_back(path);
            BOOST_LOG_SEV(log, ESeverity::info) << L"Texture found: " << quotedPath(fileName);
        } else if (boost::regex_match(fileName, cxfPattern)) {
            cxfFiles.push_back(path);
            BOOST_LOG_SEV(log, ESeverity::info) << L"CxF found: " << quotedPath(fileName);
        } else if (boost::regex_match(fileName, btfPattern)) {
            btfFiles.push_back(path);
            BOOST_LOG_SEV(log, ESeverity::info) << L"BTF found: " << quotedPath(fileName);
        } else if (boost::regex_match(fileName, cpaPattern)) {
            cpaFiles.push_back(path);
            BOOST_LOG_SEV(log, ESeverity::info) << L"CPA found: " << quotedPath(fileName);
        } else if (boost::regex_match(fileName, ymfPattern)) {
            ymfFiles.push_back(path);
            BOOST_LOG_SEV(log, ESeverity::info) << L"Ymf found: " << quotedPath(fileName);
        }
    }
}

// Resets the tile size as well, so a value from an earlier directory cannot carry over into the
// next scan.
void VeduMaterialFiles::clear()
{
    directory.clear();
    name.clear();
    xmlFile.clear();
    textureFiles.clear();
    cxfFiles.clear();
    btfFiles.clear();
    cpaFiles.clear();
    ymfFiles.clear();
    tileSize = {0.0f, 0.0f};
}

// A directory holding nothing but an XML description yields false.
bool VeduMaterialFiles::hasResourceFiles() const
{
    return !textureFiles.empty() || !cxfFiles.empty() || !btfFiles.empty() || !cpaFiles.empty() || !ymfFiles.empty();
}

} // namespace KELMIRO::import
