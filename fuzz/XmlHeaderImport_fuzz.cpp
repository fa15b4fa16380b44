// A scanner XML measurement header converted into the nodes of a fresh
// appearance file, with every output the callers ask for.

#include "ScratchFolder.h"

#include "legacy/xml2ymf/XmlHeaderImport.h"
#include "ymf/core/YmfFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

// Every process of a run writes its inputs below the run's own root.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzzing::holdScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string header(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path path = Fuzzing::scratchFolder() / "import.ymf";
    {
        ymf::YmfFile file(path.wstring(), true, false, false);
        if (!file.isOpen())
            throw std::runtime_error("the scratch file did not open");
        std::string location;
        KELMIRO::xml2ymf::DefaultInputColorSpecs specs;
        float pixelSize[2] = {0.0f, 0.0f};
        // Twice, as a second material of the same measurement is imported:
        // the second run takes the sharing and conflict paths.
        for (int pass = 0; pass < 2; ++pass) {
            try {
                KELMIRO::xml2ymf::importXmlHeader(header, &file, {}, location, &specs, true, pixelSize, pass == 1);
                KELMIRO::xml2ymf::materialNameFromHeader(header);
            } catch (const std::bad_alloc&) {
                // Sizes from the header are checked before allocating.
                throw;
            } catch (const std::exception&) {
                // The name reader throws for a header that does not parse.
            }
        }
    }
    std::filesystem::remove(path);
    return 0;
}
