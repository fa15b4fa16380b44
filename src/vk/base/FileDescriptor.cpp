#include "vk/base/FileDescriptor.h"

#include <unistd.h>

#include <utility>

namespace vk {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

int FileDescriptor::release() noexcept
{
    return std::exchange(descriptor, -1);
}

FileDescriptor::~FileDescriptor()
{
    // Retrying a failed close could close a descriptor another thread got.
    if (descriptor >= 0)
        ::close(descriptor);
}

} // namespace vk
