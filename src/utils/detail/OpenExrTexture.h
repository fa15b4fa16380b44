#pragma once

#include "utils/FreeImageReading.h"
#include "utils/detail/TextureLimit.h"
#include "vk/base/PositionedFileReader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace KELMIRO::utils::detail {

// Reads the first part of an OpenEXR file into a float texture through
// OpenEXR, after vk::checkExrDeclaredSizes on the same bytes: the pixels of
// its data window, wherever that lies against the display window, its top
// row (the lowest y) first. The channels taken:
// - R, G and B, and A unless `dropAlpha`: three or four channels; others are
//   left out;
// - luminance and chroma (Y, RY, BY), converted by OpenEXR: as R, G and B,
//   and A as above;
// - a single channel of any name: one grey channel;
// - grey with alpha (Y and A): one grey channel, as grey with alpha is read
//   from other formats;
// - any other two channels of one layer: two channels, R, G, B and A in
//   that order, other names in the file's.
// Other files (several layers, three or more channels of another model),
// 32-bit integer channels and holders of another element type are refused.
// `name` names the file in OpenEXR's reasons. False with `refusal` saying
// why; the texture may then hold part of the image, and the caller empties
// it. An allocation that fails throws std::bad_alloc.
bool readOpenExrTexture(const vk::PositionedFileReader& file, const std::string& name, TextureHolder& holder,
                        bool dropAlpha, const TextureLimit& limit, std::string& refusal);

} // namespace KELMIRO::utils::detail
