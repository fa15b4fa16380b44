#pragma once

#include <boost/smart_ptr/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ymf {

// A readers-writer lock that prefers writers: once a writer waits, no new
// reader gets in before it has had its turn, so a stream of readers cannot
// starve it. Holds belong to no thread.
class YmfFileLock
{
public:
    void lockShared();
    void unlockShared();
    void lock();
    void unlock();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::int32_t readers = 0;
    std::int32_t waitingWriters = 0;
    bool writing = false;
};

// The process-wide record of which appearance files are claimed: a file is
// held by one writer or by any number of readers at a time. A conflicting
// claim waits until the file is free; it is never refused. A waiting writer
// keeps new readers out, so readers cannot starve it. Claims belong to no
// thread, and the locks are not recursive: a holder that claims the same
// file again in a conflicting way waits for itself.
class YmfFileRegistry
{
public:
    struct Entry
    {
        std::int32_t readers = 0; // read-only claims, held or waiting
        std::int32_t writers = 0; // writable claims, held or waiting
        boost::shared_ptr<YmfFileLock> lock;
    };

    static YmfFileRegistry& instance();

    // Returns once the claim is held.
    void acquire(const std::wstring& path, bool readOnly);
    // Gives back a claim made with the same path and flag; nothing without one.
    void release(const std::wstring& path, bool readOnly);

    // The key of a path: absolute, "." and ".." resolved textually. Case
    // and links are left as they are. Throws std::range_error for a path
    // that has no UTF-8 form (no file has such a name), as do the claims.
    static std::wstring normalizePath(const std::wstring& path);

    // The counts of a key, for diagnostics; zeros without an entry.
    Entry entryFor(const std::wstring& path) const;

private:
    YmfFileRegistry() = default;

    mutable boost::mutex mutex;
    std::map<std::wstring, Entry> entries;
};

} // namespace ymf
