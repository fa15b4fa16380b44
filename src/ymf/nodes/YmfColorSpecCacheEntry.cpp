/*
 * Links a colour specification to a file and a node path, and resolves that link to the node on
 * request. File and path are read and changed under one mutex, so they stay a matching pair. The
 * node itself is not stored but looked up at each request.
 */
#include "ymf/nodes/YmfColorSpecCacheEntry.h"

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfColorSpecNode.h"

namespace ymf {

// Only the base is copied; the link members take their defaults and the mutex is a new one.
YmfColorSpecCacheEntry::YmfColorSpecCacheEntry(const YmfColorSpecCacheEntry& other)
    : boost::enable_shared_from_this<YmfColorSpecCacheEntry>(other)
{
}

YmfColorSpecCacheEntry& YmfColorSpecCacheEntry::operator=(const YmfColorSpecCacheEntry& other)
{
    boost::enable_shared_from_this<YmfColorSpecCacheEntry>::operator=(other);
    return *this;
}

YmfColorSpecCacheEntry::~YmfColorSpecCacheEntry() = default;

void YmfColorSpecCacheEntry::attachFile(YmfFile* newFile, const std::string& nodePath) const
{
    const std::lock_guard<std::mutex> lock(linkMutex);
    file = newFile;
    path = nodePath;
}

void YmfColorSpecCacheEntry::detachFile(const YmfFile* oldFile) const noexcept
{
    const std::lock_guard<std::mutex> lock(linkMutex);
    if (file == nullptr || file != oldFile)
        return;
    file = nullptr;
    path.clear();
}

YmfColorSpecNode* YmfColorSpecCacheEntry::getNode(const YmfFile* requested) const
{
    std::string nodePath;
    {
        const std::lock_guard<std::mutex> lock(linkMutex);
        // The null test also covers a null request on an unlinked entry, which would otherwise
        // compare equal and be dereferenced below.
        if (file == nullptr || file != requested)
            return nullptr;
        nodePath = path;
    }
    // Works on the copied path after the lock is released, so the mutex is not held during the
    // file lookup.
    return dynamic_cast<YmfColorSpecNode*>(requested->getNodeAtPath(nodePath));
}

const YmfFile* YmfColorSpecCacheEntry::cachedFile() const
{
    const std::lock_guard<std::mutex> lock(linkMutex);
    return file;
}

std::string YmfColorSpecCacheEntry::cachedPath() const
{
    const std::lock_guard<std::mutex> lock(linkMutex);
    return path;
}

} // namespace ymf
