#pragma once

#include "metadata/YmfDocNode.h"

#include <boost/function.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace ymf {

class YmfBaseNode;

// Decides which nodes are read in full when a document is loaded; the others
// keep arrays of 256 elements or more unread. With a non-empty set the
// predicate is asked only for entries of those type keys, all others are
// limited.
struct YmfDocLoadFilter
{
    boost::function<bool(YmfBaseNode*)> predicate;
    std::set<std::string> typeKeys;
};

// The metadata of a material in memory: a tree of entries below a root that
// mirrors a subtree of a Ymf file, plus entries that mirror nodes outside it
// which the subtree references (shared entries, keyed by node path).
class YmfDocument
{
public:
    // A new document whose root entry has that name and type key; modified.
    YmfDocument(const std::string& rootName, const std::string& rootTypeKey);
    // Loads the document from a node (no root for a null node).
    YmfDocument(YmfBaseNode* node, const YmfDocLoadFilter* filter, bool followLinks);
    YmfDocument(const YmfDocument&) = delete;
    YmfDocument& operator=(const YmfDocument&) = delete;
    virtual ~YmfDocument();

    // Replaces the content by the node's subtree.
    void loadFromNode(YmfBaseNode* node, const YmfDocLoadFilter* filter, bool followLinks);
    // Writes every top-level entry under the node; false at the first that
    // fails.
    bool saveToNode(YmfBaseNode* node, bool force);
    // The key of the shared entry of a node outside the document's node,
    // read in full (with links followed) when it is new.
    std::string sharedEntryFor(YmfBaseNode* node);

    YmfDocEntry* findEntryById(const std::wstring& searchId) const;
    // Empty for null and for the root; "/a/b" for b below the top-level a.
    std::string entryPath(const YmfDocBaseNode* node) const;
    // A new document with the content (values and entries) of this one, its
    // paths and its modified flag; names, ids and comments of the root and
    // the shared entries are not carried over.
    std::unique_ptr<YmfDocument> clone() const;

    YmfDocEntry* getRoot() const noexcept { return root; }

    std::wstring filePath;
    std::string nodePath;
    bool modified = true;
    std::map<std::string, YmfDocEntry*> sharedEntries;

private:
    void releaseRoot();
    // The root and every shared entry.
    void releaseEntries() noexcept;

    YmfDocEntry* root = nullptr;
    // Keys of the shared entries being read, so that links leading back to
    // one of them end there instead of recursing.
    std::set<std::string> sharedEntriesInProgress;
};

// Equal type keys, names, comments, ids, value names, flag words and values
// (and with `recursive` equal children by name); marks, parents and counts
// are not compared.
bool docNodesEqual(const YmfDocBaseNode* a, const YmfDocBaseNode* b, bool recursive);

// Copies every value (marked modified, no conversion) and every child entry
// of the source into the destination, creating missing entries. Ids,
// comments and links are not copied; what only the destination has stays.
void copyDocNodeContent(YmfDocEntry* destination, const YmfDocBaseNode* source);

// Fills an entry from a node, recursively.
void readDocEntry(YmfDocEntry* entry, YmfBaseNode* node, const YmfDocLoadFilter* filter, bool followLinks);
// Reads one dataset into a record; arrays of `elementLimit` elements or more
// are left unread. False only for a null node.
bool readDocValue(YmfDocValueRecord& record, YmfBaseNode* node, const std::string& datasetName,
                  std::uint64_t elementLimit, bool modifiedMark);

} // namespace ymf
