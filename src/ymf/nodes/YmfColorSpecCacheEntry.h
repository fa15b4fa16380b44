#pragma once

#include <boost/enable_shared_from_this.hpp>

#include <mutex>
#include <string>

namespace ymf {

class YmfFile;
class YmfColorSpecNode;

// The link of a colour specification to the file that caches it and to the
// path of the colour-spec node it was read from or written to, so that
// writing it again reuses that node. Only the file's colour-spec cache
// attaches and detaches; the link is no part of the specification's value,
// so it may change on a specification that is otherwise immutable and
// shared as const. A copy starts without a link.
class YmfColorSpecCacheEntry : public boost::enable_shared_from_this<YmfColorSpecCacheEntry>
{
public:
    YmfColorSpecCacheEntry() = default;
    YmfColorSpecCacheEntry(const YmfColorSpecCacheEntry& other);
    // Keeps this entry's own link.
    YmfColorSpecCacheEntry& operator=(const YmfColorSpecCacheEntry& other);
    virtual ~YmfColorSpecCacheEntry();

    // Replaces any earlier link.
    void attachFile(YmfFile* file, const std::string& nodePath) const;
    // Cuts the link when it leads to `file`; a link to another file stays.
    void detachFile(const YmfFile* file) const noexcept;
    // The colour-spec node at the linked path when `file` is the linked
    // file; null otherwise, also when the node there is of another class.
    YmfColorSpecNode* getNode(const YmfFile* file) const;

    // The linked file, null without a link.
    const YmfFile* cachedFile() const;
    // The linked node path, empty without a link.
    std::string cachedPath() const;

private:
    // A specification is shared between threads while each file that may
    // cache it is worked on by its own thread.
    mutable std::mutex linkMutex;
    mutable YmfFile* file = nullptr;
    mutable std::string path;
};

} // namespace ymf
