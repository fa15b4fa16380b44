/*
 * Translates the device part of an XML measurement header into a device node below a YMF
 * collection. importDeviceSpec creates the node and hands it to one writer per section: quads,
 * projectors, cameras and lights. The nodes also carry state between the steps: the focal length
 * and the cameras must be stored before default LEDs can be derived from them, and the length unit
 * before the pixel size is scaled. Absent sections are mostly skipped, while failed node creation
 * and broken required parts end the import with an exception. At the end the new device is
 * compared with one already stored under the base name.
 */
#include "legacy/xml2ymf/DeviceSpecImport.h"

#include "legacy/btfdecode/XmlValueReaders.h"
#include "legacy/btfdecode/detail/XmlAttributes.h"
#include "legacy/xml2ymf/XmlHeaderReaders.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlText.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/XmlFloatList.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/CameraPose.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfScannerNodes.h"

#include <boost/format.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <H5Tpublic.h>

#include <cwctype>
#include <stdexcept>
#include <vector>

namespace KELMIRO::xml2ymf {

namespace {

using base::logging::ESeverity;
using legacy::btfdecode::detail::countWords;
using legacy::btfdecode::detail::intAttribute;
using legacy::btfdecode::detail::numberAttribute;

using Element = const xercesc::DOMElement*;

// Stores a two-dimensional dataset. `values` must hold rows x columns floats without gaps, row
// after row.
void writeShape(ymf::YmfBaseNode* node, const std::string& name, const float* values, std::uint64_t rows,
                std::uint64_t columns, bool flag = false)
{
    const std::uint64_t dims[2] = {rows, columns};
    writeFloats(node, name, values, 2, dims, flag);
}

void writeVector(ymf::YmfBaseNode* node, const std::string& name, const float* values, std::uint64_t count)
{
    // The address of the by-value parameter serves as a dimension array of length one, so it must
    // only be used during this call.
    writeFloats(node, name, values, 1, &count);
}

// `failure` is the whole exception text, which lets the callers name their own element.
void writeQuadPoints(ymf::YmfBaseNode* entry, Element quad, const char* failure)
{
    const XmlElementList points = childElements(quad, L"point");
    // Checked before the loop because the buffer has room for exactly four points of three
    // coordinates; a fifth point would write past its end.
    if (points.size() != 4)
        throw std::runtime_error(failure);
    float values[12];
    int i = 0;
    for (Element point : points) {
        const vk::MatrixT<float, 3, 1> p = readVec3(point);
        // Fills one row per point: y of the second point lands at index 1 * 3 + 1 = 4.
        for (int k = 0; k < 3; ++k)
            values[i++] = p[k];
    }
    writeShape(entry, "TargetPos3D", values, 4, 3);
}

void writeWhiteQuads(ymf::YmfBaseNode* device, Element root)
{
    const XmlElementList quads = childElements(root, L"whitequad");
    // Returning before the enumeration is created keeps an empty quad list out of the device.
    if (quads.empty())
        return;
    ymf::YmfBaseNode* enumeration = createRegularEnumeration(device, "com.vemko.WhiteQuads", false);
    for (Element quad : quads) {
        ymf::YmfBaseNode* entry = appendRegular(enumeration);
        if (entry == nullptr)
            throw std::runtime_error("ymf node creation failed");
        writeQuadPoints(entry, quad, "Number of point elements in 'whitequad' not FOUR (4) in Xml-Header!");
        entry->writeString("Name", xmlGetAttributeOr(quad, L"name", L""));
        writeFloat(entry, "F0", numberAttribute(quad, L"F0"));
        writeFloat(entry, "Diffuse", numberAttribute(quad, L"diffuse"));
        writeFloat(entry, "Specular", numberAttribute(quad, L"specular"));
        writeFloat(entry, "Spread", numberAttribute(quad, L"spread"));
    }
}

// Works like writeWhiteQuads, but an entry carries only its corners and one optical value, and no
// name.
void writeGlassQuads(ymf::YmfBaseNode* device, Element root)
{
    const XmlElementList quads = childElements(root, L"glassquad");
    if (quads.empty())
        return;
    ymf::YmfBaseNode* enumeration = createRegularEnumeration(device, "com.vemko.GlassQuads", false);
    for (Element quad : quads) {
        ymf::YmfBaseNode* entry = appendRegular(enumeration);
        if (entry == nullptr)
            throw std::runtime_error("ymf node creation failed");
        writeQuadPoints(entry, quad, "Number of point elements in 'glassquad' not FOUR (4) in Xml-Header!");
        writeFloat(entry, "Ior", numberAttribute(quad, L"ior"));
    }
}

struct Angles
{
    // Tells angles that were read from the header from the zero defaults. Without it,
    // writeProjections could not distinguish a camera at theta 0 and phi 0 from one with no
    // angles.
    bool given = false;
    float theta = 0.0f;
    float phi = 0.0f;
};

// Every zoom level of "calib3d", in document order.
void writeProjections(ymf::YmfBaseNode* owner, Element calib3d, const Angles& angles)
{
    ymf::YmfPerspectiveProjectionEnumerationNode* projections = getOrCreatePerspProjections(owner, true);
    if (projections == nullptr)
        throw std::runtime_error("ymf node creation failed");
    // Each zoom element becomes one projection. With no zoom elements the enumeration stays behind
    // as it was obtained, and nothing is reported.
    for (Element zoom : childElements(calib3d, L"zoom")) {
        ymf::YmfPerspectiveProjectionNode* projection = projections->append();
        if (projection == nullptr)
            throw std::runtime_error("ymf node creation failed");
        // writeDefaultLeds later compares this value with the focal length of the device to pick a
        // projection.
        writeFloat(projection, "FocalLength", optionalNumberAttribute(zoom, L"zoom"));
        const legacy::btfdecode::CameraCalibration calibration = readCalibration(zoom);
        float k[9];
        // Copied element by element into row order, so the dataset does not depend on how the
        // matrix type stores its elements: intrinsic(1, 2) goes to k[5].
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                k[3 * r + c] = calibration.intrinsic(r, c);
        writeShape(projection, "CalibrationMatrix", k, 3, 3);
        writeVector(projection, "DistortCoeffs", calibration.distortion.data(), 4);
        writeVec3(projection, "Rotation", calibration.rotation);
        writeVec3(projection, "Translation", calibration.translation);
        // The angles belong to the camera as a whole, so every zoom level receives the same pair.
        // Projectors pass an empty Angles and get neither dataset.
        if (angles.given) {
            writeFloat(projection, "IdealTheta", angles.theta);
            writeFloat(projection, "IdealPhi", angles.phi);
        }
    }
}

void writeProjectors(ymf::YmfZypDeviceSpecNode* device, Element root)
{
    Element projectorsElement = xmlGetChildElement(root, L"projectors");
    if (projectorsElement == nullptr)
        return;
    ymf::YmfProjectorEnumerationNode* projectors = device->getProjectors(true);
    for (Element element : childElements(projectorsElement, L"projector")) {
        ymf::YmfProjectorNode* projector = appendProjector(projectors);
        if (projector == nullptr)
            throw std::runtime_error("ymf node creation failed");
        // The number may stand in "id" or in an attribute named after the element; "id" wins when
        // both are present.
        writeInt(projector, "Id", intAttribute(element, xmlHasAttribute(element, L"id") ? L"id" : L"projector"));
        projector->writeString("Type", xmlGetAttributeOr(element, L"type", L""));

        if (Element physical = xmlGetChildElement(element, L"physical")) {
            const XmlElementList settings = childElements(physical, L"setting");
            // The size comes in two forms, as setting children or as attributes of the physical
            // element. A single setting child of any name selects the first form, and the
            // attributes are then not looked at.
            if (!settings.empty()) {
                for (Element setting : settings) {
                    const std::wstring name = xmlGetAttributeOr(setting, L"name", L"");
                    // Only settings that are present are written, so a list without ResolutionX
                    // leaves SensorWidth unset. The camera code differs: it writes its defaults
                    // for settings that are missing.
                    if (equalsIgnoringCase(name, L"ResolutionX"))
                        writeInt(projector, "SensorWidth", intAttribute(setting, L"value", L"1024"));
                    else if (equalsIgnoringCase(name, L"ResolutionY"))
                        writeInt(projector, "SensorHeight", intAttribute(setting, L"value", L"768"));
                }
            } else {
                writeInt(projector, "SensorWidth", intAttribute(physical, L"width", L"1024"));
                writeInt(projector, "SensorHeight", intAttribute(physical, L"height", L"768"));
            }
        }

        if (Element calib3d = xmlGetChildElement(element, L"calib3d")) {
            // Projectors have no ideal angles in this import, so an Angles with `given` false is
            // passed.
            writeProjections(projector, calib3d, Angles{});
        } else {
            // A projector without calibration is kept and only logged, whereas writeCameras throws
            // in the same case. The id is read back from the node for the message and set to -1
            // again on failure, whatever the failed read left in it.
            std::int32_t id = -1;
            if (!projector->readIntData("Id", &id, 1))
                id = -1;
            BOOST_LOG_SEV(xmlLogger(), ESeverity::warning) << "Projector " << id << ": no 'calib3d' part";
        }
    }
}

std::wstring settingOr(const XmlAttributeMap& settings, const wchar_t* name, const wchar_t* defaultValue)
{
    const auto found = settings.find(name);
    // An empty value counts as missing, so the parser that receives the result gets the default
    // instead of an empty text.
    return found == settings.end() || found->second.empty() ? std::wstring(defaultValue) : found->second;
}

void writeResponseCurves(ymf::YmfCameraNode* camera, Element responseCurves)
{
    ymf::YmfResponseCurveEnumerationNode* curves = camera->getResponseCurves(true);
    if (curves == nullptr)
        throw std::runtime_error("ymf node creation failed");
    for (Element iso : childElements(responseCurves, L"iso")) {
        ymf::YmfResponseCurveNode* curve = curves->append();
        if (curve == nullptr)
            throw std::runtime_error("ymf node creation failed");
        writeFloat(curve, "Gain", optionalNumberAttribute(iso, L"iso"));

        const XmlElementList channels = childElements(iso, L"channel");
        // The first channel sets the sample count for the whole curve; "num_pvs" of the other
        // channels is not read. Without channels the count is 0 and a 0 x 0 dataset is written.
        const std::int64_t samples = channels.empty() ? 0 : intAttribute(channels.front(), L"num_pvs");
        const auto channelCount = static_cast<std::int64_t>(channels.size());
        // Counts and indices come from the header: check them against the
        // channels and the numbers their texts hold before allocating.
        std::vector<std::int64_t> rows;
        for (Element channel : channels) {
            const std::int64_t row = intAttribute(channel, L"c");
            // "c" is the zero-based row of the channel in the spectrum: with three channels, 0 to
            // 2 are accepted and 3 throws.
            if (row < 0 || row >= channelCount)
                throw std::out_of_range("invalid vector subscript");
            const std::wstring text = xmlToWString(channel->getTextContent());
            const std::uint64_t words = countWords(std::wstring_view(text));
            // The sign is tested first because a negative count would turn into a huge one in the
            // cast. As every channel must hold at least `samples` words, the product allocated
            // below cannot exceed the number of words in the header's channels.
            if (samples < 0 || static_cast<std::uint64_t>(samples) > words)
                throw std::runtime_error("Response curve 'num_pvs' " + std::to_string(samples) +
                                         " does not fit the values of its channels in Xml-Header!");
            rows.push_back(row);
        }
        // Starts at zero, so a row that no channel names stays zero. If two channels name the same
        // row, the later one overwrites the earlier.
        std::vector<float> spectrum(static_cast<std::size_t>(channelCount * samples), 0.0f);
        std::size_t i = 0;
        for (Element channel : channels) {
            const Eigen::VectorXf values = utils::readXmlFloatVector(channel);
            // Words were only counted above; this checks the numbers actually parsed, so that the
            // copy cannot read past the end of `values`. Surplus numbers are ignored.
            if (values.size() < samples)
                throw std::runtime_error("Response curve 'num_pvs' " + std::to_string(samples) +
                                         " does not fit the values of its channels in Xml-Header!");
            // `rows` was filled in the same channel order, so i++ keeps both lists in step. With
            // 256 samples, a channel with "c" 2 starts at index 512.
            std::copy(values.data(), values.data() + samples,
                      spectrum.begin() + static_cast<std::ptrdiff_t>(rows[i++] * samples));
        }
        writeShape(curve, "Spectrum", spectrum.data(), static_cast<std::uint64_t>(channelCount),
                   static_cast<std::uint64_t>(samples));
    }
}

void writeCameras(ymf::YmfZypDeviceSpecNode* device, Element root)
{
    Element camerasElement = xmlGetChildElement(root, L"cameras");
    if (camerasElement == nullptr)
        return;
    ymf::YmfCameraEnumerationNode* cameras = device->getCameras(true);
    for (Element element : childElements(camerasElement, L"camera")) {
        // A missing enumeration is treated like a failed append, so it raises an error only if the
        // header really lists a camera.
        ymf::YmfCameraNode* camera = cameras != nullptr ? cameras->append() : nullptr;
        if (camera == nullptr)
            throw std::runtime_error("ymf node creation failed");
        const std::int32_t id = intAttribute(element, xmlHasAttribute(element, L"id") ? L"id" : L"camera");
        writeInt(camera, "Id", id, true);

        Angles angles;
        // Angles on the camera element are the first source, and the presence of "theta" alone
        // decides whether both are read. Settings further down may replace them.
        if (xmlHasAttribute(element, L"theta")) {
            angles = {true, numberAttribute(element, L"theta"), numberAttribute(element, L"phi")};
        }
        if (Element physical = xmlGetChildElement(element, L"physical")) {
            const XmlAttributeMap settings = xmlReadAttributeMap(physical, L"setting", L"name", L"value");
            // As with projectors, setting children take precedence over attributes. Here all four
            // values are written in either form, each with its default when the header has none.
            if (!settings.empty()) {
                auto setting = [&](const wchar_t* name, const wchar_t* defaultValue) {
                    return legacy::btfdecode::parseXmlInt(settingOr(settings, name, defaultValue));
                };
                writeInt(camera, "SensorWidth", setting(L"SensorWidth", L"2048"), true);
                writeInt(camera, "SensorHeight", setting(L"SensorHeight", L"2048"), true);
                writeInt(camera, "BayerOffsetX", setting(L"BayerOffsX", L"0"), true);
                writeInt(camera, "BayerOffsetY", setting(L"BayerOffsY", L"0"), true);
                // Replaces the pair only when both settings exist, so theta and phi never come
                // from different sources. With one of them missing, the angles of the camera
                // element stay in force.
                if (settings.count(L"Theta") != 0 && settings.count(L"Phi") != 0) {
                    angles = {true,
                              static_cast<float>(legacy::btfdecode::parseXmlDouble(settings.at(L"Theta"))),
                              static_cast<float>(legacy::btfdecode::parseXmlDouble(settings.at(L"Phi")))};
                }
            } else {
                writeInt(camera, "SensorWidth", intAttribute(physical, L"sensorwidth", L"2048"), true);
                writeInt(camera, "SensorHeight", intAttribute(physical, L"sensorheight", L"2048"), true);
                writeInt(camera, "BayerOffsetX", intAttribute(physical, L"bayeroffsx", L"0"), true);
                writeInt(camera, "BayerOffsetY", intAttribute(physical, L"bayeroffsy", L"0"), true);
            }
        }

        if (Element roi = xmlGetChildElement(element, L"roi")) {
            const std::int32_t height = intAttribute(roi, L"height", L"100");
            const std::int32_t width = intAttribute(roi, L"width", L"100");
            const std::int32_t top = intAttribute(roi, L"top", L"0");
            const std::int32_t left = intAttribute(roi, L"left", L"0");
            // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 and look
            // like an empty region. A region without area sets nothing. The last two arguments are
            // derived from width and height alone; left and top are not added to them.
            if (static_cast<std::int64_t>(width) * height != 0)
                camera->setRoi(left, top, static_cast<std::int32_t>(lastIndexOfCount(width)),
                               static_cast<std::int32_t>(lastIndexOfCount(height)));
        }

        Element calib3d = xmlGetChildElement(element, L"calib3d");
        // Calibration is mandatory for a camera, and the id in the message tells which one lacks
        // it.
        if (calib3d == nullptr)
            throw std::runtime_error((boost::format("Camera %i: no 'calib3d' part") % id).str());
        // Has to come after the attributes and settings have been read, since the angles are
        // written along with each projection.
        writeProjections(camera, calib3d, angles);

        if (Element spectralResponse = xmlGetChildElement(element, L"spectralresp")) {
            const vk::SpectrumArray response = readResponseCurves(spectralResponse);
            // An element that yields no spectra is logged and the import goes on; the node is only
            // requested once there is data for it.
            if (response.spectrumCount() > 0) {
                ymf::YmfSpectrumArrayNode* node = camera->getSpectralResponse(true);
                if (node == nullptr)
                    throw std::runtime_error("ymf node creation failed");
                const auto w = static_cast<std::uint64_t>(response.wavelengthCount());
                writeVector(node, "Wavelengths", response.wavelengths().data(), w);
                // One row per spectrum and one column per wavelength, so both datasets share the
                // length w.
                writeShape(node, "Data", response.values().data(), static_cast<std::uint64_t>(response.spectrumCount()),
                           w);
            } else {
                BOOST_LOG_SEV(xmlLogger(), ESeverity::error) << "unable to parse the XML's <spectralresp> node";
            }
        }

        if (Element responseCurves = xmlGetChildElement(element, L"responsecurves"))
            writeResponseCurves(camera, responseCurves);

        if (Element colorMatrices = xmlGetChildElement(element, L"colormatrices")) {
            ymf::YmfCameraNode::ColorMatrices matrices;
            for (const auto& [name, matrix] : readColorMatrices(colorMatrices)) {
                std::array<float, 9>& values = matrices[name];
                // Flattens each matrix row by row into nine floats: element (1, 2) becomes index
                // 5. A name that occurs twice would keep the later matrix.
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        values[static_cast<std::size_t>(3 * r + c)] = matrix(r, c);
            }
            // Called once with the complete map, after all matrices have been collected.
            camera->setColorMatrices(matrices);
        }
    }
}

// A missing child and a child without numbers both give an empty list; writeLights relies on that
// to decide between writing and removing a dataset.
std::vector<float> floatsOfChild(Element element, const wchar_t* tag)
{
    std::vector<float> values;
    if (Element child = xmlGetChildElement(element, tag))
        utils::parseFloatList(xmlToWString(child->getTextContent()), values);
    return values;
}

void writeLights(ymf::YmfZypDeviceSpecNode* device, Element lights)
{
    const XmlElementList lightElements = childElements(lights, L"light");
    if (!lightElements.empty()) {
        ymf::YmfLEDEnumerationNode* leds = device->getLEDs(true);
        for (Element element : lightElements) {
            ymf::YmfLEDNode* led = leds != nullptr ? leds->append() : nullptr;
            if (led == nullptr)
                throw std::runtime_error("ymf node creation failed");
            writeInt(led, "Id", intAttribute(element, xmlHasAttribute(element, L"id") ? L"id" : L"light"));
            Element position = xmlGetChildElement(element, L"position");
            // Every light needs a position, while its spectrum is optional.
            if (position == nullptr)
                throw std::runtime_error("Could not find <position> element in <light> element");
            writeVec3(led, "Position", readVec3(position));
            if (Element spectrumElement = xmlGetChildElement(element, L"spectrum")) {
                ymf::YmfSpectrumNode* spectrum = getOrCreateSpectrum(led, true);
                if (spectrum == nullptr)
                    throw std::runtime_error("ymf node creation failed");
                // A missing part reads as an empty list and so fails the
                // count check below unless both are missing.
                const std::vector<float> wavelengths = floatsOfChild(spectrumElement, L"wavelengths");
                const std::vector<float> values = floatsOfChild(spectrumElement, L"spectrum");
                // Handles both lists alike, through pointers that avoid copying them. An empty
                // list removes the dataset, so a spectrum element with neither part leaves none of
                // the two behind.
                for (const auto& [name, list] : {std::pair{"Wavelengths", &wavelengths}, std::pair{"Data", &values}}) {
                    if (list->empty())
                        spectrum->removeDataset(name);
                    else
                        writeVector(spectrum, name, list->data(), list->size());
                }
                // Compared after writing. Two lists of 0 pass, but 31 wavelengths with 30 values
                // end the import.
                if (wavelengths.size() != values.size())
                    throw std::runtime_error("Inconsistency between wavelengths and spectrum in light part of XML");
            }
        }
    }

    const XmlElementList linearLights = childElements(lights, L"linearlight");
    if (!linearLights.empty()) {
        ymf::YmfLinearLightEnumerationNode* enumeration = device->getLinearLights(true);
        for (Element element : linearLights) {
            ymf::YmfLinearLightNode* light = enumeration != nullptr ? enumeration->append() : nullptr;
            if (light == nullptr)
                throw std::runtime_error("ymf node creation failed");
            writeInt(light, "Id", intAttribute(element, L"id"));
            Element holder = xmlGetChildElement(element, L"calib3d");
            // The geometry may sit in a "calib3d" child or directly in the light element; from
            // here on both forms are read through `holder`.
            if (holder == nullptr)
                holder = element;
            Element angleOffset = xmlGetChildElement(holder, L"angleoffset");
            // The offset also has two forms: a child element with a "value" attribute, which wins,
            // or an attribute of the holder itself.
            writeFloat(light, "AngularOffset", angleOffset != nullptr ? optionalNumberAttribute(angleOffset, L"value")
                                                                      : optionalNumberAttribute(holder, L"angleoffset"));
            // Pairs each XML tag with the dataset it fills. Tags that are absent are skipped
            // without an error, so a light may end up with only some of these vectors.
            const std::pair<const wchar_t*, const char*> vectors[] = {{L"rotaxis", "RotationAxis"},
                                                                      {L"rotcenter", "RotationCenter"},
                                                                      {L"slitlefttop", "SlitLeftTop"},
                                                                      {L"slitx", "SlitX"},
                                                                      {L"slity", "SlitY"}};
            for (const auto& [tag, name] : vectors)
                if (Element child = xmlGetChildElement(holder, tag))
                    writeVec3(light, name, readVec3(child));
        }
    }
}

// Without "lights" every camera gets an LED at the place the scanner mounts
// it, seen from the projection of the device's zoom.
void writeDefaultLeds(ymf::YmfZypDeviceSpecNode* device)
{
    ymf::YmfLEDEnumerationNode* leds = device->getLEDs(true);
    ymf::YmfCameraEnumerationNode* cameras = device->getCameras(true);
    if (leds == nullptr || cameras == nullptr)
        throw std::runtime_error("ymf node creation failed");
    // Read back from the device node, where importDeviceSpec stored the zoom of the root element;
    // that has to happen before this call.
    const float focalLength = readFloatOr(device, "FocalLength", 0.0f);
    const std::uint64_t cameraCount = cameras->numChildren();
    for (std::uint64_t i = 0; i < cameraCount; ++i) {
        ymf::YmfCameraNode* camera = cameras->at(i);
        if (camera == nullptr)
            continue;
        ymf::YmfPerspectiveProjectionEnumerationNode* projections = getOrCreatePerspProjections(camera, true);
        ymf::YmfBaseNode* chosen = nullptr;
        const std::uint64_t projectionCount = projections != nullptr ? projections->numChildren() : 0;
        // Takes the first projection whose focal length is exactly equal, with no tolerance: a
        // device zoom of 9 matches a zoom level of 9 but not 9.01. If none matches, `chosen` is
        // still null when the pose is read.
        for (std::uint64_t j = 0; j < projectionCount && chosen == nullptr; ++j) {
            ymf::YmfBaseNode* projection = projections->getChild(ymf::indexToString(j));
            if (projection != nullptr && readFloatOr(projection, "FocalLength", 0.0f) == focalLength)
                chosen = projection;
        }
        utils::CameraPose pose;
        utils::readCameraPose(pose, chosen);
        const std::array<float, 3> position = utils::ledPositionFromCamera(pose);

        ymf::YmfLEDNode* led = leds->append();
        if (led == nullptr)
            throw std::runtime_error("ymf node creation failed");
        // The LED takes over the id of its camera, which links the two; -1 marks a camera whose id
        // cannot be read.
        std::int32_t id = -1;
        if (!camera->readIntData("Id", &id, 1))
            id = -1;
        writeInt(led, "Id", id);
        writeVec3(led, "Position", vk::MatrixT<float, 3, 1>(position[0], position[1], position[2]));
    }
}

} // namespace

ymf::YmfZypDeviceSpecNode* importDeviceSpec(const std::string& baseName, ymf::YmfBaseNode* collection,
                                            const xercesc::DOMElement* root, const MetaEntries& metaEntries,
                                            float* pixelSize, bool& pixelSizeKnown)
{
    // Looked up before the new node is created, because afterwards the base name could refer to
    // that new node.
    ymf::YmfZypDeviceSpecNode* existing = getZypDeviceSpec(collection, baseName);
    // A taken name gets a time stamp appended, so the new device is built beside the old one and
    // the two can be compared at the end.
    const std::string name =
        existing != nullptr ? (boost::format("%s_%s") % baseName % localTimeStamp()).str() : baseName;
    ymf::YmfZypDeviceSpecNode* device = createZypDeviceSpec(collection, name, false);
    if (device == nullptr) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::error) << "Severe problem with creating an ymf device node <" << name
                                                     << ">";
        throw std::runtime_error("ymf node creation failed");
    }

    // A root element without "zoom" counts as zoom 9. writeDefaultLeds depends on this value.
    writeFloat(device, "FocalLength",
               static_cast<float>(legacy::btfdecode::parseXmlDouble(xmlGetAttributeOr(root, L"zoom", L"9"))));
    device->writeString("Manufacturer", L"Vemko");
    // Stores how many millimetres one length unit has. Other units are ignored and write nothing,
    // and if several entries match, the last known unit stands.
    for (const auto& [entryName, value] : metaEntries) {
        if (!equalsIgnoringCase(entryName, L"3DUnit"))
            continue;
        if (equalsIgnoringCase(value, L"mm"))
            writeFloat(device, "3DUnitMM", 1.0f);
        else if (equalsIgnoringCase(value, L"cm"))
            writeFloat(device, "3DUnitMM", 10.0f);
        else if (equalsIgnoringCase(value, L"m"))
            writeFloat(device, "3DUnitMM", 1000.0f);
    }

    writeWhiteQuads(device, root);
    writeGlassQuads(device, root);
    // Cameras must be complete before the lights, because writeDefaultLeds walks the camera nodes
    // and their projections.
    writeProjectors(device, root);
    writeCameras(device, root);
    if (Element lights = xmlGetChildElement(root, L"lights"))
        writeLights(device, lights);
    else
        writeDefaultLeds(device);

    // The caller passes null when it does not want the size; otherwise the array needs room for
    // two floats. The flag is only ever set to true here, so the caller has to initialise it.
    if (pixelSize != nullptr) {
        if (Element size = xmlGetChildElement(root, L"pixelsize")) {
            // Converts to millimetres with the unit stored above, passing 1 as the fallback: a
            // width of 0.05 in a header given in cm becomes 0.05 * 10 = 0.5.
            const float unit = read3DUnitMM(device, 1.0f);
            pixelSize[0] = optionalNumberAttribute(size, L"width") * unit;
            pixelSize[1] = optionalNumberAttribute(size, L"height") * unit;
            pixelSizeKnown = true;
        }
    }

    // Runs last because the comparison needs the finished device. `existing` is null when the base
    // name was free. Callers should go on with the returned node and not assume that it is the one
    // filled here.
    return static_cast<ymf::YmfZypDeviceSpecNode*>(keepExistingIfIdentical(collection, existing, device));
}

} // namespace KELMIRO::xml2ymf
