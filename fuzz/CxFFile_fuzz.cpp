// A CxF file as a customer hands it over: refused, or opened (either
// version, decided by its root) with every measurement read.

#include "ScratchFolder.h"

#include "measurement/CxFAdaptors.h"
#include "vk/measurement/AnyMeasurement.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Every process of a run writes its inputs below the run's own root.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzzing::holdScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The readers open files by name: the input goes to a file of this process.
    static const std::filesystem::path path = Fuzzing::scratchFolder() / "input";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto reader = KELMIRO::cxf::CxFReadAdaptor::create(path.wstring());
    if (reader) {
        for (std::size_t i = 0; i < reader->getMeasurementCount(); ++i) {
            (void)reader->getMeasurementName(i);
            // A measurement that cannot be converted comes back as one
            // holding the reason, never as nothing.
            if (!reader->readMeasurement(i))
                std::abort();
        }
    }
    std::filesystem::remove(path);
    return 0;
}
