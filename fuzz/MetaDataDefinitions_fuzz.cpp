// A metadata definitions document as it arrives in job parameters: rebuilt
// from its text, then its text must rebuild the same set again.

#include "metadata/YmfMetaDataDefinitions.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Libraries::Materials::MetaData::readDefinitionsFromText;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<Libraries::Materials::MetaData::YmfMetaDataDefinitions> set;
    try {
        set = readDefinitionsFromText(text);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Refused documents end with the reader's error.
        return 0;
    }
    // What was read once reads again, to the same text.
    const auto again = readDefinitionsFromText(set->xmlText);
    if (!again || again->xmlText != set->xmlText || again->id != set->id)
        std::abort();
    return 0;
}
