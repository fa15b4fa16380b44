#pragma once

#include "metadata/YmfDocValue.h"

#include <boost/multi_index/global_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ymf {

class YmfBaseNode;
class YmfDocBaseNode;
class YmfDocEntry;
class YmfDocument;

// What a node stores under a value name.
struct YmfDocValueRecord
{
    YmfDocValue value;
    // Two opaque bits, stored with the value as "ymf.flags".
    std::int32_t flags = 0;
    // Changed since loaded or last saved; a normal save writes only these.
    bool modified = false;
    // Loading left the stored dataset unread (too large for the limit, or of
    // a form without a reading rule); saving leaves that dataset alone until
    // a value is set.
    bool placeholder = false;
};

namespace detail {
const std::string& docNodeName(YmfDocBaseNode* const& node);
}

// The children of a node, found by name and kept in insertion order at once.
// It holds one reference to each child; the names are the keys, so a child's
// name must not change while it is held here.
using DocChildrenContainer = boost::multi_index_container<
    YmfDocBaseNode*,
    boost::multi_index::indexed_by<boost::multi_index::ordered_unique<boost::multi_index::global_fun<
                                       YmfDocBaseNode* const&, const std::string&, &detail::docNodeName>>,
                                   boost::multi_index::sequenced<>>>;

// One node of a metadata document: a name, the Ymf type name it stands for,
// id and comment texts, named typed values and ordered children. Nodes are
// reference counted intrusively; parents and documents hold references.
// Used by one thread at a time (the count is a plain integer).
class YmfDocBaseNode
{
public:
    YmfDocBaseNode(std::string name, std::string typeKey);
    YmfDocBaseNode(const YmfDocBaseNode&) = delete;
    YmfDocBaseNode& operator=(const YmfDocBaseNode&) = delete;

    // Sets the value's modified mark; false when there is no such value.
    virtual bool markValueModified(const std::wstring& valueName);
    // Releases every child.
    virtual ~YmfDocBaseNode();

    void addRef() noexcept { ++referenceCount; }
    // Throws std::runtime_error "Bad ref count!" when no reference is held;
    // deletes the node when the last one goes.
    void release();
    std::int32_t refCount() const noexcept { return referenceCount; }

    // Null, and nothing changes, when a child of that name exists; otherwise
    // the child is appended (or put in front of the child named like
    // `position`) and this node takes a reference to it.
    YmfDocBaseNode* addChild(YmfDocBaseNode* child);
    YmfDocBaseNode* insertChildBefore(const YmfDocBaseNode* position, YmfDocBaseNode* child);
    YmfDocBaseNode* findChild(const std::string& childName) const;
    bool hasChild(const std::string& childName) const;
    std::uint32_t childCount() const;
    // Null outside 0 .. count - 1; the order is insertion order or name order.
    YmfDocBaseNode* getChildAt(std::int32_t index, bool insertionOrder) const;
    std::vector<std::string> childNames(bool insertionOrder) const;
    // Separators '/' and '\'; "." and ".." select this node and the parent
    // except as the last component, where they are plain names.
    YmfDocBaseNode* findByPath(const std::string& path);
    // findByPath's node when it is a document entry, else null.
    YmfDocEntry* findEntry(const std::string& path);
    // The first node of the subtree in pre-order whose id equals `searchId`.
    YmfDocBaseNode* findById(const std::wstring& searchId);

    // Stores the value under the name, or with `convert` converts it into the
    // kind already stored there (throws for kinds without a conversion).
    // Flags above 0 replace the flag word (masked to two bits); 0 and
    // negative flags keep it. Marks the value modified; returns true.
    bool setValue(const std::wstring& valueName, const YmfDocValue& value, std::int32_t newFlags, bool convert);
    // Boolean false when absent.
    YmfDocValue getValue(const std::wstring& valueName) const;
    std::int32_t getValueFlags(const std::wstring& valueName) const;
    bool hasValue(const std::wstring& valueName) const;
    // In name order; with `onlyFlagged`, only those whose flag bit 0 is set.
    std::vector<std::wstring> valueNames(bool onlyFlagged) const;
    // Does not mark anything modified.
    std::size_t removeValue(const std::wstring& valueName);

    const std::map<std::wstring, YmfDocValueRecord>& valueRecords() const noexcept { return values; }
    std::map<std::wstring, YmfDocValueRecord>& valueRecords() noexcept { return values; }
    const DocChildrenContainer& childContainer() const noexcept { return *children; }

    // Writes this entry, its values and its children as the child of `parent`
    // named like the entry. Without `force` only modified values are written
    // into an existing child; with it the child is replaced and every value
    // written. False when the child can be neither found nor created.
    bool saveToNode(YmfBaseNode* parent, bool force, bool insertionOrder);

    std::string name;
    std::string typeKey;
    std::wstring id;
    std::wstring comment;
    YmfDocBaseNode* parent = nullptr;

protected:
    // `previousParent` is the open group of what the parent's stored node was
    // before a forced save replaced it, or -1.
    bool saveEntry(YmfBaseNode* parent, bool force, bool insertionOrder, std::int64_t previousParent);
    // Sets the record's mark without the virtual override.
    bool markRecordModified(const std::wstring& valueName);

private:
    boost::shared_ptr<DocChildrenContainer> children;
    std::map<std::wstring, YmfDocValueRecord> values;
    std::int32_t referenceCount = 0;
};

// A node that belongs to a document: marking a value modified marks the
// document too.
class YmfDocEntry : public YmfDocBaseNode
{
public:
    YmfDocEntry(YmfDocument* document, std::string name, std::string typeKey);

    bool markValueModified(const std::wstring& valueName) override;
    ~YmfDocEntry() override = default;

    // Null when a child of that name exists. Otherwise a new entry of this
    // entry's document, placed in front of `position` (by name) or appended.
    YmfDocEntry* addEntry(const std::string& entryName, const std::string& entryTypeKey, bool markDocumentModified,
                          const YmfDocBaseNode* position);
    // The entry's path in its document; empty without a document.
    std::string getPath() const;

    YmfDocument* document = nullptr;
    // Filled by loading with links followed: a resource location (or a
    // colour-specification name) -> key of the document's shared entry.
    std::map<std::string, std::string> links;
};

} // namespace ymf
