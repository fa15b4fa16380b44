// Loading metadata documents from Ymf nodes and saving them back.
#include "metadata/YmfDocument.h"

#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"
#include "ymf/core/HdfHandle.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <optional>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace ymf {

namespace {

using Severity = base::logging::ESeverity;

// A count equal to the limit is already left unread: 255 elements are read, 256 are not.
constexpr std::uint64_t limitedElementCount = 256;
constexpr std::uint64_t unlimitedElementCount = std::numeric_limits<std::uint64_t>::max();

// A dataset name back to the value name it was written from. Names that
// escapeNodeName wrote are plain ASCII; anything else was written by other
// software as UTF-8.
std::wstring valueNameOf(const std::string& datasetName)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass
    // as ASCII.
    const bool ascii = std::all_of(datasetName.begin(), datasetName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? unescapeNodeName(datasetName) : vk::fromUtf8Replacing(datasetName);
}

// Multiplies the extents and throws before the product can overflow 64 bits. No extents, as for a
// scalar, give 1, and an extent of 0 gives 0. For {4, 5} the count runs 1, 4, 20.
std::uint64_t checkedElementCount(const std::vector<hsize_t>& dims)
{
    std::uint64_t count = 1;
    for (const hsize_t size : dims) {
        // The zero test keeps the division defined. For 2^40 and then 2^30 the quotient is 2^34 -
        // 1, less than the count so far, so the function throws instead of wrapping around.
        if (size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size) {
            throw std::runtime_error("dataset size out of range");
        }
        count *= size;
    }
    return count;
}

// Refuses to allocate for a dataset that declares far more than the file
// stores for it (a truncated or forged file), before anything is read.
void checkStoredSize(const YmfBaseNode* node, const std::string& datasetName)
{
    if (!node->isDeclaredSizeStored(datasetName)) {
        throw std::runtime_error("the dataset declares more data than the file holds");
    }
}

// "Table (cols: a,b)" from the member names of the compound type, without
// reading any record.
std::wstring tableText(const YmfBaseNode* node, const std::string& datasetName)
{
    detail::ErrorStackSilencer silence;
    const detail::Dataset dataset(H5Dopen2(node->getGroupId(), datasetName.c_str(), H5P_DEFAULT));
    const detail::Datatype type(dataset ? H5Dget_type(dataset.get()) : -1);
    const int members = type ? H5Tget_nmembers(type.get()) : -1;
    if (members < 0) {
        throw std::runtime_error("the table columns cannot be read");
    }
    std::vector<std::string> names;
    for (int i = 0; i < members; ++i) {
        // HDF5 allocates the name and the caller has to free it with H5free_memory, since the
        // library may use another allocator.
        char* memberName = H5Tget_member_name(type.get(), static_cast<unsigned>(i));
        if (memberName != nullptr) {
            names.emplace_back(memberName);
            H5free_memory(memberName);
        }
    }
    // Sorting makes the text independent of the order of the members in the type: b before a still
    // gives "Table (cols: a,b)".
    std::sort(names.begin(), names.end());
    std::string text = "Table (cols: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ",") + names[i];
    }
    text += ")";
    return vk::latin1_to_wstring(text);
}

void requireDatasetRead(bool done)
{
    if (!done) {
        throw std::runtime_error("the dataset cannot be read");
    }
}

std::vector<float> readFloatElements(const YmfBaseNode* node, const std::string& datasetName, std::uint64_t count)
{
    std::vector<float> values(count);
    requireDatasetRead(count == 0 || node->readFloatData(datasetName, values.data(), count));
    return values;
}

// Picks the value kind by rank and extents. Three floats in one dimension become a 3 x 1 matrix
// and 3 x 3 floats a matrix, so a vector<float> with three elements that was saved comes back as
// the matrix kind. The caller handles a count of 1 itself, so the default case sees ranks of 4 and
// more.
YmfDocValue readFloatValue(const YmfBaseNode* node, const std::string& datasetName, const std::vector<hsize_t>& dims,
                           std::uint64_t count)
{
    std::vector<float> values = readFloatElements(node, datasetName, count);
    switch (dims.size()) {
    case 1:
        if (count == 3) {
            return YmfDocValue(vk::MatrixT<float, 3, 1>(values[0], values[1], values[2]));
        }
        return YmfDocValue(std::move(values));
    case 2: {
        if (dims[0] == 3 && dims[1] == 3) {
            vk::MatrixT<float, 3, 3> matrix;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    // The file order is row by row: row 1, column 2 is element 1 * 3 + 2 = 5.
                    matrix(r, c) = values[static_cast<std::size_t>(r * 3 + c)];
                }
            }
            return YmfDocValue(matrix);
        }
        boost::multi_array<float, 2> array(boost::extents[dims[0]][dims[1]]);
        std::copy(values.begin(), values.end(), array.data());
        return YmfDocValue(std::move(array));
    }
    case 3: {
        boost::multi_array<float, 3> array(boost::extents[dims[0]][dims[1]][dims[2]]);
        std::copy(values.begin(), values.end(), array.data());
        return YmfDocValue(std::move(array));
    }
    default:
        return YmfDocValue(MultiDimArrayFloat{std::move(values), std::vector<std::uint64_t>(dims.begin(), dims.end())});
    }
}

// The value a dataset holds, or nothing when it stays unread (a boolean
// array, or a dataset at or above the limit).
std::optional<YmfDocValue> readDatasetValue(const YmfBaseNode* node, const std::string& datasetName,
                                            std::uint64_t elementLimit)
{
    std::vector<hsize_t> dims;
    node->readDatasetShape(datasetName, dims);
    const std::uint64_t count = checkedElementCount(dims);
    const DatasetValueType type = node->datasetValueType(datasetName, false);
    // A single value is read whatever the limit. The check stands before any data is read or
    // memory allocated for it, so a large dataset costs only the query of its shape and type.
    if (count != 1 && count >= elementLimit) {
        return std::nullopt;
    }
    if (type == DatasetValueType::Compound) {
        return YmfDocValue(tableText(node, datasetName));
    }
    checkStoredSize(node, datasetName);
    switch (type) {
    case DatasetValueType::String: {
        if (count == 1) {
            std::wstring text;
            requireDatasetRead(node->readWideString(datasetName, text));
            return YmfDocValue(std::move(text));
        }
        std::vector<std::wstring> texts;
        requireDatasetRead(node->readWideStringList(datasetName, texts));
        return YmfDocValue(std::move(texts));
    }
    case DatasetValueType::Integer: {
        // The element count decides, not the rank: an array with one element comes back as a plain
        // integer.
        if (count == 1) {
            std::int32_t value = 0;
            requireDatasetRead(node->readDataset(datasetName, &value, 1, H5T_NATIVE_INT32));
            return YmfDocValue(value);
        }
        std::vector<std::int32_t> values;
        if (dims.size() == 1) {
            values.resize(count);
            requireDatasetRead(count == 0 || node->readDataset(datasetName, values.data(), count, H5T_NATIVE_INT32));
        }
        return YmfDocValue(std::move(values));
    }
    case DatasetValueType::Float:
    case DatasetValueType::Half:
        if (count == 1) {
            return YmfDocValue(readFloatElements(node, datasetName, 1).front());
        }
        return readFloatValue(node, datasetName, dims, count);
    case DatasetValueType::Boolean: {
        if (count != 1) {
            return std::nullopt;
        }
        std::uint8_t value = 0;
        requireDatasetRead(node->readDataset(datasetName, &value, 1, H5T_NATIVE_UINT8));
        return YmfDocValue(value != 0);
    }
    default:
        return std::nullopt;
    }
}

// Identifies an HDF5 object by file and address. Hard links to one group give equal tokens
// although their paths differ, which makes a cycle visible where a comparison of paths would not.
struct ObjectToken
{
    unsigned long fileNumber;
    haddr_t address;
};

ObjectToken objectTokenOf(const YmfBaseNode* node)
{
    H5O_info_t info{};
    detail::ErrorStackSilencer silence;
    if (H5Oget_info2(node->getGroupId(), &info, H5O_INFO_BASIC) < 0) {
        throw std::runtime_error("Cannot identify node " + node->getPath());
    }
    return {info.fileno, info.addr};
}

bool sameObject(const ObjectToken& a, const ObjectToken& b)
{
    return a.fileNumber == b.fileNumber && a.address == b.address;
}

// Without a filter everything is read in full. An empty typeKeys set asks the predicate for each
// node, a filled one only for listed keys. The predicate must be set whenever it is asked, since
// calling an empty boost::function throws.
bool readInFull(YmfDocEntry* entry, YmfBaseNode* node, const YmfDocLoadFilter* filter)
{
    bool full = true;
    if (filter != nullptr) {
        if (filter->typeKeys.empty()) {
            full = filter->predicate(node);
        } else {
            full = filter->typeKeys.count(entry->typeKey) != 0 && filter->predicate(node);
        }
    }
    // This can only lift the limit: such a data node is read in full even when the filter declined
    // it.
    if (dynamic_cast<YmfDataNode*>(node) != nullptr) {
        const YmfBaseNode* grandparent = node->getAncestor(2);
        full = full || (grandparent != nullptr && grandparent->getName() == "com.vemko.PreviewImages");
    }
    return full;
}

// Records references to nodes outside the document's own subtree and has each target read as a
// shared entry. Targets below ownNode are part of the tree already and get no link. The read
// happens inside sharedEntryFor, which comes back here for the targets' own references, so one
// link can pull in a chain of entries.
void recordLinks(YmfDocEntry* entry, YmfBaseNode* node, YmfBaseNode* ownNode)
{
    YmfDocument* document = entry->document;
    if (document == nullptr) {
        return;
    }
    if (dynamic_cast<YmfResourceLookupOperatorNode*>(node) != nullptr) {
        std::vector<std::string> locations;
        readResourceLocations(node, locations);
        for (const std::string& location : locations) {
            if (location.empty()) {
                continue;
            }
            YmfResourceNode* resource = findResourceNode(node, location);
            if (resource != nullptr && !isAncestorOf(ownNode, resource)) {
                entry->links[location] = document->sharedEntryFor(resource);
            }
        }
    } else if (dynamic_cast<YmfRepresentationInfoNode*>(node) != nullptr && node->getFile() != nullptr) {
        auto* colorSpecs = node->getFile()->findColorSpecs();
        if (colorSpecs == nullptr) {
            return;
        }
        const std::string specName = node->readStringOr("RColorSpec", {});
        if (specName.empty() || !colorSpecs->hasChild(specName)) {
            return;
        }
        auto* spec = dynamic_cast<YmfColorSpecNode*>(colorSpecs->getChild(specName));
        if (spec != nullptr && !isAncestorOf(ownNode, spec)) {
            entry->links[spec->getName()] = document->sharedEntryFor(spec);
        }
    }
}

// The most groups one load reads. Hard links without a cycle can still make
// a small file name one group along exponentially many paths, each read.
constexpr std::uint64_t maximumEntriesPerLoad = 1u << 16;

// State of one load, shared by the whole recursion. The chain holds just the groups from the start
// down to the current one, so a group reached through two sibling paths is read twice and is no
// cycle. The budget is not given back on the way up, which bounds such repeats at 65536 groups.
struct TreeWalk
{
    std::vector<ObjectToken> chain;
    std::uint64_t entriesLeft = maximumEntriesPerLoad;
};

void readEntryTree(YmfDocEntry* entry, YmfBaseNode* node, const YmfDocLoadFilter* filter, bool followLinks,
                   TreeWalk& walk)
{
    // HDF5 hard links can make a group its own descendant; such a file would
    // otherwise be read without end.
    const ObjectToken self = objectTokenOf(node);
    for (const ObjectToken& ancestor : walk.chain) {
        if (sameObject(ancestor, self)) {
            throw std::runtime_error("Link cycle at node " + node->getPath());
        }
    }
    if (walk.entriesLeft == 0) {
        throw std::runtime_error("Too many nodes to load at node " + node->getPath());
    }
    --walk.entriesLeft;
    walk.chain.push_back(self);

    const bool full = readInFull(entry, node, filter);
    entry->comment = node->getComment();
    entry->id = node->getId();
    // The node this document mirrors, looked up by the document's path; recordLinks needs it to
    // tell inner targets from outer ones.
    YmfBaseNode* ownNode = nullptr;
    if (entry->document != nullptr && node->getFile() != nullptr) {
        ownNode = node->getFile()->findNodeAtPath(entry->document->nodePath);
    }

    std::vector<std::string> datasetNames;
    node->getDatasetNames(datasetNames, false);
    for (const std::string& datasetName : datasetNames) {
        // Creates the record before the read, so a dataset that stays unread still appears in the
        // entry, as a placeholder.
        YmfDocValueRecord& record = entry->valueRecords()[valueNameOf(datasetName)];
        readDocValue(record, node, datasetName, full ? unlimitedElementCount : limitedElementCount, false);
    }

    for (const std::string& childName : node->childNames({}, true)) {
        YmfBaseNode* childNode = node->getChild(childName);
        if (childNode == nullptr) {
            continue;
        }
        auto* child = new YmfDocEntry(entry->document, childName, childNode->getTypeName());
        // On success the entry owns the child, on null it stays with this function. It is attached
        // before its subtree is read, so an exception further down leaves it in a tree that its
        // owner releases.
        if (entry->addChild(child) == nullptr) {
            delete child;
            continue;
        }
        readEntryTree(child, childNode, filter, followLinks, walk);
    }
    // Once per node, also for one without child groups: lookup operators,
    // whose links these are, usually have none.
    if (followLinks) {
        recordLinks(entry, node, ownNode);
    }
    walk.chain.pop_back();
}

} // namespace

bool readDocValue(YmfDocValueRecord& record, YmfBaseNode* node, const std::string& datasetName,
                  std::uint64_t elementLimit, bool modifiedMark)
{
    if (node == nullptr) {
        return false;
    }
    const std::int32_t stored = node->getFlags(datasetName);
    // The stored flags are reduced to the values 1 and 2, with 2 implying 1: stored 1 gives 1,
    // stored 2 gives 3, stored 4 gives 0.
    record.flags = ((stored & 3) != 0 ? 1 : 0) | (stored & 2);
    record.modified = modifiedMark;
    try {
        if (std::optional<YmfDocValue> value = readDatasetValue(node, datasetName, elementLimit)) {
            record.value = std::move(*value);
            record.placeholder = false;
        } else {
            // An unread dataset keeps whatever value the record had; the placeholder mark is what
            // tells saving to leave it alone.
            record.placeholder = true;
        }
    } catch (const YmfReadError&) {
        // Read errors pass on with their own type; the handlers below wrap others in a message
        // that names the property.
        throw;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("Error converting property " + node->getName() + "." + datasetName + ": "
                                 + error.what());
    } catch (...) {
        throw std::runtime_error("Unknown error while converting property " + node->getName() + "." + datasetName
                                 + ".");
    }
    return true;
}

void readDocEntry(YmfDocEntry* entry, YmfBaseNode* node, const YmfDocLoadFilter* filter, bool followLinks)
{
    // Each call starts a new chain and a full budget. A shared entry read through a link therefore
    // has limits of its own, and cycles across links are stopped by sharedEntriesInProgress
    // instead.
    TreeWalk walk;
    readEntryTree(entry, node, filter, followLinks, walk);
}

YmfDocument::YmfDocument(YmfBaseNode* node, const YmfDocLoadFilter* filter, bool followLinks)
{
    // A constructor that throws runs no destructor: the entries read so far
    // are released here.
    try {
        loadFromNode(node, filter, followLinks);
    } catch (...) {
        releaseEntries();
        throw;
    }
}

void YmfDocument::loadFromNode(YmfBaseNode* node, const YmfDocLoadFilter* filter, bool followLinks)
{
    releaseRoot();
    if (node == nullptr) {
        return;
    }
    BOOST_LOG_SEV(logger(), Severity::info)
        << "Load YmfDocument from YmfNode " << node->getName() << "(:" << node->getTypeName() << ")";
    // Must precede the reading, since readEntryTree looks up the document's own node by this path.
    nodePath = node->getPath();
    filePath = node->getFilePath();
    // The root is assigned and counted before it is filled, so an exception leaves a partial tree
    // that releaseEntries can free. The modified flag is cleared only once all is read.
    root = new YmfDocEntry(this, node->getName(), node->getTypeName());
    root->addRef();
    readDocEntry(root, node, filter, followLinks);
    modified = false;
}

std::string YmfDocument::sharedEntryFor(YmfBaseNode* node)
{
    std::string key = node->getPath();
    if (sharedEntries.count(key) != 0 || sharedEntriesInProgress.count(key) != 0) {
        // A key in progress is a link back to a node being read: the entry
        // appears under the key when that read ends.
        return key;
    }
    auto* entry = new YmfDocEntry(this, node->getName(), node->getTypeName());
    // This reference passes to the sharedEntries map on success and is given up again when the
    // read fails.
    entry->addRef();
    sharedEntriesInProgress.insert(key);
    try {
        // Reads without a filter, so arrays are not limited, and follows links. If A links to B
        // and B back to A, the inner request for A finds its key in progress and ends there.
        readDocEntry(entry, node, nullptr, true);
    } catch (...) {
        sharedEntriesInProgress.erase(key);
        entry->release();
        throw;
    }
    sharedEntriesInProgress.erase(key);
    sharedEntries.emplace(key, entry);
    return key;
}

bool YmfDocument::saveToNode(YmfBaseNode* node, bool force)
{
    if (root == nullptr) {
        return true;
    }
    // The root stands for the target node itself: its children are written under the node, its own
    // values are not.
    for (const std::string& childName : root->childNames(true)) {
        if (!root->findChild(childName)->saveToNode(node, force, true)) {
            return false;
        }
        modified = false;
    }
    return true;
}

namespace {

// Empty dims write a scalar, with rank 0 and no extents; {0} writes an empty array. T has to match
// memType, because its size is passed along as the element size.
template <typename T>
void writeNumberDataset(YmfBaseNode* node, const std::string& datasetName, const T* data, hid_t memType,
                        const std::vector<hsize_t>& dims)
{
    node->writeDataset(datasetName, data, memType, sizeof(T), static_cast<int>(dims.size()),
                       dims.empty() ? nullptr : dims.data());
    node->clearDatatypeTags(datasetName);
}

// False for a value that holds no kind.
bool writeDocValueDataset(YmfBaseNode* node, const std::string& datasetName, const YmfDocValue& value)
{
    // std::visit throws for a valueless variant, so that state is answered with false first.
    if (value.valueless_by_exception()) {
        return false;
    }
    // Branches on the held type. The last branch takes whatever is left, which is the size kind,
    // and compiles only for a type with width and height.
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, bool>) {
                const std::uint8_t byte = held ? 1 : 0;
                node->writeBooleanDataset(datasetName, &byte, 0, nullptr);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                writeNumberDataset(node, datasetName, &held, H5T_NATIVE_INT32, {});
            } else if constexpr (std::is_same_v<T, float>) {
                writeNumberDataset(node, datasetName, &held, H5T_NATIVE_FLOAT, {});
            } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
                writeNumberDataset(node, datasetName, held.data(), H5T_NATIVE_INT32, {held.size()});
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                writeNumberDataset(node, datasetName, held.data(), H5T_NATIVE_FLOAT, {held.size()});
            } else if constexpr (std::is_same_v<
                                     T,
                                     boost::multi_array<float, 2>> || std::is_same_v<T, boost::multi_array<float, 3>>) {
                writeNumberDataset(node, datasetName, held.data(), H5T_NATIVE_FLOAT,
                                   std::vector<hsize_t>(held.shape(), held.shape() + T::dimensionality));
            } else if constexpr (std::is_same_v<T, MultiDimArrayFloat>) {
                std::vector<hsize_t> dims(held.shape.begin(), held.shape.end());
                // The write takes its element count from the extents, so data shorter than the
                // shape would be read past its end: {2, 3} needs 6 elements and throws for 4.
                if (checkedElementCount(dims) != held.data.size()) {
                    throw std::runtime_error("the shape of the array does not match its data");
                }
                writeNumberDataset(node, datasetName, held.data.data(), H5T_NATIVE_FLOAT, dims);
            } else if constexpr (std::is_same_v<T, std::wstring>) {
                node->writeString(datasetName, held);
            } else if constexpr (std::is_same_v<T, std::vector<std::wstring>>) {
                node->writeWideStringList(datasetName, held);
            } else if constexpr (std::is_same_v<T, vk::MatrixT<float, 3, 3>>) {
                // Copied element by element, so the file gets row order whatever the matrix uses
                // inside; this is the order readFloatValue expects.
                float rows[9];
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) {
                        rows[r * 3 + c] = held(r, c);
                    }
                }
                writeNumberDataset(node, datasetName, rows, H5T_NATIVE_FLOAT, {3, 3});
            } else if constexpr (std::is_same_v<T, vk::MatrixT<float, 3, 1>>) {
                const float components[3] = {held(0), held(1), held(2)};
                writeNumberDataset(node, datasetName, components, H5T_NATIVE_FLOAT, {3});
            } else {
                const float size[2] = {static_cast<float>(held.width), static_cast<float>(held.height)};
                writeNumberDataset(node, datasetName, size, H5T_NATIVE_FLOAT, {2});
            }
        },
        static_cast<const YmfDocValueVariant&>(value));
    return true;
}

// The group of the previous node of that name under `parent`, kept open so
// that it stays readable after a forced save unlinks it.
detail::Group openPrevious(hid_t parent, const std::string& name)
{
    // A negative parent means that there is no previous group, and H5Lexists reports a missing
    // link as 0 and an error as negative; each of these gives an empty handle.
    if (parent < 0 || H5Lexists(parent, name.c_str(), H5P_DEFAULT) <= 0) {
        return detail::Group();
    }
    H5O_info_t info{};
    if (H5Oget_info_by_name2(parent, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0
        || info.type != H5O_TYPE_GROUP) {
        return detail::Group();
    }
    return detail::Group(H5Gopen2(parent, name.c_str(), H5P_DEFAULT));
}

// Copies the datasets that loading left unread from the previous node into
// the new one, which a forced save made empty.
void keepUnreadDatasets(const detail::Group& previous, YmfBaseNode* into,
                        const std::map<std::wstring, YmfDocValueRecord>& records)
{
    if (!previous) {
        return;
    }
    for (const auto& [valueName, record] : records) {
        const std::string datasetName = escapeNodeName(valueName);
        // Only datasets the load skipped are copied. Values held in memory are written afterwards,
        // and a dataset already in the new node must be passed over, as H5Ocopy fails for a name
        // in use.
        if (!record.placeholder || into->hasDataset(datasetName)
            || H5Lexists(previous.get(), datasetName.c_str(), H5P_DEFAULT) <= 0) {
            continue;
        }
        if (H5Ocopy(previous.get(), datasetName.c_str(), into->getGroupId(), datasetName.c_str(), H5P_DEFAULT,
                    H5P_DEFAULT)
            < 0) {
            throw std::runtime_error("Cannot keep dataset " + datasetName + " of node " + into->getPath());
        }
    }
}

} // namespace

bool YmfDocBaseNode::saveToNode(YmfBaseNode* parentNode, bool force, bool insertionOrder)
{
    // -1 stands for no previous parent group; deeper levels receive theirs from saveEntry.
    return saveEntry(parentNode, force, insertionOrder, -1);
}

// Finds or creates the stored node, then writes values, comment, id and children in this order. A
// missing node is created; an existing one is kept, or replaced with force. In a forced save the
// children are missing from the fresh parent, so their old groups are looked up in previousParent,
// the parent's replaced group.
bool YmfDocBaseNode::saveEntry(YmfBaseNode* parentNode, bool force, bool insertionOrder, std::int64_t previousParent)
{
    // Group ids pass through the int64_t parameter, so the build has to fail if hid_t is another
    // type.
    static_assert(std::is_same_v<hid_t, std::int64_t>);
    if (parentNode == nullptr) {
        return false;
    }
    detail::ErrorStackSilencer silence;
    // With force, the stored node and its subtree are replaced; the previous
    // groups stay open so that datasets loading left unread can be carried
    // over at every level.
    detail::Group previous;
    YmfBaseNode* child = parentNode->hasChild(name) ? parentNode->getChild(name) : nullptr;
    if (child == nullptr) {
        previous = openPrevious(previousParent, name);
        child = parentNode->createChild(name, typeKey, false);
    } else if (force) {
        if (!child->isReadOnly()) {
            // Opened before createChild replaces the node, because afterwards the name leads to
            // the new group.
            previous = openPrevious(parentNode->getGroupId(), name);
        }
        child = parentNode->createChild(name, typeKey, true);
    } else if (child->getTypeName() != typeKey) {
        BOOST_LOG_SEV(logger(), Severity::warning)
            << "Typekey mismatch detected: Ymf file may be corrupted! Set bForceOverwrite to true in order to avoid "
               "typekey mismatches.";
    }
    if (child == nullptr) {
        return false;
    }
    keepUnreadDatasets(previous, child, values);

    bool result = true;
    for (auto& [valueName, record] : values) {
        // A placeholder holds nothing of the stored dataset; writing it would
        // destroy the data that loading skipped.
        if (record.placeholder || !(record.modified || force)) {
            continue;
        }
        const std::string datasetName = escapeNodeName(valueName);
        if (!writeDocValueDataset(child, datasetName, record.value)) {
            BOOST_LOG_SEV(logger(), Severity::error) << "Unknown Datatype!";
            result = false;
            continue;
        }
        // Cleared after the write, so an exception leaves the record due for the next save.
        record.modified = false;
        if (record.flags != 0) {
            child->setFlags(datasetName, record.flags);
        }
    }
    if (child->getComment() != comment) {
        child->setComment(comment);
    }
    if (child->getId() != id) {
        child->setId(id);
    }

    const std::vector<std::string> order = childNames(insertionOrder);
    for (const std::string& childName : order) {
        // The children get this node's previous group as their old parent; the new group does not
        // contain them after a forced save.
        if (!findChild(childName)->saveEntry(child, force, insertionOrder, previous.get())) {
            return false;
        }
    }
    return result;
}

} // namespace ymf
