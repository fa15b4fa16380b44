#pragma once

#include "vk/base/RegularFileReading.h"

#include <OpenEXR/ImfIO.h>

#include <cstdint>
#include <filesystem>

namespace vk {

// An OpenEXR input stream over a file from outside, opened as
// openFileForReading opens it, in place of Imf::StdIFStream and OpenEXR's
// opens by name: a FIFO or a device at the path is refused, and OpenEXR reads
// the file checked, never the path again.
class ExrFileInput : public Imf::IStream
{
public:
    // Check opened() before reading.
    explicit ExrFileInput(const std::filesystem::path& path);

    bool opened() const noexcept { return in.is_open(); }
    // openFailureText of a failed open.
    std::string failureText() const { return in.failureText(); }
    const std::error_code& openError() const noexcept { return in.openError(); }
    // The whole stream, from wherever it stands; the position is kept.
    std::uint64_t size();
    // The stream itself, for the header checks.
    std::istream& stream() noexcept { return in; }

    bool read(char c[], int n) override;
    std::uint64_t tellg() override;
    void seekg(std::uint64_t position) override;
    void clear() override;

private:
    InputFileStream in;
};

} // namespace vk
