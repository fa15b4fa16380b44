/*
 * Turns the camera and light elements of a measurement header into maps keyed by id. A camera is
 * put together from its attributes, an optional physical part, an optional region and the
 * calibration of one requested zoom, which may be given as elements or as embedded camera text.
 * Lights come as points or as swept slits and share one spectrum reader. For a header without
 * lights, positions can be worked out from the camera map, so that step has to follow
 * readXmlCameras. A missing required part ends in std::runtime_error.
 */
#include "legacy/btfdecode/XmlCamerasAndLights.h"

#include "legacy/btfdecode/detail/XmlAttributes.h"
#include "metadata/xml/XmlText.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/StringEncoding.h"
#include "utils/XmlFloatList.h"
#include "ymf/nodes/CameraPose.h"

#include <xercesc/dom/DOMElement.hpp>

#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace KELMIRO::legacy::btfdecode {

namespace {

using detail::intAttribute;
using detail::numberAttribute;

// A setting of "physical"; an empty value reads as the default as an
// attribute would.
std::wstring setting(const XmlAttributeMap& settings, const wchar_t* name, const wchar_t* defaultValue)
{
    // The map finds names without regard to case, so a setting called SENSORWIDTH is found as
    // SensorWidth. Replacing an empty value here keeps it away from the number parser.
    const auto found = settings.find(name);
    return found == settings.end() || found->second.empty() ? defaultValue : found->second;
}

// A format with a single %i leaves zoom at 0, and snprintf ignores the surplus argument. Text
// beyond 159 characters would be cut and not run over the buffer.
std::string cameraMessage(const char* format, int id, int zoom = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, id, zoom);
    return buffer;
}

void readCalibration(const xercesc::DOMElement* zoomElement, CameraCalibration& calibration)
{
    const xercesc::DOMElement* intrinsic = xmlGetChildElement(zoomElement, L"intrinsic");
    const xercesc::DOMElement* translation = xmlGetChildElement(zoomElement, L"translation");
    const xercesc::DOMElement* rotation = xmlGetChildElement(zoomElement, L"rotation");
    // The three parts must be present together to choose the element form. If one is missing, the
    // text of the zoom is read as a camera file, so the error for a half-written zoom would come
    // from that reader.
    if (intrinsic != nullptr && translation != nullptr && rotation != nullptr) {
        calibration.intrinsic = readXmlMatrix3(intrinsic);
        calibration.setTranslation(readXmlVec3(translation));
        calibration.setRotation(readXmlVec3(rotation));
        const xercesc::DOMElement* distortion = xmlGetChildElement(zoomElement, L"distortion");
        // Four zeros are written when the element is absent, so coefficients already in the passed
        // calibration cannot remain.
        calibration.setDistortion(distortion != nullptr ? readXmlVec4(distortion) : std::array<float, 4>{});
        return;
    }
    // Older headers embed the camera file itself.
    std::istringstream stream(utils::toLatin1Strict(xmlToWString(zoomElement->getTextContent())));
    // This must happen before the first number is read: under a global locale with a decimal
    // comma, reading 0.5 would stop at the point.
    stream.imbue(std::locale::classic());
    readCameraText(calibration, stream);
}

// Builds one camera and throws if its calibration cannot be read, so the caller gets a finished
// CameraInfo or none. Angles from the settings of "physical" replace those from the attributes.
CameraInfo readCamera(const xercesc::DOMElement* element, int id, int zoom)
{
    CameraInfo camera;
    camera.id = id;
    bool anglesGiven = false;
    float theta = 0.0f;
    float phi = 0.0f;
    // The theta attribute decides for the pair; a phi on its own is not read.
    if (xmlHasAttribute(element, L"theta")) {
        theta = numberAttribute(element, L"theta");
        phi = numberAttribute(element, L"phi");
        anglesGiven = true;
    }

    if (const xercesc::DOMElement* physical = xmlGetChildElement(element, L"physical")) {
        const XmlAttributeMap settings = xmlReadAttributeMap(physical, L"setting", L"name", L"value");
        // One setting child is enough to switch to this form, and the attributes of "physical" are
        // then ignored. With sensorwidth="7" and a SensorWidth setting of 4000 the width is 4000,
        // and a height that is not among the settings is 2048.
        if (!settings.empty()) {
            camera.sensorWidth = parseXmlInt(setting(settings, L"SensorWidth", L"2048"));
            camera.sensorHeight = parseXmlInt(setting(settings, L"SensorHeight", L"2048"));
            // Both angles are needed to replace the attributes, since mixing the sources would
            // give a direction that neither of them describes. Theta = 30 without Phi leaves
            // theta="1" and phi="2" in force.
            if (settings.count(L"Theta") != 0 && settings.count(L"Phi") != 0) {
                theta = static_cast<float>(parseXmlDouble(settings.at(L"Theta")));
                phi = static_cast<float>(parseXmlDouble(settings.at(L"Phi")));
                anglesGiven = true;
            }
        } else {
            camera.sensorWidth = intAttribute(physical, L"sensorwidth", L"2048");
            camera.sensorHeight = intAttribute(physical, L"sensorheight", L"2048");
        }
        // The presence of the element is enough, so an empty "physical" gives true with a 2048 x
        // 2048 sensor.
        camera.hasPhysical = true;
    }

    // An empty "roi" reads as 100 x 100 at 0, 0. For a width of 0 makeImageRect leaves the
    // optional unset.
    if (const xercesc::DOMElement* roi = xmlGetChildElement(element, L"roi"))
        camera.roi = makeImageRect(intAttribute(roi, L"left", L"0"), intAttribute(roi, L"top", L"0"),
                                   intAttribute(roi, L"width", L"100"), intAttribute(roi, L"height", L"100"));

    const xercesc::DOMElement* calib3d = xmlGetChildElement(element, L"calib3d");
    if (calib3d == nullptr)
        throw std::runtime_error(cameraMessage("Camera %i: no 'calib3d' part", id));
    XmlElementList zooms;
    xmlGetChildElements(calib3d, zooms, L"zoom");
    const xercesc::DOMElement* zoomElement = nullptr;
    // The first entry with the requested zoom is taken. The contents of entries for other zooms
    // are not parsed, so an empty one does not stop the camera from loading.
    for (const xercesc::DOMElement* candidate : zooms) {
        if (intAttribute(candidate, L"zoom") == zoom) {
            zoomElement = candidate;
            break;
        }
    }
    if (zoomElement == nullptr)
        throw std::runtime_error(cameraMessage("Camera %i: 'calib3d' does not contain information for zoom %i", id, zoom));
    readCalibration(zoomElement, camera.calibration);

    if (anglesGiven) {
        camera.theta = theta;
        camera.phi = phi;
    }
    // The response and the matrices are optional; without them the members keep their default
    // state.
    if (const xercesc::DOMElement* response = xmlGetChildElement(element, L"spectralresp"))
        camera.spectralResponse = readXmlSpectralResponse(response);
    if (const xercesc::DOMElement* matrices = xmlGetChildElement(element, L"colormatrices"))
        camera.colorMatrices = readXmlColorMatrices(matrices);
    return camera;
}

// A missing "wavelengths" or inner "spectrum" reads as an empty list, so a
// half-given spectrum fails the count check.
void readLightSpectrum(const xercesc::DOMElement* element, Eigen::VectorXf& wavelengths, Eigen::VectorXf& values)
{
    const xercesc::DOMElement* spectrum = xmlGetChildElement(element, L"spectrum");
    if (spectrum == nullptr)
        return;
    // The values sit in an inner element with the same name as its parent, so this lookup must
    // start from spectrum and not from element. Wavelengths "1 2" with the single value "1" are
    // refused as 2 against 1.
    wavelengths = utils::readXmlFloatVector(xmlGetChildElement(spectrum, L"wavelengths"));
    values = utils::readXmlFloatVector(xmlGetChildElement(spectrum, L"spectrum"));
    if (wavelengths.size() != values.size())
        throw std::runtime_error("Inconsistency between wavelengths and spectrum in light part of XML");
}

} // namespace

void readXmlCameras(const xercesc::DOMElement* camerasElement, int zoom, std::map<int, CameraInfo>& cameras)
{
    XmlElementList elements;
    // Both calls add to the same list, so "camconfig" entries come first. Swapping the calls would
    // change which element wins a shared id.
    xmlGetChildElements(camerasElement, elements, L"camconfig");
    xmlGetChildElements(camerasElement, elements, L"camera");
    for (const xercesc::DOMElement* element : elements) {
        // The "id" attribute outranks "camera". With neither present the id comes out as 0.
        const int id = xmlHasAttribute(element, L"id") ? intAttribute(element, L"id") : intAttribute(element, L"camera");
        // Checked before parsing, so a duplicate is not even read: a second camera 2 without
        // "calib3d" is skipped and does not throw. Ids that are in the map on entry count as taken
        // too.
        if (cameras.count(id) != 0)
            continue;
        cameras.emplace(id, readCamera(element, id, zoom));
    }
}

void readXmlLights(const xercesc::DOMElement* lightsElement, std::map<int, LightInfo>& lights,
                   std::map<int, LinearLightInfo>& linearLights)
{
    XmlElementList pointLights;
    xmlGetChildElements(lightsElement, pointLights, L"light");
    for (const xercesc::DOMElement* element : pointLights) {
        // With light="2" and id="6" the light is stored under 6.
        const int id = xmlHasAttribute(element, L"id") ? intAttribute(element, L"id") : intAttribute(element, L"light");
        const xercesc::DOMElement* position = xmlGetChildElement(element, L"position");
        if (position == nullptr)
            throw std::runtime_error("Could not find <position> element in <light> element");
        // Starting from a new LightInfo means that a repeated id replaces the spectrum along with
        // the position, even if the later element has no spectrum.
        LightInfo light;
        light.position = readXmlVec3(position);
        readLightSpectrum(element, light.spectrumWavelengths, light.spectrumValues);
        lights[id] = std::move(light);
    }

    XmlElementList slitLights;
    xmlGetChildElements(lightsElement, slitLights, L"linearlight");
    for (const xercesc::DOMElement* element : slitLights) {
        const int id = intAttribute(element, L"id");
        const xercesc::DOMElement* calib3d = xmlGetChildElement(element, L"calib3d");
        // The slit geometry may be wrapped in "calib3d" or stand directly in the light. The
        // lookups of the geometry go through holder and need not know which.
        const xercesc::DOMElement* holder = calib3d != nullptr ? calib3d : element;
        const xercesc::DOMElement* slitLeftTop = xmlGetChildElement(holder, L"slitlefttop");
        const xercesc::DOMElement* slitX = xmlGetChildElement(holder, L"slitx");
        const xercesc::DOMElement* slitY = xmlGetChildElement(holder, L"slity");
        const xercesc::DOMElement* rotationAxis = xmlGetChildElement(holder, L"rotaxis");
        const xercesc::DOMElement* rotationCenter = xmlGetChildElement(holder, L"rotcenter");
        if (slitLeftTop == nullptr || slitX == nullptr || slitY == nullptr || rotationAxis == nullptr ||
            rotationCenter == nullptr)
            throw std::runtime_error("Could not find one of the elements <slitlefttop>,<slitx>,<slity>,<rotaxis>,"
                                     "<rotcenter> in <linearlight> element");
        LinearLightInfo light;
        const xercesc::DOMElement* angleOffset = xmlGetChildElement(holder, L"angleoffset");
        // The child element beats the attribute: angleoffset="9" on "calib3d" with a child value
        // of 0.25 gives 0.25.
        light.angleOffset = angleOffset != nullptr ? numberAttribute(angleOffset, L"value")
                                                   : numberAttribute(holder, L"angleoffset");
        light.slitLeftTop = readXmlVec3(slitLeftTop);
        light.slitX = readXmlVec3(slitX);
        light.slitY = readXmlVec3(slitY);
        light.rotationAxis = readXmlVec3(rotationAxis);
        light.rotationCenter = readXmlVec3(rotationCenter);
        // Read from the light itself and not from holder, because the spectrum stands beside
        // "calib3d" and not inside it.
        readLightSpectrum(element, light.spectrumWavelengths, light.spectrumValues);
        linearLights[id] = std::move(light);
    }
}

void deriveLightsFromCameras(const std::map<int, CameraInfo>& cameras, std::map<int, LightInfo>& lights)
{
    for (const auto& [id, camera] : cameras) {
        utils::CameraPose pose;
        const CameraCalibration& calibration = camera.calibration;
        for (int r = 0; r < 3; ++r) {
            // Row r goes to places 3r to 3r + 2, so the nine floats are stored row by row. Storing
            // columns would hand over the transposed matrix, which for a rotation is its inverse.
            pose.rotationMatrix[static_cast<std::size_t>(3 * r)] = calibration.rotationMatrix(r, 0);
            pose.rotationMatrix[static_cast<std::size_t>(3 * r + 1)] = calibration.rotationMatrix(r, 1);
            pose.rotationMatrix[static_cast<std::size_t>(3 * r + 2)] = calibration.rotationMatrix(r, 2);
            pose.cameraPosition[static_cast<std::size_t>(r)] = calibration.center[r];
        }
        const std::array<float, 3> position = utils::ledPositionFromCamera(pose);
        // Only the position is written. A light already stored under this id keeps its spectrum,
        // and a new one starts with empty spectra.
        lights[id].position = vk::MatrixT<float, 3, 1>(position[0], position[1], position[2]);
    }
}

} // namespace KELMIRO::legacy::btfdecode
