/*
 * Turns definition files, folders of them or a text into definition sets. A file is read into
 * memory under a size bound and parsed, then its root is checked and its groups, lists, properties
 * and structures are read recursively, each child taking over the node path of its parent. The ID
 * table and the enumeration values are shared by the reading methods and start afresh for each
 * document, while the error list grows over the whole life of the reader. Links, dedicated
 * properties and dependencies come after the property tree, in that order. Sets from several files
 * are merged last, where clashing ones are turned away.
 */
#include "metadata/YmfMetaDataDefinitionsReader.h"

#include "basics/FileFormatException.h"
#include "basics/FilesystemException.h"
#include "basics/Utf8ToWString.h"
#include "metadata/YmfDefinitionFormat.h"
#include "metadata/YmfEnumerationDefinition.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfStructureDefinition.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlSerialization.h"
#include "metadata/xml/XmlUtilities.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/NodeNames.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <istream>
#include <sstream>
#include <optional>

namespace Libraries::Materials::MetaData {

namespace fs = boost::filesystem;
using Basics::Exceptions::FileFormatException;
using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;

// Works in one pass over the pattern, so a "%s" inside an inserted argument is copied and not
// filled in. With the pattern "%s of %s" and the arguments "%s" and "b" the result is "%s of b".
// Once the arguments run out, a further "%s" stays in the text; surplus arguments are ignored.
std::wstring fillInDefinitionMessage(std::wstring_view pattern, std::initializer_list<std::wstring> arguments)
{
    std::wstring text;
    auto argument = arguments.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'%' && i + 1 < pattern.size() && pattern[i + 1] == L's' && argument != arguments.end()) {
            text += *argument++;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

std::shared_ptr<YmfMetaDataDefinitions> readDefinitionsFromText(const std::string& xmlText)
{
    YmfMetaDataDefinitionsReader reader;
    std::istringstream stream(xmlText, std::ios::in | std::ios::binary);
    const auto document = reader.parseDefinitionsFile(stream);
    auto set = document ? reader.readDefinitions(*document) : nullptr;
    // Both calls above record an error before they return null, so front() has an element here.
    // The root is checked before anything else in the document, so that error is also the only
    // one.
    if (!set)
        std::rethrow_exception(reader.errors.front());
    // Written again it would be pretty printed, and mixed content would
    // gain white space on every round trip.
    set->xmlText = xmlText;
    return set;
}

namespace {

// Steps from element to element, so text and comments between the tags never reach the visitor.
template <typename Visit> void forEachChildElement(const xercesc::DOMElement* element, Visit visit)
{
    for (const xercesc::DOMElement* child = element->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling())
        visit(child);
}

// DateTime and Structure are among the types turned down; readList removes such properties from a
// list item.
bool isListItemType(YmfDataType type)
{
    return type == YmfDataType::String || type == YmfDataType::Boolean || type == YmfDataType::Integer
        || type == YmfDataType::Decimal || type == YmfDataType::Enumeration;
}

} // namespace

// One overload per exception type keeps the concrete type inside the exception_ptr. A parameter of
// a common base type would slice the exception, and a later rethrow would lose what it was.
void YmfMetaDataDefinitionsReader::addError(FileFormatException error)
{
    errors.push_back(std::make_exception_ptr(std::move(error)));
}

void YmfMetaDataDefinitionsReader::addError(FilesystemException error)
{
    errors.push_back(std::make_exception_ptr(std::move(error)));
}

// Takes the path from filePath, which readDefinitionsFile sets before it can report a format
// error. For a set read from text it is still empty.
void YmfMetaDataDefinitionsReader::addFormatError(const std::wstring& details)
{
    addError(FileFormatException(vk::utf8BoostPath(filePath), details));
}

void YmfMetaDataDefinitionsReader::addDefinitionSet(std::shared_ptr<YmfMetaDataDefinitions> set,
                                                    YmfMetaDataDefinitionSets& sets)
{
    // The set is passed on without a move because the message below still needs its fields.
    if (sets.insertUnique(set))
        return;
    // Uses the path stored in the set and not the reader's filePath: when folders are merged,
    // filePath already names the last file read.
    addError(FileFormatException(
        vk::utf8BoostPath(set->filePath),
        fillInDefinitionMessage(L"A definition set with identifier \"%s\" or Ymf root node specification \"%s\" "
                                L"already exists. This definition set is ignored; please specify a unique "
                                L"'Identifier' and 'YmfNode' for this definition set.",
                                {set->id, Basics::utf8ToWString(set->ymfNode)})));
}

std::shared_ptr<YmfMetaDataDefinitionSets>
YmfMetaDataDefinitionsReader::readDefinitionsFolders(std::vector<fs::path> folders)
{
    auto sets = std::make_shared<YmfMetaDataDefinitionSets>();
    // The order of the folders is their priority: on a clash the set from the earlier folder stays
    // and the later one is reported and left out.
    for (const fs::path& folder : folders) {
        boost::system::error_code error;
        // A folder that does not exist, or whose state cannot be found out, is passed over without
        // an error here. Calling readDefinitionsFolder directly records FolderNotFound for a
        // missing one.
        if (!fs::exists(folder, error) || error)
            continue;
        const auto folderSets = readDefinitionsFolder(folder);
        for (const auto& set : folderSets->sets)
            addDefinitionSet(set, *sets);
    }
    return sets;
}

std::shared_ptr<YmfMetaDataDefinitionSets> YmfMetaDataDefinitionsReader::readDefinitionsFolder(const fs::path& folder)
{
    auto sets = std::make_shared<YmfMetaDataDefinitionSets>();
    boost::system::error_code error;
    if (folder.empty() || !fs::exists(folder, error)) {
        addError(FilesystemException(FilesystemExceptionCode::FolderNotFound, folder));
        return sets;
    }
    // Looks at this folder only and does not go down into subfolders. The name test ignores case
    // and compares just the last three letters, so DEFS.XML is read as well.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!fs::is_regular_file(entry.path(), error))
            continue;
        // Read from the name's bytes: a name that is not UTF-8 is refused by
        // readDefinitionsFile, and the rest of the folder goes on.
        if (!boost::algorithm::iends_with(entry.path().filename().native(), "xml"))
            continue;
        // A file that yields no set has already left its error in the list, so the loop simply
        // goes on with the next one.
        if (auto set = readDefinitionsFile(entry.path()))
            addDefinitionSet(std::move(set), *sets);
    }
    return sets;
}

std::shared_ptr<YmfMetaDataDefinitions> YmfMetaDataDefinitionsReader::readDefinitionsFile(const fs::path& path)
{
    // The normalised form serves messages and the set's filePath; the file itself is opened below
    // through the path as it was given.
    const fs::path normal = path.lexically_normal().make_preferred();
    std::optional<std::wstring> wide = vk::tryFromUtf8(normal.native());
    if (!wide) {
        // Pushed directly, since neither addError overload takes this exception type. It carries
        // the raw bytes of the name because there is no wide form to show.
        errors.push_back(std::make_exception_ptr(vk::InvalidPathName(normal.native())));
        return nullptr;
    }
    filePath = std::move(*wide);

    boost::system::error_code error;
    // Refuses a large regular file before a byte is read. If the size cannot be determined the
    // check is skipped, and opening the file or the bound in parseDefinitionsFile decides. A file
    // of exactly 64 MiB passes.
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > kMaxFileSize) {
        addFormatError(L"The file is larger than 64 MiB");
        return nullptr;
    }

    // A FIFO or a device in the file's place is refused, never waited for,
    // and the error says what it is.
    vk::InputFileStream stream(path.native());
    if (!stream.is_open()) {
        // Wraps the stream's open error so that the recorded exception also carries the cause, not
        // just the fact that the file is unreadable.
        const fs::filesystem_error reason("open", path, boost::system::error_code(stream.openError()));
        addError(FilesystemException(FilesystemExceptionCode::FileNotReadable, vk::utf8BoostPath(filePath), &reason));
        return nullptr;
    }
    const auto document = parseDefinitionsFile(stream);
    if (!document)
        return nullptr;
    auto set = readDefinitions(*document);
    // readDefinitions has stored a serialised form of the document as xmlText. It is replaced here
    // by the text as read, and the path is added, which readDefinitions does not set.
    if (set) {
        set->filePath = filePath;
        set->xmlText = parsedText;
    }
    return set;
}

boost::shared_ptr<KELMIRO::XmlDocWrapperClass> YmfMetaDataDefinitionsReader::parseDefinitionsFile(std::istream& stream)
{
    // Covers a stream handed in by a caller in a failed state; readDefinitionsFile has already
    // checked its own.
    if (!stream) {
        addError(FilesystemException(FilesystemExceptionCode::FileNotReadable, vk::utf8BoostPath(filePath)));
        return nullptr;
    }

    // Read in pieces so that a stream that outgrows the bound is refused before
    // it is held whole.
    std::string text;
    char buffer[65536];
    // The last piece is usually short: read() then fails but gcount() is above zero, so it still
    // has to be appended. A stream of 100000 bytes gives 65536 and then 34464 bytes; the next read
    // gives none and ends the loop.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
        // Tested after each piece, so at most one buffer more than the bound is ever held in text.
        // This also catches streams whose size was not known beforehand or that grew since it was
        // taken.
        if (text.size() > kMaxFileSize) {
            addFormatError(L"The file is larger than 64 MiB");
            return nullptr;
        }
    }
    // Reaching the end sets the fail and end bits too, so only the bad bit tells a real read error
    // from a normal end.
    if (stream.bad()) {
        addError(FilesystemException(FilesystemExceptionCode::FileNotReadable, vk::utf8BoostPath(filePath)));
        return nullptr;
    }

    // Stored before parsing, so after a parse failure it holds the text that was refused.
    parsedText = text;
    // A parser exception becomes a recorded format error, so one malformed file does not end the
    // loading of a folder.
    try {
        return KELMIRO::xmlParseString(text);
    } catch (const std::exception& parseError) {
        addFormatError(Basics::utf8ToWString(parseError.what()));
        return nullptr;
    }
}

// Returns null only for a missing or unfit root. Once the root is accepted a set comes back, even
// if elements below it were left out and reported.
std::shared_ptr<YmfMetaDataDefinitions>
YmfMetaDataDefinitionsReader::readDefinitions(const KELMIRO::XmlDocWrapperClass& document)
{
    const xercesc::DOMElement* root = KELMIRO::xmlGetRootElement(document);
    if (root == nullptr) {
        addError(FilesystemException(FilesystemExceptionCode::FileNotReadable, vk::utf8BoostPath(filePath)));
        return nullptr;
    }
    // Asks only whether the three attributes are present, not whether they have content. XmlNode
    // and XmlEncoding are optional and get defaults below.
    if (KELMIRO::xmlGetTagName(root) != L"YmfMetaDataDefinitions" || !KELMIRO::xmlHasAttribute(root, L"ID")
        || !KELMIRO::xmlHasAttribute(root, L"DisplayName") || !KELMIRO::xmlHasAttribute(root, L"YmfNode")) {
        addFormatError(std::wstring());
        return nullptr;
    }

    auto set = std::make_shared<YmfMetaDataDefinitions>();
    set->id = KELMIRO::xmlGetAttribute(root, L"ID", L"");
    set->displayName = KELMIRO::xmlGetAttribute(root, L"DisplayName", L"");
    // The unescaped name is kept in a local because it is the default for xmlNode, whereas the set
    // stores the escaped form as ymfNode.
    const std::wstring ymfNode = KELMIRO::xmlGetAttribute(root, L"YmfNode", L"");
    set->ymfNode = ymf::escapeNodeName(ymfNode);
    set->xmlNode = KELMIRO::xmlGetAttribute(root, L"XmlNode", ymfNode);
    set->xmlEncoding = KELMIRO::xmlGetAttribute(root, L"XmlEncoding", set->xmlEncoding);

    // IDs have to be unique within one document only. Without the reset, a second file read by the
    // same reader would have its IDs refused as duplicates of those in the first.
    idTable.clear();
    enumerationValues.clear();

    if (const xercesc::DOMElement* properties = KELMIRO::xmlGetChildElement(root, L"Properties"))
        readGroupContent(properties, *set->rootGroup);
    // Has to wait until the whole property tree is read, because a property may link to an ID that
    // stands further down in the document. By now idTable holds both.
    resolveLinkedProperties();
    readDedicatedProperties(root, *set);
    if (const xercesc::DOMElement* dependencies = KELMIRO::xmlGetChildElement(root, L"Dependencies"))
        readDependencies(dependencies, *set);

    // Gives a set built straight from a document a text of its own. The callers that have the
    // source text overwrite this.
    set->xmlText = KELMIRO::xmlSerializeToUtf8(document);
    return set;
}

// Recurses through readGroup and readList. Elements with other tags are skipped without an error.
// Structures go into the same vector as plain properties, so these two keep their document order
// among each other, but the order between groups, lists and properties is not kept.
void YmfMetaDataDefinitionsReader::readGroupContent(const xercesc::DOMElement* element, YmfGroupDefinition& group)
{
    const YmfNodePath& inherited = group.getYmfNodePath();
    std::vector<std::shared_ptr<YmfGroupDefinition>> groups;
    std::vector<std::shared_ptr<YmfListDefinition>> lists;
    std::vector<std::shared_ptr<YmfPropertyDefinition>> properties;
    forEachChildElement(element, [&](const xercesc::DOMElement* child) {
        const std::wstring tag = KELMIRO::xmlGetTagName(child);
        if (tag == L"Group") {
            if (auto read = readGroup(child, inherited))
                groups.push_back(std::move(read));
        } else if (tag == L"List") {
            if (auto read = readList(child, inherited))
                lists.push_back(std::move(read));
        } else if (tag == L"Property") {
            if (auto read = readProperty(child, inherited))
                properties.push_back(std::move(read));
        } else if (tag == L"Structure") {
            if (auto read = readStructure(child, inherited))
                properties.push_back(std::move(read));
        }
    });
    group.groups = std::move(groups);
    group.lists = std::move(lists);
    group.properties = std::move(properties);
}

std::shared_ptr<YmfGroupDefinition> YmfMetaDataDefinitionsReader::readGroup(const xercesc::DOMElement* element,
                                                                            const YmfNodePath& inherited)
{
    auto group = std::make_shared<YmfGroupDefinition>();
    group->id = KELMIRO::xmlGetAttribute(element, L"ID", L"");
    group->displayName = KELMIRO::xmlGetAttribute(element, L"DisplayName", L"");
    group->visible = readFlagAttribute(element, L"Visible", true);
    // Has to be set before the content is read, because readGroupContent hands this path on to the
    // children.
    group->setYmfNodePath(readNodePathAttribute(element, L"YmfNode", inherited));
    // Returning here drops the whole subtree: the content of a duplicate group is not read, so the
    // IDs inside it are not registered either.
    if (idTable.contains(group->id)) {
        addFormatError(fillInDefinitionMessage(L"Duplicate ID \"%s\" found", {group->id}));
        return nullptr;
    }
    // Registered before the children, so a child that repeats the ID of its own group is the one
    // refused.
    idTable.emplace(group->id, group);
    readGroupContent(element, *group);
    return group;
}

std::shared_ptr<YmfListDefinition> YmfMetaDataDefinitionsReader::readList(const xercesc::DOMElement* element,
                                                                          const YmfNodePath& inherited)
{
    auto list = std::make_shared<YmfListDefinition>();
    list->id = KELMIRO::xmlGetAttribute(element, L"ID", L"");
    list->visible = readFlagAttribute(element, L"Visible", true);
    list->setYmfNodePath(readNodePathAttribute(element, L"YmfNode", inherited));
    if (idTable.contains(list->id)) {
        addFormatError(fillInDefinitionMessage(L"Duplicate ID \"%s\" found", {list->id}));
        return nullptr;
    }
    idTable.emplace(list->id, list);

    // Reports the breach and takes the ID out of the table again, so that later lookups cannot
    // find a list that is not part of the set. The null it returns becomes the result of readList.
    const auto refuse = [&](std::wstring_view pattern) {
        addFormatError(fillInDefinitionMessage(pattern, {list->id}));
        idTable.erase(list->id);
        return nullptr;
    };
    // A path inherited from the enclosing group is enough; only a list with neither its own nor an
    // inherited path is refused.
    if (list->getYmfNodePath().empty())
        return refuse(L"No Ymf node path defined for list \"%s\"");

    auto item = std::make_shared<YmfListItemDefinition>();
    // The item is read like a group. The list's node path is not passed on to it, so the item's
    // properties do not inherit that path.
    list->itemDefinition = item;
    const xercesc::DOMElement* itemElement = KELMIRO::xmlGetChildElement(element, L"ListItem");
    // Without a ListItem element the item stays empty, and the test for missing properties below
    // refuses the list.
    if (itemElement != nullptr)
        readGroupContent(itemElement, *item);

    std::set<const YmfPropertyDefinition*> unsupported;
    for (const auto& property : item->properties)
        if (!isListItemType(property->getDataType()))
            unsupported.insert(property.get());
    // Only the unsuitable properties go, and one error covers them all. A list with a String and a
    // DateTime property survives with the String; a list with only the DateTime is then refused as
    // having no items.
    if (!unsupported.empty()) {
        addFormatError(fillInDefinitionMessage(
            L"List \"%s\": lists only support String, Boolean, Integer, Decimal and Enumeration properties",
            {list->id}));
        item->removeProperties(std::move(unsupported));
    }
    if (item->properties.empty())
        return refuse(L"No list items defined for list \"%s\"");
    if (!item->groups.empty() || !item->lists.empty())
        return refuse(L"List \"%s\": groups or lists in lists are not supported");

    // Searched after the removal above, so a default that names a removed property counts as not
    // found. The list is kept in that case, just without a default.
    if (const auto defaultId = readOptionalStringAttribute(itemElement, L"DefaultProperty", std::nullopt)) {
        for (const auto& property : item->properties) {
            if (property->id == *defaultId) {
                item->defaultProperty = property;
                break;
            }
        }
        if (!item->defaultProperty)
            addFormatError(fillInDefinitionMessage(L"Default list item property \"%s\" not found", {*defaultId}));
    }
    return list;
}

// Shared by all property types and by structures. The flags passed nullopt stay unset when the
// attribute is absent or invalid, which keeps "not specified" apart from false; readStructure
// relies on this for qlnApproval. Searchable has no such third state and falls back to true.
void YmfMetaDataDefinitionsReader::readPropertyAttributes(const xercesc::DOMElement* element,
                                                          YmfPropertyDefinition& property, const YmfNodePath& inherited)
{
    property.id = KELMIRO::xmlGetAttribute(element, L"ID", L"");
    property.displayName = KELMIRO::xmlGetAttribute(element, L"DisplayName", L"");
    property.description = KELMIRO::xmlGetAttribute(element, L"Description", L"");
    property.setYmfNodePath(readNodePathAttribute(element, L"YmfNode", inherited));
    property.ymfProperty = KELMIRO::xmlGetAttribute(element, L"YmfProperty", L"");
    property.required = readFlagAttribute(element, L"Required", std::nullopt);
    property.editable = readFlagAttribute(element, L"Editable", std::nullopt);
    property.qlnApproval = readFlagAttribute(element, L"QLNApproval", std::nullopt);
    property.visible = readFlagAttribute(element, L"Visible", std::nullopt);
    property.searchable = readBoolAttribute(element, L"Searchable", true);
}

// Builds the concrete definition for the data type, then registers it and notes its link. Only an
// unknown type or a duplicate ID gives null; an invalid attribute is reported and the property is
// kept with the default.
std::shared_ptr<YmfPropertyDefinition> YmfMetaDataDefinitionsReader::readProperty(const xercesc::DOMElement* element,
                                                                                  const YmfNodePath& inherited)
{
    const std::wstring typeText = KELMIRO::xmlGetAttribute(element, L"DataType", L"");
    const std::optional<YmfDataType> type = definitionDataType(typeText);
    if (!type) {
        addFormatError(fillInDefinitionMessage(L"Unknown data type \"%s\" found", {typeText}));
        return nullptr;
    }

    std::shared_ptr<YmfPropertyDefinition> property;
    switch (*type) {
    case YmfDataType::String: {
        auto text = std::make_shared<YmfStringDefinition>();
        readPropertyAttributes(element, *text, inherited);
        text->defaultValue = readOptionalStringAttribute(element, L"DefaultValue", std::nullopt);
        text->minLength = readOptionalIntAttribute(element, L"MinLength", std::nullopt);
        text->maxLength = readOptionalIntAttribute(element, L"MaxLength", std::nullopt);
        property = text;
        break;
    }
    case YmfDataType::DateTime: {
        auto dateTime = std::make_shared<YmfDateTimeDefinition>();
        readPropertyAttributes(element, *dateTime, inherited);
        dateTime->useCurrentAsDefault = readBoolAttribute(element, L"UseCurrentAsDefault", false);
        property = dateTime;
        break;
    }
    case YmfDataType::Boolean: {
        auto boolean = std::make_shared<YmfBoolDefinition>();
        readPropertyAttributes(element, *boolean, inherited);
        boolean->defaultValue = readFlagAttribute(element, L"DefaultValue", std::nullopt);
        boolean->falseText = KELMIRO::xmlGetAttribute(element, L"FalseText", L"False");
        boolean->trueText = KELMIRO::xmlGetAttribute(element, L"TrueText", L"True");
        property = boolean;
        break;
    }
    case YmfDataType::Integer: {
        auto integer = std::make_shared<YmfIntDefinition>();
        readPropertyAttributes(element, *integer, inherited);
        integer->minValue = readOptionalIntAttribute(element, L"MinValue", std::nullopt);
        integer->maxValue = readOptionalIntAttribute(element, L"MaxValue", std::nullopt);
        integer->defaultValue = readOptionalIntAttribute(element, L"DefaultValue", std::nullopt);
        integer->stepSize = readIntAttribute(element, L"StepSize", 1);
        property = integer;
        break;
    }
    case YmfDataType::Decimal: {
        auto decimal = std::make_shared<YmfFloatDefinition>();
        readPropertyAttributes(element, *decimal, inherited);
        decimal->minValue = readOptionalFloatAttribute(element, L"MinValue", std::nullopt);
        decimal->maxValue = readOptionalFloatAttribute(element, L"MaxValue", std::nullopt);
        decimal->defaultValue = readOptionalFloatAttribute(element, L"DefaultValue", std::nullopt);
        decimal->decimals = readIntAttribute(element, L"Decimals", 2);
        // Can be dereferenced because a default is passed: absent or invalid text gives 1.0, never
        // an empty optional.
        decimal->stepSize = *readOptionalFloatAttribute(element, L"StepSize", 1.0f);
        property = decimal;
        break;
    }
    case YmfDataType::Enumeration:
    case YmfDataType::Structure: {
        auto enumeration = std::make_shared<YmfEnumerationDefinition>();
        readPropertyAttributes(element, *enumeration, inherited);
        enumeration->defaultValue = readOptionalStringAttribute(element, L"DefaultValue", std::nullopt);
        KELMIRO::XmlElementList values;
        KELMIRO::xmlGetChildElements(element, values, L"Value");
        // Collects the values under the property's ID for the rest of the document. The set drops
        // repeated values, while the enumeration's own vector keeps every entry in document order.
        auto& known = enumerationValues[enumeration->id];
        for (const xercesc::DOMElement* valueElement : values) {
            auto value = std::make_shared<YmfEnumerationValue>();
            value->setDisplayName(KELMIRO::xmlGetAttribute(valueElement, L"DisplayName", L""));
            value->setYmfValue(KELMIRO::xmlGetAttribute(valueElement, L"YmfValue", L""));
            // Has to come before the push_back, which moves the pointer away.
            known.insert(value->getYmfValue());
            enumeration->values.push_back(std::move(value));
        }
        // Can be checked only now that all values are read. An unknown default is cleared and the
        // property kept, so a default that remains is one of the values.
        if (enumeration->defaultValue && !enumeration->hasValue(*enumeration->defaultValue)) {
            addFormatError(fillInDefinitionMessage(L"Unknown default value \"%s\" found for property ID \"%s\"",
                                                   {*enumeration->defaultValue, enumeration->id}));
            enumeration->defaultValue.reset();
        }
        property = enumeration;
        break;
    }
    }

    // Checked once for all types, after the definition is built. Invalid attributes of a duplicate
    // have therefore been reported already, ahead of the duplicate itself.
    if (idTable.contains(property->id)) {
        addFormatError(fillInDefinitionMessage(L"Duplicate ID \"%s\" found", {property->id}));
        return nullptr;
    }
    idTable.emplace(property->id, property);

    // The target may not have been read yet, so a clone of this property that bears the target's
    // ID holds the place. It is cloned before linkedProperty is set and so has no link of its own.
    // resolveLinkedProperties runs once the whole tree is read.
    if (const auto linkedId = readOptionalStringAttribute(element, L"LinkedProperty", std::nullopt)) {
        auto placeholder = std::static_pointer_cast<YmfPropertyDefinition>(property->clone());
        placeholder->setId(*linkedId);
        property->linkedProperty = std::move(placeholder);
    }
    return property;
}

// Takes its members only from direct Property children and treats other tags as absent. A breach
// in a member costs that member; a duplicate ID or an unknown unit costs the whole structure.
std::shared_ptr<YmfStructureDefinition> YmfMetaDataDefinitionsReader::readStructure(const xercesc::DOMElement* element,
                                                                                    const YmfNodePath& inherited)
{
    auto structure = std::make_shared<YmfStructureDefinition>();
    readPropertyAttributes(element, *structure, inherited);
    structure->unitId = readOptionalStringAttribute(element, L"UnitID", std::nullopt);
    if (idTable.contains(structure->id)) {
        addFormatError(fillInDefinitionMessage(L"Duplicate ID \"%s\" found", {structure->id}));
        return nullptr;
    }
    idTable.emplace(structure->id, structure);

    KELMIRO::XmlElementList memberElements;
    KELMIRO::xmlGetChildElements(element, memberElements, L"Property");
    for (const xercesc::DOMElement* memberElement : memberElements) {
        auto member = readProperty(memberElement, inherited);
        // Presence alone counts: a member with Required set to false is left out too, even if the
        // structure says the same.
        if (KELMIRO::xmlHasAttribute(memberElement, L"Required") || KELMIRO::xmlHasAttribute(memberElement, L"Editable")
            || KELMIRO::xmlHasAttribute(memberElement, L"Visible")
            || KELMIRO::xmlHasAttribute(memberElement, L"Searchable")) {
            addFormatError(fillInDefinitionMessage(L"Structure \"%s\": the attributes Required, Editable, Visible and "
                                                   L"Searchable must not be specified in each property, but in the "
                                                   L"structure itself",
                                                   {structure->id}));
        } else if (structure->qlnApproval && KELMIRO::xmlHasAttribute(memberElement, L"QLNApproval")) {
            // Members may carry QLNApproval only while the structure leaves it unset. A structure
            // that sets it to false has still specified it.
            addFormatError(
                fillInDefinitionMessage(L"Structure \"%s\": the attributes QLNApproval must not be specified "
                                        L"in property when specified in the structure itself",
                                        {structure->id}));
        } else if (member) {
            // A null member needs no message here, since readProperty has reported why it gave
            // none.
            structure->members.push_back(std::move(member));
        }
    }

    if (structure->unitId) {
        // Looks among the members that were kept, so a unit property left out by the checks above
        // also counts as not found.
        const bool found = std::any_of(structure->members.begin(), structure->members.end(),
                                       [&](const auto& member) { return member->id == *structure->unitId; });
        if (!found) {
            addFormatError(fillInDefinitionMessage(L"Unit ID \"%s\" not found in structure \"%s\"",
                                                   {*structure->unitId, structure->id}));
            // Undoes the registration made before the members were read; otherwise the ID would
            // still resolve to a structure that is not in the set.
            idTable.erase(structure->id);
            return nullptr;
        }
    }
    return structure;
}

// An absent attribute, or no element at all, gives the default silently; text that does not parse
// gives it too but is reported. The integer and decimal readers follow the same pattern.
TriState YmfMetaDataDefinitionsReader::readFlagAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                                         TriState defaultValue)
{
    if (element == nullptr || !KELMIRO::xmlHasAttribute(element, name))
        return defaultValue;
    const std::wstring text = KELMIRO::xmlGetAttribute(element, name, L"");
    if (const auto value = parseDefinitionBoolean(text))
        return *value;
    reportInvalidAttribute(element, name, text);
    return defaultValue;
}

bool YmfMetaDataDefinitionsReader::readBoolAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                                     bool defaultValue)
{
    // The default passed on is a plain bool, so the result always holds a value. An invalid text
    // is reported by the inner call.
    return *readFlagAttribute(element, name, defaultValue);
}

std::int32_t YmfMetaDataDefinitionsReader::readIntAttribute(const xercesc::DOMElement* element,
                                                            const std::wstring& name, std::int32_t defaultValue)
{
    // Dereferencing is sound for the same reason: the default is a number, so no path returns an
    // empty optional.
    return *readOptionalIntAttribute(element, name, defaultValue);
}

std::optional<std::int32_t>
YmfMetaDataDefinitionsReader::readOptionalIntAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                                       std::optional<std::int32_t> defaultValue)
{
    if (element == nullptr || !KELMIRO::xmlHasAttribute(element, name))
        return defaultValue;
    const std::wstring text = KELMIRO::xmlGetAttribute(element, name, L"");
    if (const auto value = parseDefinitionInteger(text))
        return value;
    reportInvalidAttribute(element, name, text);
    return defaultValue;
}

std::optional<float> YmfMetaDataDefinitionsReader::readOptionalFloatAttribute(const xercesc::DOMElement* element,
                                                                              const std::wstring& name,
                                                                              std::optional<float> defaultValue)
{
    if (element == nullptr || !KELMIRO::xmlHasAttribute(element, name))
        return defaultValue;
    const std::wstring text = KELMIRO::xmlGetAttribute(element, name, L"");
    if (const auto value = parseDefinitionDecimal(text))
        return value;
    reportInvalidAttribute(element, name, text);
    return defaultValue;
}

// Unlike the number and flag readers, this one treats an empty attribute as absent and never
// reports anything. An empty DefaultValue thus leaves a string property without a default.
std::optional<std::wstring>
YmfMetaDataDefinitionsReader::readOptionalStringAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                                          std::optional<std::wstring> defaultValue)
{
    if (element == nullptr)
        return defaultValue;
    std::wstring text = KELMIRO::xmlGetAttribute(element, name, L"");
    if (text.empty())
        return defaultValue;
    return text;
}

// An attribute that is present replaces the inherited path and is not appended to it. Even an
// empty one is parsed instead of falling back to the parent's path.
YmfNodePath YmfMetaDataDefinitionsReader::readNodePathAttribute(const xercesc::DOMElement* element,
                                                                const std::wstring& name, const YmfNodePath& inherited)
{
    if (!KELMIRO::xmlHasAttribute(element, name))
        return inherited;
    return parseDefinitionNodePath(KELMIRO::xmlGetAttribute(element, name, L""));
}

// Needs a real element; the readers call it only after they have found the attribute on it. The ID
// is added when there is one, to help find the place: for MinValue "abc" on a Property with ID p1
// the arguments are MinValue, Property, p1 and abc, in the order of the pattern.
void YmfMetaDataDefinitionsReader::reportInvalidAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                                                          const std::wstring& value)
{
    const std::wstring tag = KELMIRO::xmlGetTagName(element);
    if (KELMIRO::xmlHasAttribute(element, L"ID"))
        addFormatError(fillInDefinitionMessage(L"Attribute \"%s\" of <%s ID = %s> has an invalid value \"%s\"",
                                               {name, tag, KELMIRO::xmlGetAttribute(element, L"ID", L""), value}));
    else
        addFormatError(
            fillInDefinitionMessage(L"Attribute \"%s\" of <%s> has an invalid value \"%s\"", {name, tag, value}));
}

} // namespace Libraries::Materials::MetaData
