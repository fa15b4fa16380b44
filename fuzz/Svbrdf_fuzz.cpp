// An SVBRDF file loaded like the decoder wrapper loads it, then evaluated and
// sampled for a few directions and texture positions: whatever loads must be
// safe to use.

#include "legacy/btfdecode/Svbrdf.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    KELMIRO::legacy::btfdecode::svbrdf decoder;
    try {
        decoder.load(stream, L"/fuzz/input", 0, nullptr, 1.0f);
    } catch (const std::bad_alloc&) {
        // Counts are checked against the bytes left before allocating.
        throw;
    } catch (const std::exception&) {
        // Malformed files end with the reader's error.
        return 0;
    }
    // Files of neither 1 nor 3 channels load but refuse evaluation.
    if (decoder.channelCount != 1 && decoder.channelCount != 3)
        return 0;
    const float directions[][2] = {{0.0f, 0.0f}, {0.7f, 2.0f}, {1.5f, -4.0f}};
    const float positions[][2] = {{0.0f, 0.0f}, {0.99f, -0.3f}, {-7.5f, 123.25f}};
    for (const auto& view : directions) {
        for (const auto& position : positions) {
            float rgb[3];
            float weight = 0.0f;
            decoder.evaluateCoords(rgb, &weight, view, directions[1], position[0], position[1], false, 2);
            decoder.evaluateCoords(rgb, nullptr, view, view, position[0], position[1], false, 1);
            const float up[3] = {0.0f, 0.0f, 1.0f};
            float light[3];
            decoder.sampleDirection(0.3f, 0.6f, 0.2f, up, position[0], position[1], light);
            decoder.sampleDirection(0.9f, 0.1f, 0.7f, up, position[0], position[1], light);
            decoder.directionPdf(up, light, position[0], position[1]);
        }
    }
    return 0;
}
