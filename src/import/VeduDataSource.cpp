/*
 * Offers a customer material directory as an importable source. VEDU_DataSource::import makes the
 * path absolute, tries the directory once with a throwaway VeduMaterialImporter and, if that
 * accepts it, returns a single VeduMaterialSource. That source keeps just the name, the path and
 * the shared code map; createImporter later builds a fresh importer that reads the directory
 * again. Both routes go through readMaterialDirectory, which reports failure by returning false
 * after emptying the importer's file lists.
 */
#include "import/VeduDataSource.h"

#include "import/QuotedPath.h"
#include "import/VeduMaterialImporter.h"
#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/Utf8.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <optional>

namespace KELMIRO::import {

using base::logging::ESeverity;

// The list is parsed once here; sources and importers get the shared pointer, so the map outlives
// this object for as long as one of them holds it.
VEDU_DataSource::VEDU_DataSource()
    : codes(std::make_shared<const MaterialCodeMap>(parseMaterialCodes(MaterialCodeList)))
{
}

VEDU_DataSource::~VEDU_DataSource() = default;

std::wstring VEDU_DataSource::name() const
{
    // The registry entry for this importer carries the same text, so the two must change together.
    return L"QZ_Group_Konzernprozess";
}

bool VEDU_DataSource::takesDirectory() const
{
    return true;
}

bool VEDU_DataSource::adaptsInput() const
{
    return true;
}

std::wstring VEDU_DataSource::fileExtension() const
{
    return {};
}

// Each refusal returns an empty list and leaves *count as the caller set it; count may be null.
Importer::SourceList VEDU_DataSource::import(const boost::filesystem::path& input, std::uint64_t* count)
{
    const boost::filesystem::path directory = boost::filesystem::absolute(input);
    // With the error code, a path that is missing or cannot be queried yields false here instead
    // of an exception.
    boost::system::error_code error;
    if (!boost::filesystem::is_directory(directory, error)) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Path " << quotedPath(directory) << L" is not a valid directory";
        return {};
    }
    // Names are UTF-8 on disk; other bytes have no wide form for the material
    // name and the paths kept in the source.
    const std::optional<std::wstring> wideDirectory = vk::tryFromUtf8(directory.native());
    if (!wideDirectory) {
        BOOST_LOG_SEV(log(), ESeverity::error)
            << "Path " << quotedPath(directory) << " cannot be imported: its name is not valid UTF-8";
        return {};
    }
    // stem() drops the last dot and what follows it: a directory "seat.v2" gives the material name
    // "seat".
    const std::wstring materialName = vk::fromUtf8(directory.stem().native());
    // This importer only judges the directory and is gone after the condition; its scan is not
    // handed to the source.
    if (!VeduMaterialImporter(materialName, codes).readMaterialDirectory(*wideDirectory))
        return {};
    SourceList sources;
    sources.push_back(std::make_shared<VeduMaterialSource>(materialName, *wideDirectory, codes));
    if (count != nullptr)
        *count = 1;
    return sources;
}

VeduMaterialSource::VeduMaterialSource(const std::wstring& materialName, std::wstring directory,
                                       std::shared_ptr<const MaterialCodeMap> codes)
    : MaterialSource(materialName)
    , sourceDirectory(std::move(directory))
    , materialCodes(std::move(codes))
{
}

// The settings are ignored: the directory's content decides, and createImporter checks that.
bool VeduMaterialSource::accepts(const ImporterSettings&) const
{
    return true;
}

std::shared_ptr<MaterialImporter> VeduMaterialSource::createImporter()
{
    auto importer = std::make_shared<VeduMaterialImporter>(name(), materialCodes);
    if (!importer->readMaterialDirectory(sourceDirectory))
        return {};
    return importer;
}

// Scans first, then lets checkMaterialDirectory judge the files and fill the children. Only
// file-system errors are turned into false; other exceptions pass through to the caller.
bool VeduMaterialImporter::readMaterialDirectory(const std::wstring& directory)
{
    // Collected apart from the member, so childMaterials is replaced only after the whole check
    // has passed.
    std::vector<VeduMaterialFiles> children;
    bool accepted = false;
    try {
        materialFiles.scan(directory, materialName(), log());
        accepted = checkMaterialDirectory(materialFiles, children);
    } catch (const boost::filesystem::filesystem_error& e) {
        // A link loop or an unreadable entry: the directory cannot be judged.
        BOOST_LOG_SEV(log(), ESeverity::error)
            << L"Cannot read material directory " << quotedPath(directory) << L": " << e.what();
    }
    // An exception can leave the scan half done, so both members are emptied and a refused
    // importer keeps no files from this or an earlier directory.
    if (!accepted) {
        materialFiles.clear();
        childMaterials.clear();
        return false;
    }
    childMaterials = std::move(children);
    return true;
}

} // namespace KELMIRO::import
