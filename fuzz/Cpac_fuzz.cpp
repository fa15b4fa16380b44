// A CPAC car-paint file loaded by the legacy CPA decoder in full, with the
// patches skipped and without flakes; whatever loads is evaluated for a few
// directions and texture positions and exports its shader parameters.

#include "legacy/btfdecode/Cpa.h"
#include "legacy/btfdecode/CpacFile.h"

#include <boost/variant/get.hpp>

#include <algorithm>
#include <cstddef>
#include <map>
#include <cstdint>
#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELMIRO::legacy::btfdecode;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const struct
    {
        bool skipPatches;
        std::uint32_t flags;
    } modes[] = {{false, 0}, {true, 0}, {false, cpacNoFlakes}};
    for (const auto& mode : modes) {
        std::istringstream stream(bytes);
        cpa decoder;
        try {
            decoder.load(stream, L"/fuzz/input", mode.flags, nullptr, mode.skipPatches);
        } catch (const std::bad_alloc&) {
            // Sizes are checked against the bytes left before allocating.
            throw;
        } catch (const std::exception&) {
            // Malformed files end with the reader's error (or boost::bad_get
            // for an edit that is not a float).
            continue;
        }
        // The evaluation writes the colour table's channels.
        std::vector<float> out(static_cast<std::size_t>(std::max(decoder.colorTable->channels, 0)) + 1);
        const float points[][2] = {{0.5f, 0.5f}, {0.8f, 0.3f}, {0.1f, 0.95f}};
        const float positions[][2] = {{0.0f, 0.0f}, {0.99f, -0.3f}, {-7.5f, 123.25f}};
        for (const auto& view : points) {
            for (const auto& position : positions) {
                float weight = 0.0f;
                decoder.evaluateCoords(out.data(), &weight, view, points[1], position[0], position[1], false, 1);
                decoder.evaluateCoords(out.data(), nullptr, view, view, position[0], position[1], false, 2);
            }
        }
        for (int renderType = 0; renderType <= 5; ++renderType) {
            std::map<std::string, KELMIRO::VariantType> parameters;
            decoder.shaderParameters(parameters, renderType);
        }
    }
    return 0;
}
