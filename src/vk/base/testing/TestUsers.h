#pragma once

#include <sys/types.h>

namespace vk::testing {

// Users and groups that tests running as root act as or give files to; no
// account needs to exist for them.
inline constexpr uid_t otherUser = 1234;
inline constexpr uid_t writerUser = 1235;
inline constexpr gid_t sharedGroup = 2000;
inline constexpr gid_t writerGroup = 2001;

} // namespace vk::testing
