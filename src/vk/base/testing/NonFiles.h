#pragma once

#include "vk/base/testing/ChildProcess.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

// Things that are not files, put where a file is expected, for tests of
// opens that must answer them at once.
namespace vk::testing {

inline void makeFifo(const std::filesystem::path& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the FIFO " + path.string() + ": " + std::strerror(errno));
}

// A bound socket's name stays when the socket is closed.
inline void makeSocket(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path.string());
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (socket >= 0)
        ::close(socket);
    if (!bound)
        throw std::runtime_error("cannot make the socket " + path.string());
}

// For a forked child: a mount namespace of its own where /proc is an empty
// tmpfs, as in a bare chroot or a minimal container. Throws where that
// cannot be had (no root).
inline void hideProc()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("none", "/proc", "tmpfs", 0, "size=64k") != 0)
        throw std::runtime_error(std::string("cannot hide /proc: ") + std::strerror(errno));
}

// How long an open that answers at once may take, with room for a loaded
// machine; an open that waits for a FIFO's peer waits for ever.
constexpr std::chrono::milliseconds answeredAtOnce{5000};

// Runs `body` in a child that is killed where it is still waiting after
// answeredAtOnce; without /proc where `procHidden`.
inline ChildOutcome runBounded(const std::function<std::string()>& body, bool procHidden = false)
{
    return runInChildProcessWithin(answeredAtOnce, [&] {
        if (procHidden)
            hideProc();
        return body();
    });
}

} // namespace vk::testing
