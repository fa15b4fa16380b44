#pragma once

#include "carpaint/carpaint/CarPaintBTF.h"
#include "utils/VariantType.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace ymf {
class YmfBaseNode;
class YmfRepresentationNode;
} // namespace ymf

namespace ymf::resource {
class ColorSpec;
} // namespace ymf::resource

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::carpaint {

// What the first-model decoders derive from the stored car paint beyond the
// decoding state: the edits and the light spacing.
class CarPaintBase
{
public:
    CarPaintBase();
    virtual ~CarPaintBase();

    // Mean angle in radians between the three light samples around the
    // vertical; set after loading.
    float lightSpacing = 1.0f;
    float brdfScale = 1.0f;
    float flakeScale = 1.0f;
    float fourthFactor = 1.0f;
    bool flag = false;
    // Degrees; the decoders rotate the hue of three-channel results.
    float hueRotation = 0.0f;
    // From the diffuse colour's colour space into the decoder's target.
    vk::MatrixT<float, 3, 3> colorMatrix = vk::MatrixT<float, 3, 3>::Zero();
};

// Whether the node is a first-model car paint ("com.vemko.Carpaint").
bool isCarPaintRepresentation(const ymf::YmfRepresentationNode* node);

// Loads a "com.vemko.Carpaint" representation into `state` and prepares it.
// In a writable file a missing "FlakesLightInterp" table is built and added
// to an existing table collection, so the next load reads it. Throws
// std::runtime_error; the state is then partly filled.
void readCarPaintRepresentation(CarPaintBase& base, ymf::YmfRepresentationNode* node, bool buildMipLevels,
                                CarPaintDecodingState& state,
                                const boost::shared_ptr<const ymf::resource::ColorSpec>& targetColorSpec);

// Lookup tables, flake preparation, the known edits (names compared without
// case; a value that is not a float throws boost::bad_get) and the light
// spacing.
void applyEditsAndPrepare(CarPaintBase& base, bool buildMipLevels, CarPaintDecodingState& state,
                          utils::ProgressListener* progress);

// One dataset of a preset: integers become int or int array, floating-point
// values (halves included) float or float array.
void readPresetProperty(const ymf::YmfBaseNode& preset, const std::string& datasetName, VariantType& value);

} // namespace KELMIRO::carpaint
