#pragma once

#include "vk/serialization/Forward.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ymf {
class YmfDocBaseNode;
class YmfDocEntry;
} // namespace ymf

namespace Libraries::Devices::Postprocessing {

// Orders wide names as their UTF-16 code units compare, which is the order
// the archived tree lists them in (wide strings are UTF-32 here, and the two
// orders differ for characters above U+FFFF).
struct Utf16Less
{
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// A metadata value of one of the four kinds that travel in a job.
struct MetaDataPropertyValue
{
    // By alternative: 0 string, 1 integer, 2 decimal, 3 boolean.
    using Value = std::variant<std::wstring, std::int32_t, float, bool>;

    Value value;
    // The value's flag bits as the document keeps them, copied unchanged.
    std::int32_t flags = 0;

    friend bool operator==(const MetaDataPropertyValue&, const MetaDataPropertyValue&) = default;
};

// A metadata document as it travels in a job: named groups (the document's
// child entries) and named values, each level a tree of the same form.
struct MetaDataPropertyTree
{
    MetaDataPropertyTree() = default;
    // The tree of a document entry and its child entries (empty for null).
    // Only Boolean, Integer, Decimal and String values travel; any other kind
    // throws std::invalid_argument naming its value type, before anything of
    // the document is written.
    explicit MetaDataPropertyTree(const ymf::YmfDocBaseNode* entry);

    // Writes the groups (as entries of type "com.vemko.MetaData", recursively)
    // and then the values into the entry. Meant for a new, empty entry; a
    // group whose entry exists already is applied to that entry.
    void applyTo(ymf::YmfDocEntry& entry) const;

    std::map<std::string, MetaDataPropertyTree> groups;
    std::map<std::wstring, MetaDataPropertyValue, Utf16Less> values;

    friend bool operator==(const MetaDataPropertyTree&, const MetaDataPropertyTree&) = default;

    // Version 2: the groups (count, then name and subtree in name order),
    // then the values (count, then name, kind, payload and flags in name
    // order). Versions 0 and 1 carry the value names as UTF-8 strings.
    // Reading refuses a kind outside 0 to 3 with std::invalid_argument and
    // trees nested deeper than maximumDepth with std::runtime_error.
    static constexpr std::int32_t archiveVersion = 2;
    static constexpr int maximumDepth = 256;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// One metadata-definition set as a job carries it: the XML text it was read
// from. Turning the text back into definitions is the metadata library's
// validating reader's work.
struct ArchivedMetaDataDefinitionSet
{
    std::string xmlText;

    // Version 0: the text.
    static constexpr std::int32_t archiveVersion = 0;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// Archived as a vector of nullable pointers: count, then per set the null
// flag and, for a present set, its versioned object.
using ArchivedMetaDataDefinitionList = std::vector<std::shared_ptr<const ArchivedMetaDataDefinitionSet>>;

} // namespace Libraries::Devices::Postprocessing
