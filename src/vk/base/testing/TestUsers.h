#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace vk::testing {

// Users and groups that tests running as root act as or give files to; no
// account needs to exist for them.
inline constexpr uid_t otherUser = 1234;
inline constexpr uid_t writerUser = 1235;
inline constexpr gid_t sharedGroup = 2000;
inline constexpr gid_t writerGroup = 2001;

// Takes `user`'s effective ids in a child process of a test run by root:
// `group`, and `groups` as its supplementary groups (only `group` where
// none are given). False where the system refuses.
inline bool takeIdentity(uid_t user, gid_t group, std::vector<gid_t> groups = {})
{
    if (groups.empty())
        groups.push_back(group);
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setegid(group) == 0 && ::seteuid(user) == 0;
}

// Lets the users a test acts as reach the test's private folder `root`, and
// makes `aside` in it, a folder they may all write to, as "/var/tmp" is. It
// is sticky, as "/var/tmp" is, unless a test asks otherwise: the tests' root
// removes it whole at the end, and nobody else may rename in it meanwhile.
inline void shareWithOtherUsers(const std::filesystem::path& root, const std::filesystem::path& aside,
                                std::filesystem::perms asideMode = std::filesystem::perms(01777))
{
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    std::filesystem::create_directory(aside);
    std::filesystem::permissions(aside, asideMode);
}

} // namespace vk::testing
