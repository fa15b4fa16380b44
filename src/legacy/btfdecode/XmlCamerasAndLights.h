#pragma once

#include "legacy/btfdecode/CameraCalibration.h"
#include "legacy/btfdecode/ImageRect.h"
#include "legacy/btfdecode/XmlValueReaders.h"
#include "utils/Texture.h"
#include "vk/color/SpectrumArray.h"

#include <xercesc/util/XercesDefs.hpp>

#include <Eigen/Core>

#include <map>
#include <optional>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO::legacy::btfdecode {

struct CameraInfo
{
    int id = 0;
    CameraCalibration calibration;
    float theta = 0.0f;
    float phi = 0.0f;
    int sensorWidth = 0;
    int sensorHeight = 0;
    bool hasPhysical = false;
    std::optional<ImageRect> roi;
    vk::SpectrumArray spectralResponse;
    ColorMatrixSet colorMatrices;
};

struct LightInfo
{
    vk::MatrixT<float, 3, 1> position = vk::MatrixT<float, 3, 1>::Zero();
    Eigen::VectorXf spectrumWavelengths;
    Eigen::VectorXf spectrumValues;
};

// A slit light swept about an axis.
struct LinearLightInfo
{
    vk::MatrixT<float, 3, 1> rotationAxis = vk::MatrixT<float, 3, 1>::Zero();
    vk::MatrixT<float, 3, 1> rotationCenter = vk::MatrixT<float, 3, 1>::Zero();
    vk::MatrixT<float, 3, 1> slitLeftTop = vk::MatrixT<float, 3, 1>::Zero();
    vk::MatrixT<float, 3, 1> slitX = vk::MatrixT<float, 3, 1>::Zero();
    vk::MatrixT<float, 3, 1> slitY = vk::MatrixT<float, 3, 1>::Zero();
    float angleOffset = 0.0f;
    Eigen::VectorXf spectrumWavelengths;
    Eigen::VectorXf spectrumValues;
    utils::Texture<float> lookupTexture; // never set from the header
};

// Reads the "camconfig" and then the "camera" children of the header's
// "cameras" element with the calibration of `zoom`. The first element of an
// id wins; cameras read before a failure stay in `cameras`.
void readXmlCameras(const xercesc::DOMElement* camerasElement, int zoom, std::map<int, CameraInfo>& cameras);

// Reads the "light" and "linearlight" children of the header's "lights"
// element; a later element of an id replaces an earlier one.
void readXmlLights(const xercesc::DOMElement* lightsElement, std::map<int, LightInfo>& lights,
                   std::map<int, LinearLightInfo>& linearLights);

// A header without "lights" had one lamp beside each camera, at a fixed
// offset in the camera frame (in the header's 3D unit).
void deriveLightsFromCameras(const std::map<int, CameraInfo>& cameras, std::map<int, LightInfo>& lights);

} // namespace KELMIRO::legacy::btfdecode
