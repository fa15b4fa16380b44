// A CSV file of multi-angle spectra as the importer reads it: refused with
// an error, or read into measurements that can all be asked for.

#include "ScratchFolder.h"

#include "import/CSVReader.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // The reader takes a path: the input goes to a file of this process.
    static const std::filesystem::path path = Fuzzing::scratchFolder() / "input.csv";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    KELMIRO::import::CSVReader reader;
    bool read = false;
    try {
        read = reader.read(boost::filesystem::path(path.string()));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Numbers that are none and oversized lines end with an error.
    }
    std::filesystem::remove(path);
    if (!read)
        return 0;
    for (std::uint64_t i = 0; i < reader.measurementCount(); ++i)
        if (!reader.measurement(i))
            std::abort();
    return 0;
}
