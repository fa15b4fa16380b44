#pragma once

#include "materials/Thumbnail.h"

#include <cstdint>

namespace ymf {
class YmfRepresentationNode;
}

namespace Libraries::Materials::Files {

// Reads the preview images of one representation as thumbnails. Missing
// nodes, levels outside the size range and unreadable images just give fewer
// thumbnails; exceptions of the node and image readers pass to the caller.
class YmfRepresentationThumbnailHandler
{
public:
    void setRepresentation(ymf::YmfRepresentationNode* node) noexcept { representation = node; }
    ymf::YmfRepresentationNode* getRepresentation() const noexcept { return representation; }

    // Every preview image in index order, with the mip levels whose width
    // and height lie in [minimumSize, maximumSize]; a preview without such a
    // level gives its full-size image instead. Null without a
    // representation, else a list that may be empty.
    Thumbnails::ThumbnailListPtr loadAllThumbnailTypes(std::uint32_t minimumSize, std::uint32_t maximumSize) const;

private:
    // Not owned: a node of the file the material handler holds.
    ymf::YmfRepresentationNode* representation = nullptr;
};

} // namespace Libraries::Materials::Files
