#pragma once

#include "utils/ThumbnailEnumerations.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ymf {
class YmfPreviewImageParametersNode;
class YmfRepresentationNode;
} // namespace ymf

namespace ymf::resource {

// Who made a preview. The enumeration's value for a name outside its list
// counts as unset, like the empty value.
struct PreviewImageCreator
{
    Libraries::Materials::Thumbnails::ECreator creator;
    std::vector<std::int32_t> version;
    std::wstring versionSuffix;
};

// How a preview was made, stored beside it; every field may be unset.
struct PreviewImageParameters
{
    Libraries::Materials::Thumbnails::EIllumination illumination;
    std::optional<bool> renderedWithClearCoat;
    Libraries::Materials::Thumbnails::ETechnique technique;
    PreviewImageCreator creator;

    // Whether any field is set.
    bool hasContent() const;
};

// Writes the record as the parameter node of the preview `name` in the
// representation's "com.vemko.PreviewImageParameters" (replacing an older
// node of the name) and returns it. A record without content removes an
// older node instead and returns null; failures are logged and return null.
YmfPreviewImageParametersNode* writePreviewImageParameters(YmfRepresentationNode* representation,
                                                           const std::string& name,
                                                           const PreviewImageParameters& parameters);

} // namespace ymf::resource
