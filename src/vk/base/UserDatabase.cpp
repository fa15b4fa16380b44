/*
 * Looks up users and groups through the C library's reentrant calls and works out whether a group
 * has anyone else in it. The library's structs point into a buffer that readGrowing sizes, so the
 * lookups copy the strings out before that buffer goes. groupHasOtherMember combines the other
 * lookups, cheapest first, and keeps its answers in a map under a lock.
 */
#include "vk/base/UserDatabase.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

namespace vk {
namespace {

// An entry's strings may not fit the size the library suggests; 1 MiB bounds
// the growth.
constexpr std::size_t largestBuffer = std::size_t{1} << 20;

// Calls read(bytes, size), which fills `buffer` as the reentrant calls do and
// gives their error, again with a buffer twice as large while it says the
// entry does not fit.
template <class Read>
int readGrowing(std::string& buffer, int suggestion, const Read& read)
{
    // A buffer that comes back from an earlier call keeps its grown size, as in forEachUser's
    // loop. sysconf gives -1 where it has no suggestion.
    if (buffer.empty()) {
        const long suggested = ::sysconf(suggestion);
        buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    }
    for (;;) {
        const int failed = read(buffer.data(), buffer.size());
        // From 1024 bytes, ten doublings reach 1 MiB; an ERANGE at that size goes to the caller as
        // the error.
        if (failed != ERANGE || buffer.size() >= largestBuffer)
            return failed;
        buffer.resize(buffer.size() * 2);
    }
}

// Null fields become empty strings, since a std::string must not be built from a null pointer.
UserEntry copied(const passwd& entry)
{
    return UserEntry{entry.pw_name != nullptr ? entry.pw_name : "", entry.pw_uid, entry.pw_gid,
                     entry.pw_dir != nullptr ? entry.pw_dir : ""};
}

std::error_code errorOf(int failed)
{
    return std::error_code(failed, std::generic_category());
}

} // namespace

std::optional<UserEntry> userEntry(uid_t user, std::error_code& error)
{
    std::string buffer;
    passwd entry{};
    passwd* found = nullptr;
    const int failed = readGrowing(buffer, _SC_GETPW_R_SIZE_MAX, [&](char* bytes, std::size_t size) {
        return ::getpwuid_r(user, &entry, bytes, size, &found);
    });
    error = errorOf(failed);
    // A call that succeeds but leaves `found` null means there is no such entry: the result is
    // empty and `error` is clear.
    if (failed != 0 || found == nullptr)
        return std::nullopt;
    return copied(*found);
}

std::optional<GroupEntry> groupEntry(gid_t group, std::error_code& error)
{
    std::string buffer;
    // The parameter `group` hides the type of that name, hence the `struct`.
    struct group entry {};
    struct group* found = nullptr;
    const int failed = readGrowing(buffer, _SC_GETGR_R_SIZE_MAX, [&](char* bytes, std::size_t size) {
        return ::getgrgid_r(group, &entry, bytes, size, &found);
    });
    error = errorOf(failed);
    if (failed != 0 || found == nullptr)
        return std::nullopt;
    GroupEntry copy{found->gr_name != nullptr ? found->gr_name : "", found->gr_gid, {}};
    for (char* const* member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        copy.members.emplace_back(*member);
    return copy;
}

std::error_code forEachUser(const std::function<bool(const UserEntry&)>& visit)
{
    // The walk's position is the process's: one walk at a time.
    static std::mutex walking;
    // Held while `visit` runs, so `visit` must not call forEachUser or groupHasOtherMember: the
    // mutex is not recursive.
    std::lock_guard guard(walking);
    ::setpwent();
    std::string buffer;
    int failed = 0;
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        failed = readGrowing(buffer, _SC_GETPW_R_SIZE_MAX, [&](char* bytes, std::size_t size) {
            return ::getpwent_r(&entry, bytes, size, &found);
        });
        // ENOENT: past the last entry.
        if (failed != 0 || found == nullptr || !visit(copied(*found)))
            break;
    }
    ::endpwent();
    // `failed` is 0 where `visit` ended the walk, which also gives no error.
    return failed == ENOENT ? std::error_code() : errorOf(failed);
}

bool groupHasOtherMember(gid_t group, uid_t user)
{
    static std::mutex mutex;
    static std::map<std::pair<uid_t, gid_t>, bool> known;
    // Held through the lookups, so threads asking at the same time read the databases once for a
    // given pair.
    std::lock_guard guard(mutex);
    if (const auto found = known.find({user, group}); found != known.end())
        return found->second;

    std::error_code failed;
    const std::optional<UserEntry> own = userEntry(user, failed);
    const std::string ownName = own ? own->name : "";
    // A failed read counts as another member. A user who merely has no entry leaves ownName empty,
    // and then whoever the group names counts as someone else.
    bool other = static_cast<bool>(failed);
    if (!other) {
        const std::optional<GroupEntry> entry = groupEntry(group, failed);
        other = static_cast<bool>(failed);
        if (entry)
            for (const std::string& member : entry->members)
                other = other || ownName.empty() || ownName != member;
    }
    // The group's entry does not list users who have it as their own group in passwd, so they take
    // a walk of the user database, made only while the answer is still open.
    if (!other) {
        bool ownGroup = false;
        const std::error_code walk = forEachUser([&](const UserEntry& entry) {
            // Overwritten for each entry, but the walk stops at the first match, so a true is
            // never lost.
            ownGroup = entry.group == group && entry.id != user;
            return !ownGroup;
        });
        other = ownGroup || walk;
    }
    // An answer that came from a failed read is kept too.
    known.emplace(std::pair{user, group}, other);
    return other;
}

} // namespace vk
