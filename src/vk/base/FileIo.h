#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// Plain reads and writes of open files: as many calls as a piece takes, each
// retried where a signal cut it short. Each gives 0, or the errno of the
// first failed call.
namespace vk {

// Reads all `size` bytes at `offset`; ENODATA where the file ends before.
int readFully(int from, std::uint64_t offset, char* buffer, std::size_t size) noexcept;

// Writes all `size` bytes at `offset`; EIO where a call wrote nothing.
// `written`, where given, gets the bytes written before a failure.
int writeFully(int to, std::uint64_t offset, const char* data, std::size_t size,
               std::size_t* written = nullptr) noexcept;

// Copies the whole content of `from` to the same offsets of `to`.
int copyWhole(int from, int to) noexcept;

// The errno that says why the exception being handled was thrown: ENOMEM
// for want of memory, a system error's own number, EIO for anything else.
// Only within a catch block.
int errnoOfCurrentException() noexcept;

// The folder that holds `file`: its parent, or the current folder for a
// bare name.
std::filesystem::path folderOf(const std::filesystem::path& file);

} // namespace vk
