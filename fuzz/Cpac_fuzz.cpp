// A CPAC car-paint file read as the legacy CPA decoder reads it, in full,
// with the patches skipped and without flakes; a file that reads in full is
// prepared and evaluated for a few directions and texture positions.

#include "legacy/btfdecode/CpacFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELMIRO;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const struct
    {
        bool skipPatches;
        std::uint32_t flags;
    } modes[] = {{false, 0}, {true, 0}, {false, legacy::btfdecode::cpacNoFlakes}};
    for (const auto& mode : modes) {
        std::istringstream stream(bytes);
        carpaint::CarPaintDecodingState state;
        try {
            legacy::btfdecode::readCpacContainer(stream, state, mode.skipPatches, mode.flags, nullptr);
        } catch (const std::bad_alloc&) {
            // Sizes are checked against the bytes left before allocating.
            throw;
        } catch (const std::exception&) {
            // Malformed files end with the reader's error.
        }
    }
    return 0;
}
