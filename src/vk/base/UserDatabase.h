#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vk {

// The user and group databases as the C library's name services give them
// (/etc/passwd and /etc/group, a directory service, systemd's dynamic users),
// copied out of the library's buffers, which grow where an entry does not
// fit the size the library suggests (1 MiB at most).

struct UserEntry
{
    std::string name;
    uid_t id = 0;
    // The user's own group.
    gid_t group = 0;
    // As the entry has it: it may be empty or relative.
    std::string home;
};

struct GroupEntry
{
    std::string name;
    gid_t id = 0;
    // The users its entry names; not those whose own group it is.
    std::vector<std::string> members;
};

// The entry of `user`: none where the database has none, or where it could
// not be read, which `error` then says.
std::optional<UserEntry> userEntry(uid_t user, std::error_code& error);

// The entry of `group`, as userEntry.
std::optional<GroupEntry> groupEntry(gid_t group, std::error_code& error);

// Calls visit(entry) for each entry of the user database in turn, until it
// returns false. The error of a read that failed on the way; none where the
// walk ended at the last entry or where `visit` ended it.
std::error_code forEachUser(const std::function<bool(const UserEntry&)>& visit);

// Whether a user other than `user` belongs to `group`: named in its entry,
// or one whose own group it is. A database that cannot be read counts as
// naming one, so a folder open to the group is taken for the user's alone
// only where the databases say so. Read once per user and group for the
// life of the process.
bool groupHasOtherMember(gid_t group, uid_t user);

} // namespace vk
