#pragma once

#include "materials/YmfMaterialHandler.h"

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Libraries::Materials::testing {

// The bytes of a file.
inline std::string fileBytes(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates the file and writes the bytes into it, on the same inode, as a
// program that saves in place does.
inline void rewriteInPlace(const boost::filesystem::path& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot rewrite " + path.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "cannot rewrite " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot rewrite " + path.string());
}

// Runs the action on the path the next time a material handler has opened a
// file, before the handler reads anything of it (in the thread that opens
// it); once. Not nested: one at a time in a process.
class ChangeOnNextOpen
{
public:
    explicit ChangeOnNextOpen(std::function<void(const boost::filesystem::path&)> action)
    {
        std::lock_guard lock(state().mutex);
        state().action = std::move(action);
        state().ran = false;
        Files::setOpenedFileHookForTesting(&onOpened);
    }
    ~ChangeOnNextOpen()
    {
        Files::setOpenedFileHookForTesting(nullptr);
        std::lock_guard lock(state().mutex);
        state().action = nullptr;
    }
    ChangeOnNextOpen(const ChangeOnNextOpen&) = delete;
    ChangeOnNextOpen& operator=(const ChangeOnNextOpen&) = delete;

    bool ran() const
    {
        std::lock_guard lock(state().mutex);
        return state().ran;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::function<void(const boost::filesystem::path&)> action;
        bool ran = false;
    };
    static State& state()
    {
        static State shared;
        return shared;
    }
    static void onOpened(const boost::filesystem::path& path)
    {
        std::function<void(const boost::filesystem::path&)> action;
        {
            std::lock_guard lock(state().mutex);
            action = std::exchange(state().action, nullptr);
            state().ran = state().ran || action;
        }
        if (action)
            action(path);
    }
};

} // namespace Libraries::Materials::testing
