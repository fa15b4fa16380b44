/*
 * Checks a measured-material directory and its XML description ahead of an import, and later fills
 * a material's metadata from that description. checkMaterialDirectory applies the file-count
 * rules, passes a delivered Ymf file to checkDeliveredYmf and the description to checkXMLFile,
 * which bounds and parses the text before checkXML judges its root. The child names checkXML
 * gathers are matched against subdirectories, which are scanned and checked in turn.
 * migrateMetaData reads and checks the description again, because checkXML may add an element that
 * the filling step needs. It finds the path in materialFiles and childMaterials, so these have to
 * be set first.
 */
#include "import/VeduMaterialImporter.h"

#include "import/QuotedPath.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include "legacy/xml2ymf/MaterialDescription.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValue.h"
#include "metadata/YmfDocument.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

namespace KELMIRO::import {

using base::logging::ESeverity;

namespace {

const std::string kVeduTileSizeTypeKey = "com.vemko.MetaData";

// Nothing is read unless the whole file fits the bound.
bool readDescriptionBytes(const std::wstring& path, std::string& bytes)
{
    // A FIFO or a device in the file's place is refused, never waited for;
    // the size is the opened file's.
    vk::InputFileStream stream(vk::utf8Path(path));
    // A file that cannot be opened gives false with nothing logged here, and both callers pass
    // that result on as it is.
    if (!stream.is_open())
        return false;
    // After a failed seek tellg gives -1, which the test for a negative end catches.
    const std::streamoff end = stream.seekg(0, std::ios::end).tellg();
    stream.seekg(0);
    // A file of exactly 64 << 20 = 67108864 bytes still passes; one byte more is refused.
    if (!stream || end < 0 || static_cast<std::uintmax_t>(end) > kMaxMaterialDescriptionBytes)
        return false;
    const auto size = static_cast<std::uintmax_t>(end);
    bytes.resize(static_cast<std::size_t>(size));
    stream.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank since its size was taken is parsed as far as it goes.
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    // A short read leaves the stream in a failed state, so the result rests on gcount and not on
    // the stream. An empty file also gives true, with no bytes, and is left to the parser.
    return true;
}

} // namespace

// The code map is shared and may be null; migrateMetaData then works with an empty one. No
// directory is scanned here.
VeduMaterialImporter::VeduMaterialImporter(const std::wstring& materialName,
                                           std::shared_ptr<const MaterialCodeMap> codes)
    : SvbrdfImporter(materialName)
    , materialCodes(std::move(codes))
{
}

VeduMaterialImporter::~VeduMaterialImporter() = default;

// The out pointers go to checkXML as they are. When this method gives up before that call, the
// caller's values stay unchanged.
bool VeduMaterialImporter::checkXMLFile(const std::wstring& path, TileSize* tileSize,
                                        std::vector<std::wstring>* childNames, bool* isMultiMaterial,
                                        bool* noTypeOrGroup) const
{
    // The error_code form keeps a missing file from throwing. On an error the size is ignored and
    // opening the file decides.
    boost::system::error_code error;
    const std::uintmax_t size = boost::filesystem::file_size(vk::utf8BoostPath(path), error);
    // This test supplies the message. readDescriptionBytes applies the bound again to the opened
    // file, so a file that grew in between is still refused, though without this line in the log.
    if (!error && size > kMaxMaterialDescriptionBytes) {
        BOOST_LOG_SEV(log(), ESeverity::error)
            << L"checkXML: description larger than " << (kMaxMaterialDescriptionBytes >> 20) << L" MiB not read";
        return false;
    }
    std::string bytes;
    if (!readDescriptionBytes(path, bytes))
        return false;
    const auto document = xmlParseBuffer(bytes.data(), bytes.size());
    // The root belongs to the document, so the document has to live until checkXML has returned.
    xercesc::DOMElement* root = document ? xmlGetRootElement(*document) : nullptr;
    if (root == nullptr) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"checkXML: No valid version info found";
        return false;
    }
    return checkXML(root, tileSize, childNames, isMultiMaterial, noTypeOrGroup);
}

// Each out pointer may be null. The two flags are reset first and so are defined even after an
// early false, whereas the tile size and the child names keep the caller's values unless their
// sections are found.
bool VeduMaterialImporter::checkXML(xercesc::DOMElement* root, TileSize* tileSize,
                                    std::vector<std::wstring>* childNames, bool* isMultiMaterial,
                                    bool* noTypeOrGroup) const
{
    if (isMultiMaterial != nullptr)
        *isMultiMaterial = false;
    if (noTypeOrGroup != nullptr)
        *noTypeOrGroup = false;

    if (root == nullptr || !xmlTagMatches(xmlGetTagName(root), L"MeasuredMaterials")) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"checkXML: No valid version info found";
        return false;
    }

    // A description without a version skips this block and goes on. The nested lookup hands on a
    // null parent when "XMLVersion" is missing.
    if (const auto* version = xmlGetChildElement(xmlGetChildElement(root, L"XMLVersion"), L"Version")) {
        std::vector<std::wstring> parts;
        const std::wstring text = xmlGetText(version, true);
        boost::algorithm::split(parts, text, [](wchar_t c) { return c == L'.'; });
        bool supported = false;
        // Only the first two parts count, so 1.7.3 is read as 1 and 7. A text without a dot gives
        // a single part and stays unsupported.
        if (parts.size() >= 2) {
            const int major = vk::parseNumber<int>(parts[0]);
            const int minor = vk::parseNumber<int>(parts[1]);
            // Comparing numbers lets 1.10 pass with minor 10, which a comparison of texts would
            // place before 1.7. Both parts are parsed before this line, so a bad minor part throws
            // even when the major part alone would do.
            supported = major > 1 || (major == 1 && minor >= 7);
        }
        if (!supported) {
            BOOST_LOG_SEV(log(), ESeverity::error) << L"checkXML: found XML version not supported";
            return false;
        }
        BOOST_LOG_SEV(log(), ESeverity::info) << L"checkXML: Supported XML version info found";
    }

    if (tileSize != nullptr) {
        if (const auto* tile = xmlGetChildElement(xmlGetChildElement(root, L"Measurement"), L"TileSize")) {
            // A temporary document takes the converted element, and readTileSize reads from its
            // root. The caller's current value serves as the default, so an incomplete element
            // changes nothing.
            ymf::YmfDocument document("", "");
            xml2ymf::convertMultiMaterialSection(tile, document.getRoot(), {}, {}, kVeduTileSizeTypeKey);
            *tileSize = readTileSize(*document.getRoot(), *tileSize);
        }
    }

    xercesc::DOMElement* material = xmlGetChildElement(root, L"Material");
    // The tile size may already have been written when the check fails here.
    if (material == nullptr) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Section <Material> not found";
        return false;
    }

    // Becomes true only for a child with a non-empty "FAKOM" text; an empty "MultiMaterial"
    // section does not count.
    bool multiMaterial = false;
    if (const auto* multi = xmlGetChildElement(material, L"MultiMaterial")) {
        if (childNames != nullptr)
            childNames->clear();
        XmlElementList children;
        xmlGetChildElements(multi, children, L"Material");
        for (const auto* child : children) {
            const auto* fakom = xmlGetChildElement(child, L"FAKOM");
            if (fakom == nullptr)
                continue;
            const std::wstring name = xmlGetText(fakom, true);
            if (name.empty())
                continue;
            // Set apart from the name list, so a caller that passes null for childNames still gets
            // the flag.
            multiMaterial = true;
            // The linear search keeps the order of first occurrence: A, A, B gives A, B.
            if (childNames != nullptr && std::find(childNames->begin(), childNames->end(), name) == childNames->end())
                childNames->push_back(name);
        }
    }
    if (isMultiMaterial != nullptr)
        *isMultiMaterial = multiMaterial;

    // An existing group is enough, whatever its text; "MaterialType" is then not looked at.
    if (xmlGetChildElement(material, L"VisualMaterialGroup") != nullptr)
        return true;
    if (const auto* type = xmlGetChildElement(material, L"MaterialType")) {
        // The group is added to the caller's document. A second check of the same root then ends
        // at the test above, so the element is not added twice.
        xercesc::DOMElement* group = xmlAddChildElement(material, L"VisualMaterialGroup");
        if (group == nullptr) {
            BOOST_LOG_SEV(log(), ESeverity::error) << L"checkXML: no creation of VisualMaterialGroup node failed";
            return false;
        }
        xmlSetText(group, xmlGetText(type, true));
        return true;
    }
    // Neither type nor group exists. The flag is set only for a multi-material, where this is
    // tolerated; a single material fails with the flag still false.
    if (noTypeOrGroup != nullptr)
        *noTypeOrGroup = multiMaterial;
    if (multiMaterial) {
        BOOST_LOG_SEV(log(), ESeverity::warning) << L"checkXML: no information about material type or group found";
        return true;
    }
    BOOST_LOG_SEV(log(), ESeverity::error) << L"checkXML: no information about material type or group found";
    return false;
}

// The count rules come first, so a directory with too many files is refused before one of them is
// opened. Children accepted before a refusal stay in `children`.
bool VeduMaterialImporter::checkMaterialDirectory(VeduMaterialFiles& files,
                                                  std::vector<VeduMaterialFiles>& children) const
{
    auto refuse = [this](const wchar_t* message) {
        BOOST_LOG_SEV(log(), ESeverity::error) << message;
        return false;
    };
    const wchar_t* const multipleMeasurements = L"Multiple measurement files (*.btf, *.cpa, *.ymf) not supported";

    if (files.cxfFiles.size() > 1)
        return refuse(L"More than a single *.cxf file per directory is not supported");
    if (files.btfFiles.size() > 1)
        return refuse(L"Multiple *.btf files per directory not supported");
    // Together with the CPA test below, this leaves at most one kind of measurement file.
    if (files.btfFiles.size() == 1 && (!files.ymfFiles.empty() || !files.cpaFiles.empty()))
        return refuse(multipleMeasurements);
    if (files.cpaFiles.size() > 1)
        return refuse(L"Multiple *.cpa files per directory not supported");
    if (files.cpaFiles.size() == 1 && (!files.ymfFiles.empty() || !files.btfFiles.empty()))
        return refuse(multipleMeasurements);
    if (files.ymfFiles.size() > 1)
        return refuse(L"Multiple *.ymf files per directory not supported");
    if (files.ymfFiles.size() == 1) {
        // A delivered Ymf file has to come without a description, so no child names arise and the
        // result depends on hasResourceFiles alone.
        if (!files.xmlFile.empty())
            return refuse(L"Having both *.ymf *.xml files not supported");
        if (!checkDeliveredYmf(files.ymfFiles.front()))
            return false;
    }

    std::vector<std::wstring> pending;
    // This also logs the case in which the description could not be opened, on which checkXMLFile
    // itself is silent.
    if (!files.xmlFile.empty() && !checkXMLFile(files.xmlFile, &files.tileSize, &pending, nullptr, nullptr))
        return refuse(L"Found XML file not valid for import!");

    // Stays false when the description names no children, so the directory then needs resource
    // files of its own.
    bool allChildrenFound = false;
    if (!pending.empty()) {
        const boost::filesystem::path directory = vk::utf8BoostPath(files.directory);
        // The iteration order is unspecified. If folders A and A.old both qualify for child A, the
        // one visited first takes the name.
        for (const auto& entry : boost::filesystem::directory_iterator(directory)) {
            if (!boost::filesystem::is_directory(entry.status()))
                continue;
            // A name that is not UTF-8 cannot be one the description gives.
            const std::optional<std::wstring> stemText = vk::tryFromUtf8(entry.path().stem().native());
            if (!stemText)
                continue;
            const std::wstring& stem = *stemText;
            // The stem is compared, so a folder B.old supplies child B.
            const auto found = std::find(pending.begin(), pending.end(), stem);
            if (found == pending.end())
                continue;
            VeduMaterialFiles child;
            child.scan(vk::fromUtf8(entry.path().native()), ymf::escapeNodeName(stem), log());
            // A child with a description is judged by that alone: an invalid one rules the folder
            // out despite its textures, a valid one suffices without textures.
            const bool valid = child.xmlFile.empty()
                ? child.hasResourceFiles()
                : checkXMLFile(child.xmlFile, &child.tileSize, nullptr, nullptr, nullptr);
            if (!valid)
                continue;
            BOOST_LOG_SEV(log(), ESeverity::info) << "Found child material " << vk::toUtf8Replacing(*found);
            children.push_back(std::move(child));
            // The erase invalidates found, so it follows the last use in the log line.
            pending.erase(found);
            if (pending.empty())
                break;
        }
        for (const std::wstring& name : pending)
            BOOST_LOG_SEV(log(), ESeverity::error) << "Child material " << vk::toUtf8Replacing(name) << " not found";
        allChildrenFound = pending.empty();
    }

    // Only a warning, because a directory without resources still passes when all its children
    // were found.
    if (!files.hasResourceFiles()) {
        BOOST_LOG_SEV(log(), ESeverity::warning)
            << L"No resources found for " << std::wstring(files.name.begin(), files.name.end());
    }
    return files.hasResourceFiles() || allChildrenFound;
}

// Opened read-only and lazily; a file without a material collection passes.
bool VeduMaterialImporter::checkDeliveredYmf(const std::wstring& path) const
{
    ymf::YmfFile file(path, false, true, true);
    if (!file.isOpen()) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Ymf file " << quotedPath(path) << L" could not be opened";
        return false;
    }
    auto* materials = file.findMaterials();
    if (materials == nullptr) {
        // A failed read may have made the collection look absent.
        file.throwIfReadFailed();
        return true;
    }
    const std::vector<std::string> names = materials->childNames();
    if (names.size() > 1) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Multiple materials per *.ymf file not supported";
        return false;
    }
    // An empty collection has no first material to inspect.
    const ymf::YmfMaterialNode* material = names.empty() ? nullptr : materials->get(names.front());
    // The material is null for an empty collection, so that test has to come before the calls on
    // it.
    if (material == nullptr || material->getRepresentations() == nullptr || material->numRepresentations() == 0) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"No representations found";
        return false;
    }
    if (material->numRepresentations() > 1) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Multiple representations per *.ymf file not supported";
        return false;
    }
    // Index 0 is the sole representation, since none and several were refused above.
    const ymf::RepresentationClass representationClass = material->getRepresentationClass(0);
    if (representationClass.empty() || !(representationClass == ymf::RepresentationClass::SVBRDF)) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Only Svbrdf representations supported";
        return false;
    }
    // Asked again before success, as the lookups since the first test may have read more of the
    // file.
    file.throwIfReadFailed();
    return true;
}

TileSize VeduMaterialImporter::readTileSize(const ymf::YmfDocEntry& root, const TileSize& defaults) const
{
    const std::wstring text = xml2YmfTextValueName();
    // The value is fetched only once the entry and its text are known to exist. A text that is no
    // number gives false, which leads to the defaults.
    auto readFloat = [&](const char* name, float& out) {
        const ymf::YmfDocBaseNode* entry = root.findChild(name);
        return entry != nullptr && entry->hasValue(text) && entry->getValue(text).toFloat(out, 0.0f);
    };
    float x = 0.0f;
    float y = 0.0f;
    if (!readFloat("X", x) || !readFloat("Y", y))
        return defaults;
    const ymf::YmfDocBaseNode* unitEntry = root.findChild("Unit");
    if (unitEntry == nullptr || !unitEntry->hasValue(text))
        return defaults;
    const ymf::YmfDocValue unitValue = unitEntry->getValue(text);
    // A unit held as anything but a wide string gives null here and so the defaults.
    const auto* unit = std::get_if<std::wstring>(&unitValue);
    if (unit == nullptr)
        return defaults;
    // 2.5 by 3 cm becomes 25 by 30. The comparison is case-sensitive, so CM counts as unknown.
    if (*unit == L"cm")
        return {x * 10.0f, y * 10.0f};
    // An unknown unit is only logged; its numbers are kept unscaled, so 2.5 in stays 2.5.
    if (*unit != L"mm")
        BOOST_LOG_SEV(log(), ESeverity::error)
            << L"Unknown <Unit> value for TileSize " << std::wstring(root.name.begin(), root.name.end());
    return {x, y};
}

bool VeduMaterialImporter::fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback)
{
    // A child name set for the running import takes precedence over the importer's own name.
    return migrateMetaData(root, metaDataMaterialName.empty() ? materialName() : metaDataMaterialName, callback);
}

bool VeduMaterialImporter::migrateMetaData(ymf::YmfDocEntry& entry, const std::string& materialName,
                                           MetaDataImportCallback& callback)
{
    std::wstring descriptionPath = materialFiles.xmlFile;
    // A name that matches neither the main material nor a child keeps the main description. A
    // child without a description yields an empty path and gets its class from its name below.
    if (materialName != materialFiles.name) {
        const auto child = std::find_if(childMaterials.begin(), childMaterials.end(),
                                        [&](const VeduMaterialFiles& files) { return files.name == materialName; });
        if (child != childMaterials.end())
            descriptionPath = child->xmlFile;
    }
    // Recorded before anything can fail, so the name is set even when the result is false.
    metaDataNodeName = entry.name;

    if (descriptionPath.empty()) {
        const MaterialCodeMap noCodes;
        const std::wstring materialClass
            = materialClassOfName(materialName, materialCodes ? *materialCodes : noCodes, groupTranslationTable());
        setMaterialGroupText(entry, materialClass);
        return true;
    }

    std::string bytes;
    if (!readDescriptionBytes(descriptionPath, bytes))
        return false;
    boost::shared_ptr<XmlDocWrapperClass> description;
    // Malformed text becomes a false result here, whereas checkXMLFile lets the parser's error
    // through. Exceptions from checkXML arise outside this block and reach the caller.
    try {
        description = xmlParseString(bytes);
    } catch (const std::runtime_error&) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Loading XML file " << quotedPath(descriptionPath) << L" failed";
        return false;
    }
    bool isMultiMaterial = false;
    bool noTypeOrGroup = false;
    xercesc::DOMElement* root = xmlGetRootElement(*description);
    if (!checkXML(root, nullptr, nullptr, &isMultiMaterial, &noTypeOrGroup))
        return false;
    // This must get the root that checkXML has just handled, since a group added there exists only
    // in this parsed document. The entry has not been touched before this call.
    fillFromCheckedDescription(root, entry, isMultiMaterial, noTypeOrGroup, callback, log());
    return true;
}

} // namespace KELMIRO::import
