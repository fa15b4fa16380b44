// Chunk bodies of a first-model flake BTF after a fixed META set-up: the
// input is a list of (kind byte, u32 stated size, body) records. Every body
// is either refused with a runtime_error or read; what was read either fails
// the preparation's checks or evaluates and exports within its buffers.

#include "carpaint/carpaint/CarPaintBTF.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELMIRO::carpaint;
    const std::string input(reinterpret_cast<const char*>(data), size);
    CarPaintBTF btf;
    std::map<std::string, KELMIRO::VariantType> values;
    try {
        btf.setup(3, {4, 4}, {16, 16}, 11.8f, true);
        std::size_t at = 0;
        while (at + 5 <= input.size()) {
            const int kind = static_cast<unsigned char>(input[at]) % 4 + 1;
            std::uint32_t stated = 0;
            std::memcpy(&stated, input.data() + at + 1, 4);
            at += 5;
            // The body is what follows up to the stated size; a stated size
            // beyond the input tests the truncation checks.
            const std::size_t available = std::min<std::size_t>(stated, input.size() - at);
            std::istringstream stream(input.substr(at, available));
            at += available;
            btf.readChunk(kind, stream, stated);
        }
        btf.prepareDecoding(true, nullptr);
        if (btf.hasNoFlakes())
            return 0;
        std::vector<float> out(btf.channels);
        for (float u : {0.1f, 0.7f, -2.3f})
            btf.evaluate(out.data(), Direction(0.2f, 0.1f, 0.97f).normalized(),
                         Direction(-0.4f, 0.3f, 0.87f).normalized(), u, 0.4f, std::nullopt, 1.5f);
        std::vector<HalfImage> textures;
        btf.preparePatchTextures(textures, 0.0f, true, values);
        KELMIRO::utils::Texture<unsigned char> synth;
        btf.prepareSynthTexture(synth, 0.0f, values);
    } catch (const std::runtime_error&) {
        return 0;
    }
    return 0;
}
