// The container shared by the legacy BTF-family files: signature, header
// block, directions, texture size and records; then the header block alone,
// as the car-paint file's "META" chunk carries it.

#include "legacy/btfdecode/BtfFileContainer.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const bool headerOnly : {false, true}) {
        std::istringstream stream(headerOnly && size > 8 ? bytes.substr(8) : bytes);
        KELMIRO::legacy::btfdecode::BtfFileContainer container;
        try {
            if (headerOnly)
                container.readHeaderBlock(stream);
            else
                container.read(stream, "!SVBRDFR");
        } catch (const std::bad_alloc&) {
            // Counts are checked against the bytes left before allocating.
            throw;
        } catch (const std::exception&) {
            // Malformed files end with the reader's error.
        }
    }
    return 0;
}
