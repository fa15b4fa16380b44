// The "BRDF" chunk text of a first-model car paint. Whatever the bytes, the
// parser either refuses them with a runtime_error or fills records whose
// sizes agree, so that an evaluation stays inside the colour table.

#include "carpaint/carpaint/CarPaintBrdfText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELMIRO::carpaint;
    CarPaintBRDF brdf;
    CarPaintColorTable table;
    try {
        readCarPaintBrdfText(std::string(reinterpret_cast<const char*>(data), size), brdf, table);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const auto channels = static_cast<std::uint64_t>(table.channels);
    std::uint64_t needed = 0;
    if (table.isGrid)
        needed = static_cast<std::uint64_t>(table.nThetaH) * static_cast<std::uint64_t>(table.nThetaD)
            * static_cast<std::uint64_t>(table.nPhiD) * channels;
    else
        needed = table.viewDirs.size() * table.lightDirs.size() * channels;
    if (brdf.lobeCount < 0 || brdf.lobeCount > CarPaintBRDF::maxLobes || channels == 0 || needed == 0
        || table.values.size() < needed) {
        std::cerr << "accepted a BRDF whose sizes disagree\n";
        std::abort();
    }
    std::vector<float> values(channels);
    evaluateCarPaintBrdf(values.data(), 1.0f, brdf, table, Direction(0.3f, 0.1f, 0.95f).normalized(),
                         Direction(-0.5f, 0.2f, 0.84f).normalized());
    return 0;
}
