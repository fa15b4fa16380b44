// A scanner XML measurement header from a legacy file, parsed into its
// description record twice (the second parse starts from what the first
// left, as a decoder handed a new header does).

#include "legacy/btfdecode/XmlInfo.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string header(reinterpret_cast<const char*>(data), size);
    KELMIRO::legacy::btfdecode::XmlInfo info;
    for (int pass = 0; pass < 2; ++pass) {
        try {
            info.parse(header, {});
        } catch (const std::bad_alloc&) {
            // Sizes from the header are checked before allocating: running
            // out of memory is a finding.
            throw;
        } catch (const std::exception&) {
            // Malformed headers end with the reader's error.
        }
    }
    return 0;
}
