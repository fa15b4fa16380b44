#pragma once

#include "utils/ThumbnailEnumerations.h"
#include "vk/base/SmartEnum.h"
#include "vk/base/not_null.h"
#include "ymf/resource/PreviewImageParameters.h"

#include <memory>
#include <vector>

namespace ymf::resource {
class PreviewImage;
}

namespace Libraries::Materials::Thumbnails {

// Which preview image a thumbnail comes from: the one named "default", or
// any other.
struct EThumbnailTypeBase
{
    enum value_type { Default, Custom };
    static const char* const names[2];
};

using EThumbnailType = vk::SmartEnum<EThumbnailTypeBase>;

// A preview image of a representation (one mip level of it) with how it was
// rendered. The rendering fields stay empty when the preview has no
// parameter node (hasParameters false).
struct Thumbnail
{
    explicit Thumbnail(std::shared_ptr<const ymf::resource::PreviewImage> image)
        : image(std::move(image))
    {
    }

    EThumbnailType type = EThumbnailTypeBase::Default;
    EIllumination illumination;
    std::shared_ptr<const ymf::resource::PreviewImage> image;
    ETechnique technique;
    ymf::resource::PreviewImageCreator creator;
    bool hasParameters = true;
};

using ThumbnailPtr = vk::not_null<std::shared_ptr<Thumbnail>>;
using ThumbnailList = std::vector<ThumbnailPtr>;
using ThumbnailListPtr = std::shared_ptr<ThumbnailList>;

} // namespace Libraries::Materials::Thumbnails
