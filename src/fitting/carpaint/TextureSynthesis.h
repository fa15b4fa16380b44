#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "utils/Texture.h"

namespace KELMIRO::fitting::carpaint::texsynth {

class HistogramModel;
class HistogramAdjustmentMethod;

using PatchPointers = std::vector<const KELMIRO::utils::Texture<float>*>;

// A patch list with one intensity model per channel over its patches.
struct PatchSetWithModels
{
    PatchPointers patches;
    std::vector<std::shared_ptr<const HistogramModel>> models;
};

// Draws of the quilting, all on the caller's generator so that a texture is
// reproducible from its seed.
double uniformDouble(std::mt19937& generator);
float uniformFloat(std::mt19937& generator);

// Image quilting from one list of square patches (all of the first patch's
// size and the output's channel count): tiles on a grid with the given
// overlap, each a randomly mirrored random patch joined along minimum-error
// seams. With a border the quilt covers a canvas larger by the border on
// every side, which the make-tileable filter cuts back to a tileable
// output. Negative overlap or border ask for the defaults (patch / 3, at
// least 1; patch − overlap).
void synthesizeTexture(KELMIRO::utils::Texture<float>& output, const PatchPointers& patches, std::int32_t overlap,
                       std::int32_t border, std::mt19937& generator);

// Quilting from several patch sets: each tile draws its set by the weights,
// each of `candidates` candidates has its channels moved to the weighted mix
// of the sets' models, and the candidate with the cheapest seams is pasted.
// The overlap is already resolved. A non-empty debugPrefix writes the target
// models per channel.
void synthesizeInterpolatedTexture(KELMIRO::utils::Texture<float>& output, const PatchSetWithModels* sets,
                                   const float* weights, std::size_t setCount,
                                   const HistogramAdjustmentMethod& adjustmentMethod, std::int32_t overlap,
                                   std::int32_t candidates, std::mt19937& generator, const std::wstring& debugPrefix);

} // namespace KELMIRO::fitting::carpaint::texsynth
