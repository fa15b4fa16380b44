/*
 * Keeps one lock and one pair of claim counts per normalized path. A claim is counted under the
 * registry mutex and only then waits on the file's own lock; giving it back lowers the count under
 * the mutex and then unlocks. Waiting claims count as well, so an entry stays findable while
 * anyone still waits for its file. The flag passed to release must match the claim, as it picks
 * both the counter and the kind of unlock.
 */
#include "ymf/core/YmfFileRegistry.h"

#include "utils/Paths.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

namespace ymf {

void YmfFileLock::lockShared()
{
    std::unique_lock<std::mutex> guard(mutex);
    // With one reader in and one writer waiting, a second reader sleeps here, although nobody is
    // writing yet.
    changed.wait(guard, [this] { return !writing && waitingWriters == 0; });
    ++readers;
}

void YmfFileLock::unlockShared()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Going from 3 readers to 2 makes no waiter's condition true, so only the last one wakes them.
    if (--readers == 0)
        changed.notify_all();
}

void YmfFileLock::lock()
{
    std::unique_lock<std::mutex> guard(mutex);
    ++waitingWriters;
    changed.wait(guard, [this] { return !writing && readers == 0; });
    // The guard is held from here through setting the flag, so no reader sees neither a waiting
    // nor an active writer.
    --waitingWriters;
    writing = true;
}

void YmfFileLock::unlock()
{
    std::lock_guard<std::mutex> guard(mutex);
    writing = false;
    // Readers and writers share one condition variable; waking a single waiter could pick a reader
    // that must still yield to another writer.
    changed.notify_all();
}

YmfFileRegistry& YmfFileRegistry::instance()
{
    static YmfFileRegistry registry;
    return registry;
}

std::wstring YmfFileRegistry::normalizePath(const std::wstring& path)
{
    const boost::filesystem::path given = vk::utf8BoostPath(path);
    try {
        return vk::widePath(KELMIRO::utils::absolutePath(given).lexically_normal().make_preferred());
    } catch (...) {
        // A path that cannot be completed, or whose working folder is not
        // UTF-8, is its own key.
        return path;
    }
}

void YmfFileRegistry::acquire(const std::wstring& path, bool readOnly)
{
    const std::wstring key = normalizePath(path);
    boost::shared_ptr<YmfFileLock> lock;
    {
        boost::lock_guard<boost::mutex> guard(mutex);
        Entry& entry = entries[key];
        if (!entry.lock)
            entry.lock = boost::make_shared<YmfFileLock>();
        if (readOnly)
            ++entry.readers;
        else
            ++entry.writers;
        lock = entry.lock;
    }
    // Waiting happens outside the registry mutex, so a busy file does not
    // hold up claims on other files.
    if (readOnly)
        lock->lockShared();
    else
        lock->lock();
}

void YmfFileRegistry::release(const std::wstring& path, bool readOnly)
{
    const std::wstring key = normalizePath(path);
    boost::shared_ptr<YmfFileLock> lock;
    {
        boost::lock_guard<boost::mutex> guard(mutex);
        const auto found = entries.find(key);
        if (found == entries.end())
            return;
        Entry& entry = found->second;
        // A release without a matching claim must not unlock what another
        // holder holds.
        if ((readOnly ? entry.readers : entry.writers) < 1)
            return;
        // This copy keeps the lock alive for the unlock below, after the entry may have been
        // erased.
        lock = entry.lock;
        if (readOnly) {
            if (--entry.readers == 0 && entry.writers == 0)
                entries.erase(found);
        } else {
            if (--entry.writers == 0 && entry.readers == 0)
                entries.erase(found);
        }
    }
    if (readOnly)
        lock->unlockShared();
    else
        lock->unlock();
}

YmfFileRegistry::Entry YmfFileRegistry::entryFor(const std::wstring& path) const
{
    const std::wstring key = normalizePath(path);
    boost::lock_guard<boost::mutex> guard(mutex);
    const auto found = entries.find(key);
    // Looking up with find, not the index operator, keeps a query from creating an entry.
    return found == entries.end() ? Entry{} : found->second;
}

} // namespace ymf
