#pragma once

#include <cstddef>
#include <cstdint>

namespace KELMIRO::fitting::brdffitting {

struct SampleLightEntry
{
    float direction[3];
    float weight;
};

struct SampleChannel
{
    float value;
    float weight;
};

// One packed sample: this header, then numLights light entries, then
// numChannels channels. Records of one sample set sit in one block and are
// walked by `next` and a count.
struct alignas(8) SampleRecord
{
    SampleRecord* next;
    float scale;
    float view[3];
    std::uint32_t numLights;
    std::uint16_t numChannels;
    std::int32_t texelIndex;
    float areaOrigin[3];
    float areaExtent[3];
    float areaAngle;  // degrees, signed
    float integral;   // the matching one-value sample, -1 when none
    float slack;

    static constexpr std::size_t bytesFor(std::uint64_t lights, std::uint64_t channels)
    {
        return sizeof(SampleRecord) + lights * sizeof(SampleLightEntry) + channels * sizeof(SampleChannel);
    }

    SampleLightEntry* lights() { return reinterpret_cast<SampleLightEntry*>(this + 1); }
    const SampleLightEntry* lights() const { return reinterpret_cast<const SampleLightEntry*>(this + 1); }
    SampleChannel* channels() { return reinterpret_cast<SampleChannel*>(lights() + numLights); }
    const SampleChannel* channels() const { return reinterpret_cast<const SampleChannel*>(lights() + numLights); }
};

static_assert(sizeof(SampleRecord) == 72);
static_assert(SampleRecord::bytesFor(1, 1) == 96);

} // namespace KELMIRO::fitting::brdffitting
