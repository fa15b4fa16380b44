#pragma once

namespace vk {

// An open file descriptor, closed exactly once by its owner.
class FileDescriptor
{
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const noexcept { return descriptor; }
    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept;
    explicit operator bool() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;
};

} // namespace vk
