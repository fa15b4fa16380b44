#pragma once

#include "vk/base/PositionedFileReader.h"

#include <OpenEXR/ImfIO.h>

#include <cstdint>

namespace vk {

// An OpenEXR input stream over the open file the header check read, so
// that OpenEXR reads the bytes that were checked, never the path again. A
// read past the end throws, as OpenEXR's own file stream does: OpenEXR goes
// on with stale bytes from a stream that only reports it.
class ExrPositionedInput : public Imf::IStream
{
public:
    // `name` is the file's name in OpenEXR's messages.
    ExrPositionedInput(const PositionedFileReader& file, const char* name);

    bool read(char c[], int n) override;
    std::uint64_t tellg() override;
    void seekg(std::uint64_t position) override;

private:
    const PositionedFileReader& file;
    std::uint64_t position = 0;
};

} // namespace vk
