#pragma once

#include "metadata/YmfDocument.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO {

// Reads one metadata-definition text straight into a metadata document:
// every property becomes a value, holding its default, on the entry its
// "YmfNode" path names. Besides the document it keeps lookups from property
// ID to entry and value name, the dependencies between property values and
// the dedicated-properties table. It builds no definition objects and refuses
// nothing below the root: unknown elements are logged and skipped. Problems
// are logged on the "Xml" channel; the read operations answer false.
class YmfXmlMetaDataDefinition
{
public:
    struct SourceValueProperties
    {
        struct DependentProperty
        {
            std::wstring targetId;
            ymf::YmfDocValue value;
        };

        std::wstring sourceValue;
        // In document order.
        std::vector<DependentProperty> properties;
    };

    struct Dependency
    {
        std::wstring sourceId;
        std::map<std::wstring, std::shared_ptr<SourceValueProperties>> sourceValues;
    };

    // Files larger than this are refused unread; a definitions file is a few
    // hundred kilobytes and the whole file is held in memory while parsed.
    static constexpr std::uintmax_t maxFileSize = 64u * 1024 * 1024;

    YmfXmlMetaDataDefinition();

    // False when the file cannot be opened, is too large or is not read.
    bool readFile(const boost::filesystem::path& path);
    // True when the root element was accepted. A second read starts again
    // from an empty document and empty lookups.
    bool readString(const std::string& xml);

    // Applies the dependencies to the entry and to every entry below it, each
    // entry before its children. A dependency whose source ID is in
    // `ignoredSourceIds` is not applied; a target in `fillOnlyIfEmptyIds` is
    // set only while its text is empty.
    void applyDependencies(ymf::YmfDocEntry* entry, const std::vector<std::wstring>& ignoredSourceIds,
                           const std::vector<std::wstring>& fillOnlyIfEmptyIds) const;

    ymf::YmfDocEntry* getNodeById(const std::wstring& id) const;
    // The value name of the property; empty for an unknown ID.
    std::wstring getYmfPropertyById(const std::wstring& id) const;
    // The property ID dedicated to the tag; empty for an unknown tag.
    std::wstring getDedicatedPropertyId(const std::wstring& tag) const;

    std::wstring ID;
    std::wstring DisplayName;
    std::wstring Version;
    std::wstring XmlEncoding;
    std::wstring XmlNode;
    // A node name (escaped).
    std::string YmfNode;

    boost::shared_ptr<ymf::YmfDocument> document;
    std::map<std::wstring, std::shared_ptr<Dependency>> dependencies;
    std::map<std::wstring, std::wstring> dedicatedProperties;
    // Non-owning: the entries belong to `document`.
    std::map<std::wstring, ymf::YmfDocEntry*> nodesById;
    std::map<std::wstring, std::wstring> ymfPropertiesById;
    // IDs of definition elements the property pass skips with their subtree;
    // filled by the caller before reading.
    std::vector<std::wstring> skippedIds;
    // The type key of every entry the reader creates.
    std::string typeKey;

private:
    bool readRoot(const xercesc::DOMElement* root);
    void addXmlVersionEntry(ymf::YmfDocEntry* entry);
    void readProperties(const xercesc::DOMElement* element, ymf::YmfDocEntry* rootEntry,
                        const std::vector<std::string>& inheritedPath);
    void readDependencies(const xercesc::DOMElement* element);
    void readDedicatedProperties(const xercesc::DOMElement* element);
};

} // namespace KELMIRO
