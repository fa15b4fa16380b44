#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ymf::detail {

// The file itself, read where it lies for as long as its stamps are those it
// had at the open. A change stamps the file before it lands a byte, so a read
// after which the stamps are still those read the file as it was then; the
// first read that finds them changed fails, and every one after it.
class InPlaceFile
{
public:
    InPlaceFile(int original, const struct stat& atOpen) : original(original), atOpen(atOpen) {}

    int read(std::uint64_t offset, std::size_t count, char* into) noexcept;

private:
    const int original;
    const struct stat atOpen;
    std::atomic<int> lost{0};
};

} // namespace ymf::detail
