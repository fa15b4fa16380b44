#pragma once

#include <boost/shared_ptr.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::brdf {

template <class T>
class LambertBasedBrdfModel;
class ClearCoatReflectionModel;
class ClearCoatTransmissionModel;

namespace detail {

// What evaluation needs of an svbrdf's colour spec and models: the channel
// count and where the block layout puts each parameter, as offsets in floats
// (0 for a part the layout does not have).
struct EvaluationShape
{
    std::size_t channelCount = 0;
    std::size_t lobe = 0;
    std::size_t fresnel = 0;
    std::size_t diffuse = 0;
    std::size_t specular = 0;
    std::size_t sheenLobe = 0;
    std::size_t sheenColor = 0;
    std::size_t coatTransmission = 0;
    std::size_t coatRoughness = 0;
};

// The objects a shape is measured from.
struct EvaluationParts
{
    boost::shared_ptr<const ymf::resource::ColorSpec> colorSpec;
    std::shared_ptr<LambertBasedBrdfModel<float>> model;
    std::shared_ptr<const ClearCoatTransmissionModel> transmission;
    std::shared_ptr<const ClearCoatReflectionModel> reflection;
};

// The shape of an svbrdf for the last colour spec and models it was measured
// from: asking a spec for its channel count takes the enumeration registry's
// lock and the layout asks the models through virtual calls, both of which
// would dominate an evaluation. Specs and models never change once made, and
// the cache keeps the last ones measured alive, so an object at a remembered
// address is the one measured. Readers on any number of threads take a
// consistent copy without a lock (a sequence count odd while a store is under
// way, changed by it); stores are serialised.
class EvaluationShapeCache
{
public:
    using Key = std::array<const void*, 4>;

    static Key keyOf(const EvaluationParts& parts) noexcept
    {
        return {parts.colorSpec.get(), parts.model.get(), parts.transmission.get(), parts.reflection.get()};
    }

    // False when the shape was measured for other objects or a store is under way.
    bool find(const Key& key, EvaluationShape& shape) const noexcept
    {
        const std::uint64_t before = sequence.load(std::memory_order_acquire);
        // One branch for all four keys: this runs once per evaluated sample.
        const auto differs = [this, &key](std::size_t i) {
            return reinterpret_cast<std::uintptr_t>(keys[i].load(std::memory_order_relaxed))
                ^ reinterpret_cast<std::uintptr_t>(key[i]);
        };
        if ((differs(0) | differs(1) | differs(2) | differs(3)) != 0)
            return false;
        shape.channelCount = values[0].load(std::memory_order_relaxed);
        shape.lobe = values[1].load(std::memory_order_relaxed);
        shape.fresnel = values[2].load(std::memory_order_relaxed);
        shape.diffuse = values[3].load(std::memory_order_relaxed);
        shape.specular = values[4].load(std::memory_order_relaxed);
        shape.sheenLobe = values[5].load(std::memory_order_relaxed);
        shape.sheenColor = values[6].load(std::memory_order_relaxed);
        shape.coatTransmission = values[7].load(std::memory_order_relaxed);
        shape.coatRoughness = values[8].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return (before & 1) == 0 && sequence.load(std::memory_order_relaxed) == before;
    }

    void store(const EvaluationParts& parts, const EvaluationShape& shape)
    {
        const std::lock_guard<std::mutex> lock(storing);
        const std::uint64_t before = sequence.load(std::memory_order_relaxed);
        sequence.store(before + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        const Key key = keyOf(parts);
        for (std::size_t i = 0; i < key.size(); ++i)
            keys[i].store(key[i], std::memory_order_relaxed);
        const std::size_t list[9]
            = {shape.channelCount, shape.lobe,       shape.fresnel,          shape.diffuse,      shape.specular,
               shape.sheenLobe,    shape.sheenColor, shape.coatTransmission, shape.coatRoughness};
        for (std::size_t i = 0; i < 9; ++i)
            values[i].store(list[i], std::memory_order_relaxed);
        sequence.store(before + 2, std::memory_order_release);
        // Released after the new keys are in place, so no remembered address
        // can be taken by a new object while it is remembered.
        EvaluationParts previous = std::move(measured);
        measured = parts;
    }

private:
    std::atomic<std::uint64_t> sequence{0};
    std::array<std::atomic<const void*>, 4> keys{};
    std::array<std::atomic<std::size_t>, 9> values{};
    std::mutex storing;
    EvaluationParts measured;
};

} // namespace detail
} // namespace KELMIRO::brdf
