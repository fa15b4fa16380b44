#pragma once

#include "ymf/core/DatasetTypes.h"
#include "ymf/core/NodeChildren.h"
#include "ymf/core/YmfVersion.h"

#include <H5Ipublic.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ymf {

class YmfFile;
class YmfMaterialNode;
class YmfRepresentationNode;
class YmfResourceCollectionNode;
class TableColumn;
struct YmfText;
struct YmfTextList;
using Table = std::map<std::string, TableColumn>;

// One node of an appearance file, bound to one HDF5 group. Node classes add
// no data; they differ only in the virtual operations below. Nodes are
// reference counted: each children container that holds a node owns one
// reference, and code that keeps a node beyond the life of its link adds
// its own. A node must not outlive its file.
//
// Operations that would change a read-only file change nothing, log
// "File is read-only. No data written or removed." and return null, false
// or nothing. Names of children and datasets are narrow node names.
//
// A read that finds nothing answers null, false, empty or the caller's
// default only while no read of the file has failed since it was opened;
// after one, it throws YmfReadError, which names the file and the reason.
class YmfBaseNode
{
public:
    YmfBaseNode();
    YmfBaseNode(const YmfBaseNode&) = delete;
    YmfBaseNode& operator=(const YmfBaseNode&) = delete;

    // The stored type name of the class ("ymf.type").
    virtual const std::string& getTypeName() const = 0;
    // The node this node stands for: itself, except for look-up nodes.
    virtual YmfBaseNode* resolvedNode();
    // Releases the children and closes the group; never throws.
    virtual ~YmfBaseNode();
    // Sets the file and the name; every '/' and '\' of the name becomes '_'.
    virtual void init(YmfFile* file, const std::string& name);
    virtual bool isCollection() const;
    virtual bool isEnumeration() const;
    virtual bool isRepresentation() const;
    virtual bool isResource() const;

    // ---- identity and references -------------------------------------
    const std::string& getName() const noexcept { return name; }
    YmfFile* getFile() const noexcept { return file; }
    YmfBaseNode* getParent() const noexcept { return parent; }
    hid_t getGroupId() const noexcept { return groupId; }
    void setGroupId(hid_t id) noexcept { groupId = id; }
    std::int32_t refCount() const noexcept { return referenceCount; }
    void addRef() noexcept { ++referenceCount; }
    // Drops one reference and deletes the node at zero; throws
    // std::runtime_error "Bad ref count!" when the count is below 1.
    void release();
    // Expires when the node is deleted (see NodeWatch).
    std::weak_ptr<const void> lifetimeToken() const noexcept { return lifetime; }
    NodeChildren& children() noexcept { return childNodes; }
    const NodeChildren& children() const noexcept { return childNodes; }

    // The read-only flag of the node's file (false without a file).
    bool isReadOnly() const noexcept;
    // The nearest ancestor, starting at the parent, that is a material.
    YmfMaterialNode* materialAncestor() const;

    // ---- children -----------------------------------------------------
    // A new empty child of a registered type name; null for an unknown type
    // name, on a read-only file, or when the name is taken and overwrite is
    // clear (with overwrite the old child and its subtree are removed).
    YmfBaseNode* createChild(const std::string& childName, const std::string& typeName, bool overwrite);
    // The typed form: null unless T's type name makes a T.
    template <class T>
    T* createChild(const std::string& childName, bool overwrite)
    {
        return dynamic_cast<T*>(createChildOfClass(childName, T::typeName(), overwrite, &isInstance<T>));
    }
    // Links a child that is already bound to a group under its name.
    // Throws std::runtime_error "HDF5 call failed" when the link fails.
    YmfBaseNode* linkChild(YmfBaseNode* child, bool overwrite);
    // The child of that name; in a lazy file it is opened and typed on the
    // first request.
    YmfBaseNode* getChild(const std::string& childName);
    bool hasChild(const std::string& childName) const;
    // Whether the group has a link of that name that leads to a group.
    bool hasGroupLink(const std::string& linkName) const;
    std::uint64_t numChildren() const;
    // Whether the group has more child groups than count; in a lazy file the
    // walk stops at the first one past count instead of visiting every link.
    bool hasMoreChildrenThan(std::uint64_t count) const;
    // The name of the child group at a position of the group's link order
    // (creation order when asked for and tracked); empty past the end.
    std::string childNameAt(std::uint64_t position, bool creationOrder) const;
    YmfBaseNode* getChildByIndex(std::uint64_t position, bool creationOrder);
    // Names of the child groups (cleared first); a non-empty filter keeps
    // only children of exactly that stored type name.
    void listChildNames(std::vector<std::string>& names, const std::string& typeFilter = {},
                        bool creationOrder = false) const;
    std::vector<std::string> childNames(const std::string& typeFilter = {}, bool creationOrder = false) const;
    YmfBaseNode* firstChild(bool creationOrder = false);
    // The pre-order successor in name order; null at the end of the walk.
    YmfBaseNode* nextInTree(bool skipChildren = false);
    // A path relative to this node, '/' or '\' separated, with "." and "..".
    YmfBaseNode* nodeAtPath(std::string_view path);
    // Deletes the child link; true when a link was deleted.
    bool removeChild(const std::string& childName);
    void removeAllChildren();
    // This node for 0 levels, its parent for 1, ...; null above the root.
    YmfBaseNode* getAncestor(int levels);

    // ---- attributes ---------------------------------------------------
    // The writes answer whether they were stored: false on a read-only file,
    // when the object cannot be made, or when the file could not be written
    // (see YmfFile::checkWrite).
    bool writeTextAttribute(const std::string& attributeName, const YmfText& text);
    // Replaces a scalar attribute of any type on the node's group.
    bool writeAttribute(const std::string& attributeName, const void* value, hid_t type);
    std::wstring getComment() const;
    void setComment(const std::wstring& comment);
    std::wstring getId() const;
    void setId(const std::wstring& id);

    // Tags of a dataset: "ymf.datatype" (or the legacy "ymf.boolean") and
    // the flags word "ymf.flags". An empty tag stands for none.
    DatatypeTag readDatatypeTag(const std::string& datasetName) const;
    bool setDatatypeTag(const std::string& datasetName, DatatypeTag tag);
    void clearDatatypeTags(const std::string& datasetName);
    std::int32_t getFlags(const std::string& datasetName) const;
    bool setFlags(const std::string& datasetName, std::int32_t flags);

    // ---- datasets -----------------------------------------------------
    // Creates or rewrites a dataset of `rank` dimensions (0 or no dims: a
    // scalar). The same type and shape are rewritten in place; anything else
    // is removed and recreated. Below 30720 bytes the layout is compact;
    // from there on chunked with the file's compression (one chunk of the
    // whole dataset unless chunk dimensions are given), or contiguous in a
    // file without compression. Null data leaves the fill values. False when
    // the dataset could not be made or written.
    bool writeDataset(const std::string& datasetName, const void* data, hid_t memType, std::size_t elementSize,
                      int rank, const hsize_t* dims, const hsize_t* chunkDims = nullptr);
    // Reads the whole dataset when it holds exactly `count` elements.
    bool readDataset(const std::string& datasetName, void* buffer, hsize_t count, hid_t memType) const;
    bool hasDataset(const std::string& datasetName) const;
    // A scalar dataset counts as rank 1; 0 when absent.
    int datasetRank(const std::string& datasetName) const;
    hsize_t datasetSize(const std::string& datasetName) const;
    // Whether the file stores enough for the dataset's declared size: a
    // shape is only a declaration, and a forged or truncated file can
    // declare terabytes over a few stored bytes. Datasets up to 1 MiB always
    // pass; larger ones need stored bytes, at most deflate's best ratio
    // (1032) below their declared size when filtered. Readers ask before
    // they allocate for a dataset.
    bool isDeclaredSizeStored(const std::string& datasetName) const;
    bool readDatasetShape(const std::string& datasetName, std::vector<hsize_t>& dims) const;
    bool readDatasetDims(const std::string& datasetName, int expectedRank, hsize_t* dims) const;
    // Throws std::runtime_error "Unknown scalar type" for a stored class
    // other than integer, float, string and compound.
    DatasetValueType datasetValueType(const std::string& datasetName, bool tellHalvesApart,
                                      bool* utf8 = nullptr) const;
    std::uint64_t numDatasets() const;
    // Appends the dataset names (not the child groups).
    void listDatasetNames(std::vector<std::string>& names, bool creationOrder) const;
    // As listDatasetNames, on a cleared list.
    void getDatasetNames(std::vector<std::string>& names, bool creationOrder) const;
    void removeDataset(const std::string& datasetName);
    void removeAllDatasets();
    // One block of a dataset; with components > 1 the buffer side takes
    // every components-th value. The caller's buffer holds block count
    // times components values.
    bool readHyperslab(const std::string& datasetName, void* buffer, hid_t memType, const hsize_t* start,
                       const hsize_t* count, const hsize_t* stride = nullptr, hsize_t components = 1) const;
    bool writeHyperslab(const std::string& datasetName, const void* buffer, hid_t memType, const hsize_t* start,
                        const hsize_t* count, const hsize_t* stride = nullptr, hsize_t components = 1);

    // ---- typed datasets ------------------------------------------------
    bool readTextDataset(const std::string& datasetName, YmfText& text) const;
    bool writeTextDataset(const std::string& datasetName, const YmfText& text);
    bool readTextListDataset(const std::string& datasetName, YmfTextList& list) const;
    bool writeTextListDataset(const std::string& datasetName, const YmfTextList& list);
    bool readStringIfPresent(const std::string& datasetName, std::string& value) const;
    bool readWideString(const std::string& datasetName, std::wstring& value) const;
    std::string readStringOr(const std::string& datasetName, const std::string& defaultValue) const;
    std::wstring readWideStringOr(const std::string& datasetName, const std::wstring& defaultValue) const;
    bool writeNarrowString(const std::string& datasetName, const std::string& value);
    bool writeString(const std::string& datasetName, const std::wstring& value);
    // The stored bytes, undecoded.
    bool readStringList(const std::string& datasetName, std::vector<std::string>& values) const;
    bool readWideStringList(const std::string& datasetName, std::vector<std::wstring>& values) const;
    bool writeStringList(const std::string& datasetName, const std::vector<std::string>& values);
    bool writeWideStringList(const std::string& datasetName, const std::vector<std::wstring>& values);
    // An empty selection reads every column.
    bool readTable(const std::string& datasetName, Table& table, const std::set<std::string>& selection = {}) const;
    bool writeTable(const std::string& datasetName, const Table& table);
    bool writeBooleanDataset(const std::string& datasetName, const std::uint8_t* values, int rank,
                             const hsize_t* dims);
    // IEEE 754 binary16 words.
    bool writeHalfDataset(const std::string& datasetName, const std::uint16_t* values, int rank,
                          const hsize_t* dims);
    // Number readers that also accept datasets tagged "half".
    bool readFloatData(const std::string& datasetName, float* values, hsize_t count) const;
    bool readIntData(const std::string& datasetName, std::int32_t* values, hsize_t count) const;
    bool readHalfData(const std::string& datasetName, std::uint16_t* values, hsize_t count) const;
    // 100-nanosecond ticks since 1970-01-01 00:00:00 UTC, stored as text.
    bool writeTimestamp(const std::string& datasetName, std::int64_t ticks);
    // Three 32-bit integers as a one-dimensional dataset, tags cleared.
    bool writeInt3(const std::string& datasetName, std::int32_t a, std::int32_t b, std::int32_t c);
    // A version stored as three 32-bit integers; nothing when absent or unreadable.
    std::optional<YmfVersion> readOptionalVersion(const std::string& datasetName) const;

    // ---- locations and links -------------------------------------------
    // The location of `target` seen from this node: "." and a relative path
    // for a target in this node's subtree (with `relative`), a placeholder
    // of a standard group the target lies in (with `placeholders`), else
    // the target's absolute path. Empty for the root and for null.
    std::string locationOf(const YmfBaseNode* target, bool relative, bool placeholders) const;
    // A location stored as a text dataset tagged "link"; an empty location
    // removes the dataset.
    void writeLink(const std::string& datasetName, const std::string& location);
    bool readLink(const std::string& datasetName, std::string& location, bool expand) const;
    std::string readLinkOr(const std::string& datasetName, bool expand, const std::string& defaultLocation) const;
    // The absolute path of the node in its file; empty without a file.
    std::string getPath() const;
    std::wstring getFilePath() const;
    // This node when it is one, else the nearest ancestor of that class.
    YmfMaterialNode* getMaterial() const;
    YmfRepresentationNode* getRepresentation() const;
    // The outermost representation that contains this node's representation.
    std::string topRepresentationPath() const;
    YmfRepresentationNode* getTopRepresentation() const;
    YmfResourceCollectionNode* findMaterialResources() const;
    // The file's top-level "com.vemko.Resources".
    YmfResourceCollectionNode* getFileResources(bool create) const;
    YmfResourceCollectionNode* findFileResources() const;
    // "InputResources" of the edit in progress of the material's edit tool
    // ("com.vemko.Kelmiro" / "kelmiro.edit" / "EditInProgress"), every level
    // created on request.
    YmfResourceCollectionNode* getEditInputResources(bool create);

    // ---- copy, move and reordering ---------------------------------------
    // An empty target name keeps the child's name, except in an enumeration
    // target, where it appends the child under the next index.
    YmfBaseNode* copyChild(const std::string& childName, YmfBaseNode* target, const std::string& targetName,
                           bool overwrite);
    // Moves within one file only. `anyIndex` admits any index name as the
    // target name in an enumeration.
    YmfBaseNode* moveChild(const std::string& childName, YmfBaseNode* target, const std::string& targetName,
                           bool overwrite, bool anyIndex);
    bool rename(const std::string& newName, bool overwrite);
    // Replaces this node by an empty node of another type under its name.
    YmfBaseNode* recreateAs(const std::string& typeName);
    // Names the children of an enumeration 0, 1, 2, ... in their numeric order.
    bool renumberChildren();
    // Entry k of `order` is the old index of the child that becomes child k;
    // children not listed are removed.
    bool reorderEnumeration(const std::vector<std::uint64_t>& order);
    // A collection whose children all carry index names (also when empty).
    bool hasOnlyIndexNamedChildren() const;
    // Removes the node from its parent and renumbers an enumeration parent.
    static bool removeFromParent(YmfBaseNode* node);

protected:
    // `answer`, which a read gives where it finds nothing (false, empty, a
    // default), unless a read of the file failed since it was opened: HDF5
    // answers many calls after a failed read as for an absent or malformed
    // object, and that answer must not pass for the file's. Then throws
    // YmfReadError, which names the file and the reason.
    template <class T>
    T unlessReadFailed(T answer) const
    {
        throwIfReadFailed();
        return answer;
    }
    void throwIfReadFailed() const;

private:
    friend class YmfFile;
    template <class T>
    static bool isInstance(const YmfBaseNode* node)
    {
        return dynamic_cast<const T*>(node) != nullptr;
    }
    YmfBaseNode* createChildOfClass(const std::string& childName, const std::string& typeName, bool overwrite,
                                    bool (*isClass)(const YmfBaseNode*));
    // The file's check of a write call on `name` that returned `status` (see
    // YmfFile::checkWrite), made right after the call: the next HDF5 call
    // clears the reason of a failure from the error stack.
    bool checkWrite(herr_t status, const std::string& name) noexcept;
    bool writeTextAttributeOn(hid_t object, const std::string& attributeName, const YmfText& text);

    std::string name;
    YmfFile* file = nullptr;
    NodeChildren childNodes;
    YmfBaseNode* parent = nullptr;
    std::int32_t referenceCount = 0;
    hid_t groupId = -1;
    std::shared_ptr<const void> lifetime{static_cast<const void*>(this), [](const void*) {}};
};

// True when a is b or one of b's ancestors.
bool isAncestorOf(const YmfBaseNode* a, const YmfBaseNode* b) noexcept;

// Replaces the placeholders of a location as seen from `node`; false when a
// placeholder names a group that `node` does not lie in (it then stays).
bool expandPlaceholders(const YmfBaseNode* node, std::string& location);
// A location that starts with '/' or '\' is resolved from the file's root.
bool isAbsoluteLocation(std::string_view location) noexcept;
// The resource collection of the node's material; null without a material.
YmfResourceCollectionNode* getMaterialResources(const YmfBaseNode* node, bool create);
YmfResourceCollectionNode* findEditInputResources(const YmfBaseNode* node);

YmfBaseNode* copyNode(YmfBaseNode* node, YmfBaseNode* target, const std::string& targetName, bool overwrite);
// Moves and renumbers an enumeration parent.
YmfBaseNode* moveNode(YmfBaseNode* node, YmfBaseNode* target, const std::string& targetName, bool overwrite);
// Moves the node at a relative location below `sourceRoot` to the same place
// below `targetRoot`, creating the missing groups on the way and pruning the
// source groups the move leaves empty.
YmfBaseNode* moveNodeAtPath(YmfBaseNode* sourceRoot, const std::string& location, YmfBaseNode* targetRoot,
                            const std::string& targetName, bool overwrite);

// Scalar text attributes on any HDF5 object. A read that finds none throws
// YmfReadError instead where a read of the object's file failed.
bool createTextAttribute(hid_t object, const std::string& attributeName, const YmfText& text);
bool readTextAttribute(hid_t object, const std::string& attributeName, YmfText& text);

} // namespace ymf
