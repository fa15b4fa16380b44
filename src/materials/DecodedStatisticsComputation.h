#pragma once

#include "metadata/DecodedStatistics.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ymf::resource {
class TreeViewMaterialItem;
}

namespace Libraries::Materials::Descriptor {

// The values the metadata step stores that come from the material's
// appearance rather than from a user: its size, the sizes of the SVBRDF maps
// that differ from it, the depth range of the height map (in um) and the
// dominant colour. They are decoded from the item's preferred
// representation with the CPU decoder in "XYZ,E"; without an item or a CPU
// decoder for it only the name is set. Decoder errors pass to the caller.
DecodedStatistics computeDecodedStatistics(const std::optional<std::wstring>& materialName,
                                           std::shared_ptr<ymf::resource::TreeViewMaterialItem> item);

namespace detail {

// The 128 light directions of the dominant colour: 45 degrees from the
// normal, evenly around it.
std::vector<std::array<float, 3>> dominantColorLightDirections();

// The 32 x 32 sample positions, as fractions of the material's size: the
// central 20 x 20 mm when both sides exceed 20 mm, else the whole material.
std::vector<std::array<float, 2>> dominantColorSamplePositions(float widthMM, float heightMM);

} // namespace detail

} // namespace Libraries::Materials::Descriptor
