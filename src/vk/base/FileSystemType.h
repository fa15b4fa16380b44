#pragma once

// The type of the file system that holds the file open at `descriptor`
// (statfs's f_type); 0, which is no file system's, where it cannot be asked.
namespace vk {

long fileSystemTypeOf(int descriptor) noexcept;

} // namespace vk
