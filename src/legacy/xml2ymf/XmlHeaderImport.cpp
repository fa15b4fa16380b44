/*
 * Imports an XML measurement header into an open Ymf file. importXmlHeader turns exceptions into
 * an error line and a false result, while importHeader runs the steps in the order they depend on
 * each other. The metadata yields the date that names the device spec and the handedness; the
 * device then serves the system color spec, and the processing-information node links to both. The
 * pixel size and its flag pass through the device import first and the processing-information
 * import second. The default input color specs come last because they may reuse the system spec.
 */
#include "legacy/xml2ymf/XmlHeaderImport.h"

#include "legacy/btfdecode/XmlValueReaders.h"
#include "legacy/xml2ymf/DeviceSpecImport.h"
#include "legacy/xml2ymf/ProcessingInfoImport.h"
#include "legacy/xml2ymf/SystemColorSpec.h"
#include "legacy/xml2ymf/XmlHeaderReaders.h"
#include "metadata/BuiltInDefinitions.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfXmlMetaDataDefinition.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/StringEncoding.h"
#include "utils/Windows1252.h"
#include "vk/base/Utf16.h"
#include "vk/base/Utf8.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"

#include <boost/format.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <H5Tpublic.h>

#include <locale>
#include <optional>
#include <stdexcept>
#include <vector>

namespace KELMIRO::xml2ymf {

namespace {

using base::logging::ESeverity;
using Element = const xercesc::DOMElement*;

// The scanner software's version in the names of the device specs it made.
const std::string& deviceSpecVersion()
{
    static const std::string version = "0.1";
    return version;
}

// Uses the classic locale, so the result does not depend on the process locale. Keys in
// MetaEntries and the names searched for must both pass through here, or they would not meet.
std::wstring lowerCased(std::wstring text)
{
    for (wchar_t& c : text)
        c = std::tolower(c, std::locale::classic());
    return text;
}

// Keys are lower-cased, so entries named "Owner" and "OWNER" share one slot and the later one in
// the document wins.
MetaEntries readMetaEntries(Element root)
{
    MetaEntries entries;
    XmlElementList list;
    xmlGetChildElements(xmlGetChildElement(root, L"meta"), list, L"entry");
    for (Element entry : list)
        entries[lowerCased(xmlGetAttributeOr(entry, L"name", L""))] = xmlGetAttributeOr(entry, L"value", L"");
    return entries;
}

// Finds an entry whatever the case of the name. The pointer leads into the map itself, so it is
// valid only while the map keeps that entry; null means the header has no such entry.
const std::wstring* findEntry(const MetaEntries& entries, const wchar_t* name)
{
    const auto found = entries.find(lowerCased(name));
    return found == entries.end() ? nullptr : &found->second;
}

// Converts the built-in UTF-16 definitions to UTF-8 and parses them. Each call makes its own
// document, because writeMetaData fills the values of one material into it and these must not
// carry over to the next.
boost::shared_ptr<ymf::YmfDocument> builtInMetaDataDocument()
{
    const std::u16string& definitions = Libraries::Materials::MetaData::builtInDefinitionsDocument();
    std::string text = vk::toUtf8(vk::fromUtf16(definitions));
    // The declaration still names the document's original encoding.
    if (const std::size_t at = text.find("utf-16"); at != std::string::npos)
        text.replace(at, 6, "utf-8");
    // A '<' at index 3 means that three bytes stand before the markup, the length of a UTF-8 byte
    // order mark. They are dropped so that the text begins with the markup; the size test keeps
    // the index in range.
    if (text.size() > 3 && text[3] == '<')
        text.erase(0, 3);
    YmfXmlMetaDataDefinition reader;
    // The type of the first child is checked here because writeMetaData casts that same child with
    // static_cast, which would not notice a wrong type.
    if (!reader.readString(text) || !reader.document || reader.document->getRoot() == nullptr ||
        dynamic_cast<ymf::YmfDocEntry*>(reader.document->getRoot()->getChildAt(0, true)) == nullptr)
        throw std::runtime_error("Loading of Metadatadefinitions failed");
    return reader.document;
}

// Tells which value of which group in the metadata document a header entry fills. A null group
// marks an entry that is not stored in the document but evaluated by writeMetaData.
struct MetaField
{
    const wchar_t* entry;
    const char* group;
    const wchar_t* valueName;
};

// In the order the entries are tried; Handedness has no group.
constexpr MetaField kMetaFields[] = {
    {L"MeasDate", "MaterialIdentification", L"TimeStamp"},
    {L"Owner", "MaterialIdentification", L"MaterialOwner"},
    {L"Operator", "MaterialIdentification", L"MaterialCreator"},
    {L"Handedness", nullptr, nullptr},
    {L"DeviceType", "MeasuringDevice", L"DeviceType"},
    {L"DeviceRevision", "MeasuringDevice", L"DeviceRevision"},
    {L"DeviceSerialNumber", "MeasuringDevice", L"DeviceSerialNumber"},
    {L"DeviceModel", "MeasuringDevice", L"DeviceModel"},
};

// What later steps need from the entries: the date becomes part of the device spec's name, and the
// handedness goes to the processing-information node. Without a "Handedness" entry the flag stays
// false.
struct MetaDataResult
{
    std::optional<std::wstring> measurementDate;
    bool rightHanded = false;
};

// Sorts each entry into one of three ways: evaluated as handedness, stored in its known group, or
// added as a custom field if the caller allows that; otherwise it is dropped. The values are
// collected in the document in memory and saved to the material only after the loop, so an entry
// that throws leaves no partly written metadata behind.
MetaDataResult writeMetaData(ymf::YmfMaterialNode* material, const MetaEntries& entries, bool createCustomFields)
{
    const boost::shared_ptr<ymf::YmfDocument> document = builtInMetaDataDocument();
    auto* rootEntry = static_cast<ymf::YmfDocEntry*>(document->getRoot()->getChildAt(0, true));
    MetaDataResult result;
    ymf::YmfDocEntry* custom = nullptr;
    for (const auto& [name, value] : entries) {
        const MetaField* field = nullptr;
        for (const MetaField& candidate : kMetaFields)
            if (equalsIgnoringCase(name, candidate.entry)) {
                field = &candidate;
                break;
            }
        if (field != nullptr && field->group == nullptr) {
            // The comparison ignores case, so "Right" counts too; other values give false.
            result.rightHanded = equalsIgnoringCase(value, L"right");
        } else if (field != nullptr) {
            // A known field that finds no counterpart in the definitions stops the import; it is
            // not turned into a custom field.
            if (!matchOrSetMetaDataValue(rootEntry, field->group, field->valueName, value))
                throw std::runtime_error("Metadata field '" + utils::toPlainAscii(field->entry) + "' not matched");
            if (std::wstring(field->entry) == L"MeasDate")
                result.measurementDate = value;
        } else if (createCustomFields) {
            // The custom group is created at the first unknown entry, so a header with only known
            // entries gets none. If creating it fails, this entry is skipped and the next unknown
            // one tries again.
            if (custom == nullptr) {
                custom = rootEntry->addEntry("Custom", ymf::YmfMetaDataNode::typeName(), true, nullptr);
                if (custom == nullptr)
                    continue;
                BOOST_LOG_SEV(xmlLogger(), ESeverity::warning) << "Custom metadata node created";
            }
            std::string fieldName;
            // Node names are given in Windows-1252. An entry whose name cannot be converted is
            // logged and left out, and the import goes on.
            if (utils::toWindows1252(name, fieldName, false)) {
                if (ymf::YmfDocEntry* entry =
                        custom->addEntry(fieldName, ymf::YmfMetaDataNode::typeName(), true, nullptr))
                    entry->setValue(L"XML2YMF.text", ymf::YmfDocValue(value), 3, false);
                BOOST_LOG_SEV(xmlLogger(), ESeverity::warning)
                    << "Custom metadata field " << vk::toUtf8(name) << " created";
            } else {
                BOOST_LOG_SEV(xmlLogger(), ESeverity::error)
                    << "Custom metadata field " << vk::toUtf8(name) << " does not have a valid name";
            }
        }
    }
    ymf::MetaDataCollection* collection = ymf::getMetaDataCollection(material, true);
    if (collection == nullptr || !document->saveToNode(collection, true))
        throw std::runtime_error("Writing the material's metadata failed");
    return result;
}

// The shape is compared first, so the buffer is never larger than the header's own spectra,
// whatever size the file claims. After that the values must match exactly, without a tolerance,
// and a failed read counts as a difference.
bool sameSpectra(const ymf::YmfSpectrumArrayNode* node, const vk::SpectrumArray& spectra, std::uint64_t rows,
                 std::uint64_t columns)
{
    if (rows != static_cast<std::uint64_t>(spectra.spectrumCount()) ||
        columns != static_cast<std::uint64_t>(spectra.wavelengthCount()))
        return false;
    std::vector<float> stored(static_cast<std::size_t>(rows * columns));
    if (!node->readFloatData("Data", stored.data(), rows * columns))
        return false;
    const vk::SpectrumArray::Values& values = spectra.values();
    return std::equal(stored.begin(), stored.end(), values.data());
}

// The first import with spectra stores them with the material. A later one must bring the same
// values or it throws, so a further measurement cannot silently replace them. A header without
// <spectra> returns an empty array and leaves the stored ones alone.
vk::SpectrumArray writeExampleSpectra(ymf::YmfMaterialNode* material, Element root)
{
    Element spectraElement = xmlGetChildElement(root, L"spectra");
    if (spectraElement == nullptr)
        return {};
    ymf::YmfSpectrumArrayNode* node = ymf::getExampleReflectanceSpectra(material, true);
    if (node == nullptr)
        throw std::runtime_error("ymf node creation failed");
    const vk::SpectrumArray spectra = legacy::btfdecode::readXmlSpectra(spectraElement, L"spectrum");
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    if (dataDimensions(node, rows, columns) && rows != 0 && columns != 0) {
        // The stored shape comes from the file; compare it before reading.
        if (!sameSpectra(node, spectra, rows, columns))
            throw std::runtime_error("xml import aborted: material example spectra do not match");
        return spectra;
    }
    const auto w = static_cast<std::uint64_t>(spectra.wavelengthCount());
    writeFloats(node, "Wavelengths", spectra.wavelengths().data(), 1, &w);
    // One row for each spectrum, one column for each wavelength, the same layout sameSpectra
    // compares against.
    const std::uint64_t dims[2] = {static_cast<std::uint64_t>(spectra.spectrumCount()), w};
    writeFloats(node, "Data", spectra.values().data(), 2, dims);
    return spectra;
}

// Turns one color space name into a specification. The three names for the scanner's own space
// return the system spec as it is, which is null if none could be derived; the caller skips that.
// A name that cannot be parsed throws.
boost::shared_ptr<const ymf::resource::ColorSpec>
defaultInputSpec(const std::wstring& text, const boost::shared_ptr<const ymf::resource::ColorSpec>& system,
                 const vk::SpectrumArray& exampleSpectra, bool useExampleSpectra)
{
    if (equalsIgnoringCase(text, L"system") || equalsIgnoringCase(text, L"cRGB") || equalsIgnoringCase(text, L"ccRGB"))
        return system;
    if (equalsIgnoringCase(text, L"spectral")) {
        // 31 points from 400 to 700 nm leave 30 intervals of 10 nm.
        const Eigen::VectorXf wavelengths = vk::getRegularWavelengthsByCount(400.0f, 700.0f, 31);
        return ymf::resource::makeSpectralColorSpec(wavelengths, "spectral");
    }
    const std::string ascii = utils::toPlainAscii(text);
    const std::optional<ymf::resource::TrichromaticColorSpace> space = ymf::resource::parseColorSpace(ascii, false);
    if (!space)
        throw std::runtime_error("unsupported color space \"" + ascii + "\"");
    boost::shared_ptr<const ymf::resource::ColorSpec> spec = ymf::resource::makeCustomColorSpec(space->colorSpace);
    if (useExampleSpectra)
        spec = spec->withSpectralReconstruction(exampleSpectra, 1, false);
    return spec;
}

// Collects at most two specs, keyed by channel count. Entries left in the map by an earlier call
// are removed, but only after both names have been worked out.
void fillDefaultInputSpecs(DefaultInputColorSpecs& specs, const MetaEntries& entries,
                           const boost::shared_ptr<const ymf::resource::ColorSpec>& system,
                           const vk::SpectrumArray& exampleSpectra, bool useExampleSpectra)
{
    const std::wstring* spectral = findEntry(entries, L"spectral_colorspace");
    const std::wstring* colorSpace = findEntry(entries, L"colorspace");
    // With both entries, the spectral one is first and "colorspace" second. With only one of them,
    // it is first and "system" second; with neither, "sRGB,E" is first and "system" second.
    const std::wstring first = spectral != nullptr ? *spectral : colorSpace != nullptr ? *colorSpace : L"sRGB,E";
    const std::wstring second = spectral != nullptr && colorSpace != nullptr ? *colorSpace : L"system";
    specs.clear();
    for (const std::wstring* text : {&first, &second}) {
        const auto spec = defaultInputSpec(*text, system, exampleSpectra, useExampleSpectra);
        if (!spec)
            continue;
        // emplace keeps what is already stored, so the first name wins: "sRGB,E" followed by a
        // three-channel system spec leaves only sRGB under key 3. The note is logged only if both
        // names came from the header and the two specs really differ.
        const auto [at, inserted] = specs.emplace(spec->channelCount(), spec);
        if (!inserted && spectral != nullptr && colorSpace != nullptr && !at->second->isEquivalent(*spec))
            BOOST_LOG_SEV(xmlLogger(), ESeverity::info)
                << "Note: Both XML color spaces, spectral_colorspace='" << vk::toUtf8(*spectral) << "' and colorspace='"
                << vk::toUtf8(*colorSpace)
                << "', have the same number of primaries. Only the first one of them is considered as default input "
                   "color space.";
    }
}

// Throws on failure, and nothing here takes back what earlier steps have already written to the
// file.
bool importHeader(const std::string& headerText, ymf::YmfFile* file, const std::string& materialName,
                  std::string& processingInfoLocation, DefaultInputColorSpecs* defaultInputColorSpecs,
                  bool useExampleSpectra, float* pixelSize, bool createCustomFields)
{
    const boost::shared_ptr<XmlDocWrapperClass> document = xmlParseString(headerText);
    Element root = xmlGetRootElement(*document);
    const MetaEntries entries = readMetaEntries(root);

    // A name from the caller wins and is used as given. The header's "name" entry is escaped first
    // because it becomes a node name, and the fixed name is the last resort.
    std::string name = materialName;
    if (name.empty()) {
        const std::wstring* named = findEntry(entries, L"name");
        name = named != nullptr ? ymf::escapeNodeName(*named) : "UnnamedMaterial";
    }

    ymf::YmfBaseNode* deviceSpecs = file->getDeviceSpecs(true);
    ymf::YmfMaterialNode* material = getOrCreateMaterial(file->getMaterials(true), name, true);
    if (deviceSpecs == nullptr || material == nullptr)
        throw std::runtime_error("ymf node creation failed");

    // Runs before the device import because its date goes into the base name: a date D gives
    // ZYP_0.1_D, no date gives ZYP_0.1.
    const MetaDataResult metaData = writeMetaData(material, entries, createCustomFields);
    const vk::SpectrumArray exampleSpectra = writeExampleSpectra(material, root);

    // A date from the header must not name a node outside the collection.
    const std::string baseName = ymf::replaceSeparators(
        metaData.measurementDate
            ? (boost::format("ZYP_%s_%s") % deviceSpecVersion() % utils::toPlainAscii(*metaData.measurementDate)).str()
            : (boost::format("ZYP_%s") % deviceSpecVersion()).str());
    // Starts as unknown for each header. If the device import settles the pixel size,
    // importProcessingInfo sees the flag and leaves that size alone.
    bool pixelSizeKnown = false;
    ymf::YmfZypDeviceSpecNode* device =
        importDeviceSpec(baseName, deviceSpecs, root, entries, pixelSize, pixelSizeKnown);
    // Read back from the node, not taken from baseName, because the link written below must name
    // the node that is really used.
    const std::string deviceName = device->getName();

    ymf::ProcessingInfoCollection* infos = material->getProcessingInfos(true);
    if (infos == nullptr)
        throw std::runtime_error("ymf node creation failed");
    // The system colour specification comes first: its link is part of
    // what decides whether an existing processing-information node is the
    // same.
    boost::shared_ptr<const ymf::resource::ColorSpec> system = makeSystemColorSpec(root, device, "system");
    ymf::YmfColorSpecNode* systemNode = nullptr;
    if (system) {
        // A three-channel spec gets a reconstruction even without example spectra; other channel
        // counts need spectra in the header or the caller's request.
        if (useExampleSpectra || exampleSpectra.spectrumCount() > 0 || system->channelCount() == 3)
            system = system->withSpectralReconstruction(exampleSpectra, 1, false);
        systemNode = system->writeToFile(file, ymf::YmfVersion{1, 0, 0});
        // Only logged: systemNode stays null, and writeLinks then leaves out the link to the color
        // spec.
        if (systemNode == nullptr)
            BOOST_LOG_SEV(xmlLogger(), ESeverity::error)
                << "Problem creating Ymf ColorSpec node <" << system->getName() << ">";
    }
    // importProcessingInfo calls this before it compares the new node with an existing one, so the
    // flag and links count in that comparison. It runs within that call, while the locals it
    // captures by reference are still alive.
    const auto writeLinks = [&](ymf::YmfProcessingInfoNode* created) {
        // Written only when true, so a left-handed measurement has no such dataset.
        if (metaData.rightHanded) {
            const std::uint8_t yes = 1;
            created->writeBooleanDataset("RightHanded", &yes, 0, nullptr);
        }
        created->writeLink("DeviceSpec", deviceSpecsPlaceholder() + "/" + deviceName);
        if (systemNode != nullptr)
            created->writeLink("SystemColorSpec", created->locationOf(systemNode, true, true));
    };
    ymf::YmfProcessingInfoNode* info = importProcessingInfo(deviceName, infos, root, read3DUnitMM(device, 1.0f),
                                                            pixelSize, pixelSizeKnown, metaData.rightHanded,
                                                            writeLinks);
    // Cleared first so that no location from an earlier import remains. The name comes from the
    // returned node, as it can carry a time suffix that deviceName lacks.
    processingInfoLocation.clear();
    if (info != nullptr)
        processingInfoLocation = materialPlaceholder() + "/" + infos->getName() + "/" + info->getName();

    if (xmlGetChildElement(root, L"avgbrdf") != nullptr)
        BOOST_LOG_SEV(xmlLogger(), ESeverity::info) << "Skip deprecated attribute avgbrdf";
    if (xmlGetChildElement(root, L"renderquality") != nullptr)
        BOOST_LOG_SEV(xmlLogger(), ESeverity::info) << "Skip deprecated attribute renderquality";

    // Passes the system spec as it is after the reconstruction was added, or null if none could be
    // derived. Callers that do not want the specs pass a null map.
    if (defaultInputColorSpecs != nullptr)
        fillDefaultInputSpecs(*defaultInputColorSpecs, entries, system, exampleSpectra, useExampleSpectra);
    return true;
}

} // namespace

// Exceptions derived from std::exception end here and are reported as a log line and false. The
// output parameters are then not meaningful: processingInfoLocation is cleared only late in
// importHeader and can still hold its old value, while pixelSize may already have been changed.
bool importXmlHeader(const std::string& headerText, ymf::YmfFile* file, const std::string& materialName,
                     std::string& processingInfoLocation, DefaultInputColorSpecs* defaultInputColorSpecs,
                     bool useExampleSpectra, float* pixelSize, bool createCustomFields)
{
    if (file == nullptr || !file->isOpen()) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::error) << "Ymf file not open - xml is not read.";
        return false;
    }
    // Every reader takes numbers in the classic locale, so the process
    // locale is left alone.
    try {
        return importHeader(headerText, file, materialName, processingInfoLocation, defaultInputColorSpecs,
                            useExampleSpectra, pixelSize, createCustomFields);
    } catch (const std::exception& e) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::error) << e.what();
        return false;
    }
}

// Returns the first entry called "Name", in any case, made fit for use as a node name, or an empty
// string if there is none. Unlike importXmlHeader it catches nothing, so an exception raised while
// parsing reaches the caller.
std::string materialNameFromHeader(const std::string& headerText)
{
    const boost::shared_ptr<XmlDocWrapperClass> document = xmlParseString(headerText);
    XmlElementList list;
    xmlGetChildElements(xmlGetChildElement(xmlGetRootElement(*document), L"meta"), list, L"entry");
    for (Element entry : list)
        if (equalsIgnoringCase(xmlGetAttributeOr(entry, L"name", L""), L"Name"))
            return ymf::replaceSeparators(ymf::escapeNodeName(xmlGetAttributeOr(entry, L"value", L"")));
    return {};
}

} // namespace KELMIRO::xml2ymf
