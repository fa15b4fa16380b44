#pragma once

#include "legacy/btfdecode/ImageRect.h"
#include "legacy/btfdecode/XmlCamerasAndLights.h"
#include "legacy/btfdecode/XmlValueReaders.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/Texture.h"
#include "vk/color/SpectrumArray.h"
#include "vk/image/MatrixT.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace KELMIRO::utils {
class FactorizedBRDFSampler;
}

namespace KELMIRO::legacy::btfdecode {

// What a loader assumes where the header says nothing.
struct XmlInfoDefaults
{
    float pixelSizeX = 0.05615234375f;
    float pixelSizeY = 0.05615234375f;
    float phongExponent = 0.0f;
    int renderQuality = 0;
    // Passed along by the loaders; the parse does not use them.
    int perturbationSize = 0;
    float perturbationPersistence = 0.5f;
    int perturbationOctaves = 4;
    float perturbationWeight = 0.1f;
    float perturbationScale = 0.1f;
};

// The description of a measurement, filled from the scanner's XML header
// that every legacy BTF-family and car-paint file carries. Lengths are in the
// header's 3D unit unless said otherwise.
class XmlInfo
{
public:
    using Corners = std::array<vk::MatrixT<float, 2, 1>, 4>;
    // (camera id, turntable rotation), ordered by id, then rotation.
    using CornerKey = std::pair<int, float>;

    XmlInfo();
    ~XmlInfo();

    // Resets the fields the header describes and fills them from `text`.
    // Some fields (target points, notice message, perturbation, synthesis
    // tiles, linear lights, source directory) keep their earlier values
    // unless the header sets them. An empty text prints "Xml not found!" and
    // leaves the reset record. Failures throw; what was read before stays.
    // Numbers are read in the classic locale; the process locales are not
    // touched.
    void parse(const std::string& text, const XmlInfoDefaults& defaults);

    float unit = 10.0f; // millimetres per header length unit
    bool metaRightHanded = false;
    vk::MatrixT<float, 2, 1> pixelSize = vk::MatrixT<float, 2, 1>::Zero(); // millimetres per pixel
    XmlAttributeMap meta;
    bool hasTargetPoints = false;
    bool rightHanded = false;
    std::array<vk::MatrixT<float, 3, 1>, 4> targetPoints{vk::MatrixT<float, 3, 1>::Zero(), vk::MatrixT<float, 3, 1>::Zero(),
                                                         vk::MatrixT<float, 3, 1>::Zero(), vk::MatrixT<float, 3, 1>::Zero()};
    std::string name;
    std::string owner;
    vk::MatrixT<float, 3, 1> turntableAxis{0.0f, 0.0f, -1.0f};
    vk::MatrixT<float, 3, 1> turntableCenter = vk::MatrixT<float, 3, 1>::Zero();
    utils::Texture<unsigned char> synthMap;
    std::int32_t synthTileWidth = 0;
    std::int32_t synthTileHeight = 0;
    std::int32_t synthTilesX = 0;
    std::int32_t synthTilesY = 0;
    float phongExponent = 0.0f;
    int renderQuality = 0;
    std::string noticeMessage;
    int perturbationSize = 0;
    float perturbationPersistence = 0.5f;
    int perturbationOctaves = 4;
    float perturbationWeight = 0.1f;
    float perturbationScale = 0.1f;
    std::string sourceDirectory; // set by the loaders that know the file's folder
    std::map<int, CameraInfo> cameras;
    std::map<int, LightInfo> lights;
    std::map<int, LinearLightInfo> linearLights;
    vk::SpectrumArray spectralResponse;
    ColorMatrixSet colorMatrices;
    Eigen::VectorXf lightSpectrumWavelengths;
    Eigen::VectorXf lightSpectrumValues;
    vk::SpectrumArray spectra;
    std::map<CornerKey, Corners> whiteBalanceCorners;
    bool cornersUndistorted = true;
    std::shared_ptr<utils::FactorizedBRDFSampler> brdfSampler;
    std::optional<ImageRect> rect;
    int blendArea = 0;
    std::int32_t totalHor = 0;
    std::int32_t totalVer = 0;
    float down = 0.0f;
    std::string xmlText; // the last non-empty header parsed

private:
    void reset(const XmlInfoDefaults& defaults);
};

} // namespace KELMIRO::legacy::btfdecode
