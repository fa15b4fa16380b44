#pragma once

#include "metadata/YmfDependencyDefinition.h"
#include "metadata/YmfMetaDataDefinitionSets.h"
#include "metadata/YmfMetaDataDefinitions.h"
#include "metadata/YmfPropertyDefinition.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO {
class XmlDocWrapperClass;
}

namespace Libraries::Basics::Exceptions {
class FileFormatException;
class FilesystemException;
} // namespace Libraries::Basics::Exceptions

namespace Libraries::Materials::MetaData {

class YmfEnumerationDefinition;
class YmfGroupDefinition;
class YmfListDefinition;
class YmfStructureDefinition;

// Reads metadata-definition files into definition sets and validates them.
// A breach never stops reading: it is recorded in `errors` and the offending
// element, or for a bad root the file, is left out. Not safe for concurrent
// use; one reader serves one load.
class YmfMetaDataDefinitionsReader
{
public:
    // Files larger than this are refused unread: a definitions file is a few
    // hundred kilobytes, and the whole file is held in memory while parsed.
    static constexpr std::uintmax_t kMaxFileSize = 64u * 1024 * 1024;

    std::shared_ptr<YmfMetaDataDefinitionSets> readDefinitionsFolders(std::vector<boost::filesystem::path> folders);
    std::shared_ptr<YmfMetaDataDefinitionSets> readDefinitionsFolder(const boost::filesystem::path& folder);
    // Empty when the file yields no set.
    std::shared_ptr<YmfMetaDataDefinitions> readDefinitionsFile(const boost::filesystem::path& path);
    // Also keeps the text it parsed in parsedText.
    boost::shared_ptr<KELMIRO::XmlDocWrapperClass> parseDefinitionsFile(std::istream& stream);
    // Empty when the root is refused. Called directly, with no file path, to
    // rebuild a set from its XML text.
    std::shared_ptr<YmfMetaDataDefinitions> readDefinitions(const KELMIRO::XmlDocWrapperClass& document);

    void addError(Basics::Exceptions::FileFormatException error);
    void addError(Basics::Exceptions::FilesystemException error);
    // Adds the set to the collection, or records why it conflicts.
    void addDefinitionSet(std::shared_ptr<YmfMetaDataDefinitions> set, YmfMetaDataDefinitionSets& sets);

    const std::vector<std::exception_ptr>& getErrors() const { return errors; }

    std::wstring filePath;
    // The text parseDefinitionsFile read last: a set read from a file or a
    // text carries that text, unchanged, as its xmlText.
    std::string parsedText;
    std::map<std::wstring, std::shared_ptr<YmfBaseDefinition>> idTable;
    std::map<std::wstring, std::set<std::wstring>> enumerationValues;
    bool completeLinkedProperties = true;
    std::vector<std::exception_ptr> errors;

    // Attribute readers: an invalid value is reported and gives the default.
    TriState readFlagAttribute(const xercesc::DOMElement* element, const std::wstring& name, TriState defaultValue);
    bool readBoolAttribute(const xercesc::DOMElement* element, const std::wstring& name, bool defaultValue);
    std::int32_t readIntAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                  std::int32_t defaultValue);
    std::optional<std::int32_t> readOptionalIntAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                                         std::optional<std::int32_t> defaultValue);
    std::optional<float> readOptionalFloatAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                                    std::optional<float> defaultValue);
    std::optional<std::wstring> readOptionalStringAttribute(const xercesc::DOMElement* element,
                                                            const std::wstring& name,
                                                            std::optional<std::wstring> defaultValue);
    YmfNodePath readNodePathAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                      const YmfNodePath& inherited);
    void reportInvalidAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                const std::wstring& value);

    // Partial definitions of a "Property" under a dependency's "SourceValue".
    std::shared_ptr<YmfPropertyDefinition> readBoolOverride(const xercesc::DOMElement* element,
                                                            const YmfPropertyDefinition& base);
    std::shared_ptr<YmfPropertyDefinition> readDateTimeOverride(const xercesc::DOMElement* element,
                                                                const YmfPropertyDefinition& base);
    std::shared_ptr<YmfPropertyDefinition> readIntegerOverride(const xercesc::DOMElement* element,
                                                               const YmfPropertyDefinition& base);
    std::shared_ptr<YmfPropertyDefinition> readDecimalOverride(const xercesc::DOMElement* element,
                                                               const YmfPropertyDefinition& base);
    std::shared_ptr<YmfPropertyDefinition> readStringOverride(const xercesc::DOMElement* element,
                                                              const YmfPropertyDefinition& base);
    std::shared_ptr<YmfPropertyDefinition> readEnumerationOverride(const xercesc::DOMElement* element,
                                                                   const YmfPropertyDefinition& base);

    // Linked and dedicated properties.
    void resolveLinkedProperties();
    void readDedicatedProperties(const xercesc::DOMElement* root, YmfMetaDataDefinitions& set);
    std::shared_ptr<YmfPropertyDefinition> readDedicatedProperty(const xercesc::DOMElement* section,
                                                                 const MetaDataKey& key);
    std::shared_ptr<YmfListDefinition> readDedicatedListProperty(const xercesc::DOMElement* section,
                                                                 const std::wstring& name);

    // The "Dependencies" section.
    void readDependencies(const xercesc::DOMElement* element, YmfMetaDataDefinitions& set);
    std::shared_ptr<YmfDependencyDefinition> readDependency(const xercesc::DOMElement* element);
    std::shared_ptr<YmfDependencyDefinition> readBoolDependency(const xercesc::DOMElement* element,
                                                                const std::shared_ptr<YmfPropertyDefinition>& source);
    std::shared_ptr<YmfDependencyDefinition>
    readEnumerationDependency(const xercesc::DOMElement* element, const std::shared_ptr<YmfPropertyDefinition>& source);
    void readDependencyProperties(const xercesc::DOMElement* sourceValue, const std::wstring& valueText,
                                  std::vector<std::shared_ptr<YmfBaseDefinition>>& definitions);
    void readDependencyGroups(const xercesc::DOMElement* sourceValue, const std::wstring& valueText,
                              std::vector<std::shared_ptr<YmfBaseDefinition>>& definitions);

private:
    void readGroupContent(const xercesc::DOMElement* element, YmfGroupDefinition& group);
    std::shared_ptr<YmfGroupDefinition> readGroup(const xercesc::DOMElement* element, const YmfNodePath& inherited);
    std::shared_ptr<YmfListDefinition> readList(const xercesc::DOMElement* element, const YmfNodePath& inherited);
    std::shared_ptr<YmfPropertyDefinition> readProperty(const xercesc::DOMElement* element,
                                                        const YmfNodePath& inherited);
    std::shared_ptr<YmfStructureDefinition> readStructure(const xercesc::DOMElement* element,
                                                          const YmfNodePath& inherited);
    void readPropertyAttributes(const xercesc::DOMElement* element, YmfPropertyDefinition& property,
                                const YmfNodePath& inherited);
    void addFormatError(const std::wstring& details);
};

// Rebuilds a set from the XML text that archived job parameters carry, with a
// reader of its own. Breaches inside the document are dropped (the set was
// checked when first read); a text that yields no set throws the reader's
// error, so a job never runs with a set silently missing.
std::shared_ptr<YmfMetaDataDefinitions> readDefinitionsFromText(const std::string& xmlText);

// Replaces each "%s" of the pattern by the next argument, as they stand.
std::wstring fillInDefinitionMessage(std::wstring_view pattern, std::initializer_list<std::wstring> arguments);

} // namespace Libraries::Materials::MetaData
