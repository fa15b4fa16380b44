/*
 * Rebuilds device descriptions and geometries from the nodes that the writers store, and searches
 * collections for an entry equal to a given one. readDeviceSpec chooses the class from the node
 * type, fills in texts and radii and reads the geometry collection through readGeometries and
 * readGeometry. readGeometry takes the gloss or the general path and adds illumination, name and
 * standard geometry to the result. Unsupported structure ends in a std::runtime_error, while
 * optional fields fall back to defaults. One supportedVersion applies to device specifications and
 * geometries alike, and the node member follows the node being read.
 */
#include "measurement/YmfMeasurementReading.h"

#include "measurement/YmfDeviceSpecWriting.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/StandardGeometry.h"
#include "ymf/core/DatasetTypes.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/resource/StoredSpectra.h"

#include <Imath/half.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace ymf {

namespace {

using namespace vk::measurement;

// Refuses only versions above the supported one; equal and older versions pass, and so does a node
// whose type carries no version.
void checkVersion(const YmfBaseNode& node, const YmfVersion& supported, const char* failure)
{
    const auto* versioned = dynamic_cast<const YmfVersionedRegularNode*>(&node);
    if (versioned && supported < versioned->getVersion())
        throw std::runtime_error(failure);
}

// The type has to describe T as it lies in memory. Nothing here checks the pair, so each caller
// matches them by hand, such as double with H5T_NATIVE_DOUBLE.
template <class T>
bool readScalar(const YmfBaseNode& node, const std::string& name, T& value, hid_t type)
{
    return node.readDataset(name, &value, 1, type);
}

double readDoubleOr(const YmfBaseNode& node, const std::string& name, double fallback)
{
    double value = 0.0;
    return readScalar(node, name, value, H5T_NATIVE_DOUBLE) ? value : fallback;
}

// A null node counts as a missing direction, so callers can pass the result of a failed cast. The
// output is assigned only on success.
bool readDirection(const YmfBaseNode* node, Eigen::Vector3d& direction)
{
    double values[3] = {};
    if (!node || !readDoublesAcceptingHalf(*node, "Direction", values, 3))
        return false;
    direction = Eigen::Vector3d(values[0], values[1], values[2]);
    return true;
}

// The first elements of a one-dimensional dataset, at most `count` of them
// (the rest of `buffer` is 0); a forged length allocates nothing.
bool readLeadingDoubles(const YmfBaseNode& node, const std::string& name, double* buffer, std::size_t count)
{
    std::vector<hsize_t> dims;
    // Only a non-empty, one-dimensional dataset is accepted; a scalar or a table is refused before
    // anything is read.
    if (!node.readDatasetShape(name, dims) || dims.size() != 1 || dims[0] == 0)
        return false;
    std::fill(buffer, buffer + count, 0.0);
    const hsize_t start = 0;
    // Reads no more than fits the buffer. With count 2, a dataset of 1000 values gives its first
    // two, and one with a single value gives that value followed by 0.
    const hsize_t taken = std::min<hsize_t>(dims[0], count);
    if (node.readDatatypeTag(name) == DatatypeTag::half) {
        // Halves are stored as raw 16-bit words and decoded here, so the word 0x3C00 becomes 1.0.
        // The fixed array holds four words, and a larger count is refused because it would run
        // past the end.
        std::uint16_t words[4] = {};
        if (count > 4 || !node.readHyperslab(name, words, H5T_NATIVE_UINT16, &start, &taken))
            return false;
        for (hsize_t i = 0; i < taken; ++i)
            buffer[i] = imath_half_to_float(words[i]);
        return true;
    }
    return node.readHyperslab(name, buffer, H5T_NATIVE_DOUBLE, &start, &taken);
}

Geometry::AperturePointer readAperture(YmfBaseNode* child)
{
    // Geometries without an aperture (spot geometries of the multi-angle
    // instruments) are stored without the child.
    if (child == nullptr)
        return nullptr;
    if (auto* disc = dynamic_cast<YmfDiscApertureNode*>(child)) {
        if (!disc->hasDataset("Diameter"))
            throw std::runtime_error("unsupported disc aperture");
        float diameter = 0.0f;
        if (!readScalar(*disc, "Diameter", diameter, H5T_NATIVE_FLOAT))
            diameter = 0.0f;
        // The file holds a diameter and the constructor takes a radius, so a stored 14.0 becomes
        // 7.0.
        return std::make_shared<geometry::DiscAperture>(diameter * 0.5, disc->readWideStringOr("Name", L""));
    }
    if (auto* rectangle = dynamic_cast<YmfRectangularApertureNode*>(child)) {
        double size[2] = {};
        double center[2] = {};
        if (!readLeadingDoubles(*rectangle, "Size", size, 2) || !readLeadingDoubles(*rectangle, "Center", center, 2))
            throw std::runtime_error("unsupported rectangular aperture");
        return std::make_shared<geometry::RectangularAperture>(Eigen::Vector2d(size[0], size[1]),
                                                              Eigen::Vector2d(center[0], center[1]),
                                                              rectangle->readWideStringOr("Name", L""));
    }
    throw std::runtime_error("unsupported aperture type");
}

StandardGeometry readStandardGeometry(const YmfBaseNode& node)
{
    return StandardGeometry(node.readWideStringOr("StandardGeometry", L""));
}

StandardIllumination readStandardIllumination(const YmfBaseNode& node)
{
    return StandardIllumination(node.readWideStringOr("StandardIllumination", L""));
}

SphereGeometryKind readSphereGeometryKind(const YmfBaseNode& node)
{
    return SphereGeometryKind(node.readWideStringOr("Geometry", L""));
}

// The parts that the general geometry kinds have in common, gathered by readGeneralGeometry before
// it chooses a kind. The node pointers are borrowed from the tree and serve only while the
// geometry is being read.
struct GeneralInputs
{
    ImageSize pixels;
    Geometry::AperturePointer aperture;
    YmfBaseNode* pickup = nullptr;
    // May be null right after the lookup. The readers below dereference it without a test, because
    // readGeneralGeometry calls them only after a cast of this pointer has succeeded.
    YmfBaseNode* emitter = nullptr;

    // One count above 1 is enough, so a single line of 640 by 1 pixels is an image as well.
    bool isImage() const { return pixels.width > 1 || pixels.height > 1; }
    Eigen::Vector2d imageSizeMM() const
    {
        // The physical size of an image is that of its rectangular aperture. A disc or a missing
        // aperture gives no width and height and is refused.
        const auto* rectangle = dynamic_cast<const geometry::RectangularAperture*>(aperture.get());
        if (!rectangle)
            throw std::runtime_error("unsupported aperture for image geometry");
        return {rectangle->getWidthMM(), rectangle->getHeightMM()};
    }
};

std::shared_ptr<Geometry> readAnnularGeometry(const GeneralInputs& in)
{
    Eigen::Vector3d view;
    double lightAngle = 0.0;
    if (!readDirection(in.pickup, view) || !readScalar(*in.emitter, "InclinationAngle", lightAngle, H5T_NATIVE_DOUBLE))
        throw std::runtime_error("unsupported directions");
    // Gives the angle between the view direction and the z axis in degrees: z = 1 gives 0 and z =
    // 0.7071 gives about 45. This needs a vector of unit length. The direction around the axis is
    // dropped, as fromAngles takes a single view angle.
    const double viewAngle = std::fmod(std::acos(view.z()) * 180.0 / 3.141592653589793, 360.0);
    if (in.isImage())
        return AnnularImageGeometry::fromAngles(in.pixels, in.imageSizeMM(), lightAngle, viewAngle);
    return AnnularSpotGeometry::fromAngles(lightAngle, viewAngle, in.aperture);
}

std::shared_ptr<Geometry> readBidirectionalGeometry(const GeneralInputs& in)
{
    Eigen::Vector3d view;
    Eigen::Vector3d light;
    if (!readDirection(in.pickup, view) || !readDirection(in.emitter, light))
        throw std::runtime_error("unsupported directions");
    // Both factories take the light before the view. The two have the same type, so swapped
    // arguments would still compile.
    if (in.isImage())
        return BidirectionalImageGeometry::fromCartesianCoordinates(in.pixels, in.imageSizeMM(), light, view);
    return BidirectionalSpotGeometry::fromCartesianCoordinates(light, view, in.aperture);
}

std::shared_ptr<Geometry> readSphereGeometry(const GeneralInputs& in)
{
    Eigen::Vector3d view;
    if (!readDirection(in.pickup, view))
        throw std::runtime_error("unsupported directions");
    // The pixel grid decides before the stored kind is read, because the writer stores diffuse
    // images with the kind SpecularIncluded.
    if (in.isImage())
        return DiffuseOrthoImageGeometry::fromCartesianCoordinates(in.pixels, in.imageSizeMM(), view);
    const SphereGeometryKind kind = readSphereGeometryKind(*in.emitter);
    if (kind == SphereGeometryKind::Diffuse)
        return SphereGeometry::createForTransmission(view, in.aperture);
    // The last argument is the apex angle of the excluded cone, taken as 0.0 when the file has
    // none.
    if (kind == SphereGeometryKind::SpecularExcluded)
        return SphereGeometry::createForReflectance(view, in.aperture, {},
                                                    readDoubleOr(*in.emitter, "SpecularExcludedApexAngle", 0.0));
    if (kind == SphereGeometryKind::SpecularIncluded)
        return SphereGeometry::createForReflectance(view, in.aperture, {}, 0.0);
    throw std::runtime_error("unsupported sphere geometry");
}

// A missing or unreadable count is 1, which matches the writer leaving out a grid of 1 by 1.
std::uint32_t readCount(const YmfBaseNode& node, const std::string& name)
{
    std::uint32_t value = 1;
    return readScalar(node, name, value, H5T_NATIVE_UINT32) ? value : 1;
}

// Reads a gloss geometry, which must have a directional light, an orthographic view and a single
// pixel. Image grids are refused here instead of being passed on to the general path.
std::shared_ptr<Geometry> readGlossGeometry(YmfBaseNode& node)
{
    auto aperture = readAperture(node.getChild("Aperture"));
    auto* pickup = dynamic_cast<YmfOrthographicViewNode*>(node.getChild("Pickup"));
    auto* emitter = dynamic_cast<YmfDirectionalLightNode*>(node.getChild("Emitter"));
    if (!pickup || !emitter || readCount(node, "Columns") != 1 || readCount(node, "Rows") != 1)
        throw std::runtime_error("invalid gloss geometry");
    Eigen::Vector3d view;
    Eigen::Vector3d light;
    if (!readDirection(pickup, view) || !readDirection(emitter, light))
        throw std::runtime_error("unsupported directions");
    auto gloss = GlossGeometry::fromCartesianCoordinates(light, aperture);
    // The factory gets the light but not the stored view. The view is therefore checked against
    // the finished geometry, so that a file with a pair that does not fit is refused and its view
    // is not silently dropped.
    if (!gloss->hasSpecularPickup(view))
        throw std::runtime_error("invalid pair of view and light directions for gloss geometry");
    return gloss;
}

std::shared_ptr<Geometry> readGeneralGeometry(YmfBaseNode& node)
{
    GeneralInputs in;
    in.pixels.width = readCount(node, "Columns");
    in.pixels.height = readCount(node, "Rows");
    in.aperture = readAperture(node.getChild("Aperture"));
    // The cast gives null both for a missing child and for one of another type, so a single test
    // covers the two cases.
    in.pickup = dynamic_cast<YmfOrthographicViewNode*>(node.getChild("Pickup"));
    if (!in.pickup)
        throw std::runtime_error("unsupported pickup geometry");
    in.emitter = node.getChild("Emitter");
    // The node type of the emitter selects the kind of geometry. A missing emitter fails all three
    // casts and ends in the exception below.
    if (dynamic_cast<YmfDirectionalLightNode*>(in.emitter))
        return readBidirectionalGeometry(in);
    if (dynamic_cast<YmfAnnularLightNode*>(in.emitter))
        return readAnnularGeometry(in);
    if (dynamic_cast<YmfSphereGeometryNode*>(in.emitter))
        return readSphereGeometry(in);
    throw std::runtime_error("unsupported emitter geometry");
}

void readIlluminationAndName(YmfBaseNode& node, Geometry& geometry)
{
    // The standard illumination is read first and then replaced when a spectrum is present, so the
    // spectrum wins if a file holds both.
    Illumination illumination = readStandardIllumination(node);
    if (node.hasChild("IlluminationSpectrum"))
        illumination = resource::readSpectrumData(node.getChild("IlluminationSpectrum"));
    geometry.setIllumination(std::move(illumination));
    geometry.setName(node.readWideStringOr("Name", L""));
}

// The counterpart of DeviceSpecWriter::createNode, from node type back to class. The radii are
// optional and become 0.0 when they are missing.
std::shared_ptr<DeviceDescription> createDeviceDescription(YmfBaseNode& node)
{
    if (dynamic_cast<YmfSingleAngleDeviceSpecNode*>(&node))
        return std::make_shared<SingleAngleDeviceDescription>();
    if (dynamic_cast<YmfMultiAngleDeviceSpecNode*>(&node))
        return std::make_shared<MultiAngleDeviceDescription>();
    if (dynamic_cast<YmfSphereGeometryDeviceSpecNode*>(&node)) {
        auto sphere = std::make_shared<SphereDeviceDescription>();
        sphere->setSphereRadiusMM(readDoubleOr(node, "SphereRadiusMM", 0.0));
        sphere->setSphereOpeningRadiusMM(readDoubleOr(node, "SphereOpeningRadiusMM", 0.0));
        return sphere;
    }
    throw std::runtime_error("unsupported device spec node type");
}

// A setter is called only for a non-empty text, so a missing field leaves the description's own
// value alone.
void readDeviceTexts(const YmfBaseNode& node, DeviceDescription& description)
{
    if (auto text = node.readWideStringOr("Manufacturer", L""); !text.empty())
        description.setManufacturer(std::move(text));
    if (auto text = node.readWideStringOr("Model", L""); !text.empty())
        description.setModel(std::move(text));
    if (auto text = node.readWideStringOr("SerialNumber", L""); !text.empty())
        description.setSerialNumber(std::move(text));
    if (auto text = node.readWideStringOr("CalibrationStandard", L""); !text.empty())
        description.setCalibrationStandard(std::move(text));
}

// The index counts from 0: "invalid node 2 in geometry collection" means the third child.
std::string invalidNodeText(std::uint64_t index, const char* collection)
{
    return "invalid node " + std::to_string(index) + " in " + collection;
}

} // namespace

// Reads count values as doubles, whether they are stored as numbers or as tagged half words.
// Unlike readLeadingDoubles it does not look at the shape itself but leaves the check of the
// length to readDataset.
bool readDoublesAcceptingHalf(const YmfBaseNode& node, const std::string& name, double* buffer, std::size_t count)
{
    if (node.readDatatypeTag(name) == DatatypeTag::half) {
        // Sized by the caller's count and not by the file, so the length of the dataset has no say
        // in the allocation.
        std::vector<std::uint16_t> words(count);
        if (!node.readDataset(name, words.data(), count, H5T_NATIVE_UINT16))
            return false;
        for (std::size_t i = 0; i < count; ++i)
            buffer[i] = imath_half_to_float(words[i]);
        return true;
    }
    return node.readDataset(name, buffer, count, H5T_NATIVE_DOUBLE);
}

MeasurementInfo readNameAndInstrument(YmfMeasurementNode& node)
{
    MeasurementInfo info;
    info.name = node.readWideStringOr("Name", L"");
    info.version = node.getVersion();
    if (auto* device = dynamic_cast<YmfDeviceSpecNode*>(node.getLinkedNode("Instrument"))) {
        const std::wstring manufacturer = device->readWideStringOr("Manufacturer", L"");
        const std::wstring model = device->readWideStringOr("Model", L"");
        // The space is added only between two non-empty parts: "Vemko" and "Kr4x" give "Vemko
        // Kr4x", while a model alone gives "Kr4x". Without a linked device specification the text
        // stays empty.
        info.instrument = manufacturer + (!manufacturer.empty() && !model.empty() ? L" " : L"") + model;
    }
    return info;
}

// Never lower than geometryReaderVersion(), which matters because readDeviceSpec checks the
// geometries inside a device against the same supportedVersion.
YmfVersion deviceSpecReaderVersion()
{
    return std::max(minimumVersionFor(15), minimumVersionFor(16));
}

YmfVersion geometryReaderVersion()
{
    return minimumVersionFor(16);
}

std::shared_ptr<DeviceDescription> MeasurementNodeReader::readDeviceSpec(YmfBaseNode& deviceNode)
{
    node = &deviceNode;
    checkVersion(deviceNode, supportedVersion, "unsupported device spec version");
    auto description = createDeviceDescription(deviceNode);
    readDeviceTexts(deviceNode, *description);

    auto* regular = dynamic_cast<YmfRegularNode*>(&deviceNode);
    // Null when the node type has no links or when the link does not lead to a geometry node; the
    // device is then read without a preview.
    auto* preview = dynamic_cast<YmfMeasurementGeometryNode*>(regular ? regular->getLinkedNode("PreviewGeometry")
                                                                      : nullptr);
    YmfBaseNode* collection = deviceNode.getChild("com.vemko.Geometries");
    // An empty collection is accepted, but a missing one is refused.
    if (!collection)
        throw std::runtime_error("missing geometry collection node");
    GeometryList list = readGeometries(*collection, preview);
    // The geometries go to the fixed-geometry base class; a description that does not derive from
    // it would end in std::bad_cast.
    auto& fixed = dynamic_cast<FixedGeometryDeviceDescription&>(*description);
    for (const auto& geometry : list.geometries)
        fixed.emplaceGeometry(geometry);
    // A preview found in the collection is the very object that was added above, and
    // DeviceSpecWriter recognises a preview by its address. A link that leads elsewhere is read
    // from its own node.
    if (list.preview)
        description->setPreviewGeometry(list.preview);
    else if (preview)
        description->setPreviewGeometry(readGeometry(*preview));
    // The readGeometry calls have moved this member to the geometry nodes, so it is set back to
    // the device.
    node = &deviceNode;
    return description;
}

// Returns the first child that describes the same device, or null when there is none or the
// collection is empty. Children are read in full up to the match, so one with an unsupported
// version or geometry ends the search with an exception.
YmfBaseNode* MeasurementNodeReader::findEqualDeviceSpec(YmfBaseNode& collection, const DeviceDescription& description)
{
    for (std::uint64_t index = 0; index < collection.numChildren(); ++index) {
        YmfBaseNode* child = collection.getChildByIndex(index, false);
        if (!dynamic_cast<YmfDeviceSpecNode*>(child))
            throw std::runtime_error(invalidNodeText(index, "device spec collection"));
        // A scanner's specification (written by the header import into the
        // same collection) describes no measuring device: it is never the
        // same device, and must not stop measurements being added.
        if (dynamic_cast<YmfZypDeviceSpecNode*>(child))
            continue;
        if (readDeviceSpec(*child)->isSameDevice(description))
            return child;
    }
    return nullptr;
}

std::shared_ptr<Geometry> MeasurementNodeReader::readGeometry(YmfBaseNode& geometryNode)
{
    node = &geometryNode;
    checkVersion(geometryNode, supportedVersion, "unsupported geometry version");
    // Read first because it selects the reader, and stored in the result at the end.
    const StandardGeometry standard = readStandardGeometry(geometryNode);
    std::shared_ptr<Geometry> geometry = standard == StandardGeometry::Gloss ? readGlossGeometry(geometryNode)
                                                                             : readGeneralGeometry(geometryNode);
    readIlluminationAndName(geometryNode, *geometry);
    // The standard geometry is not one of the constructors' inputs.
    if (!standard.empty())
        geometry->setStandardGeometry(standard);
    return geometry;
}

// Works like findEqualDeviceSpec: the children are rebuilt one by one and compared, the first
// match is returned, and a child that cannot be read ends the search with an exception.
YmfBaseNode* MeasurementNodeReader::findEqualGeometry(YmfBaseNode& collection, const Geometry& geometry)
{
    for (std::uint64_t index = 0; index < collection.numChildren(); ++index) {
        YmfBaseNode* child = collection.getChildByIndex(index, false);
        if (!dynamic_cast<YmfMeasurementGeometryNode*>(child))
            throw std::runtime_error(invalidNodeText(index, "geometry collection"));
        if (readGeometry(*child)->isSameGeometry(geometry))
            return child;
    }
    return nullptr;
}

GeometryList MeasurementNodeReader::readGeometries(YmfBaseNode& collection, const YmfBaseNode* previewNode)
{
    GeometryList list;
    for (std::uint64_t index = 0; index < collection.numChildren(); ++index) {
        YmfBaseNode* child = collection.getChildByIndex(index, false);
        if (!dynamic_cast<YmfMeasurementGeometryNode*>(child))
            throw std::runtime_error(invalidNodeText(index, "geometry collection"));
        auto geometry = readGeometry(*child);
        // Compares node addresses, so the preview is found only if the link and the index lookup
        // give the same node object. A null previewNode matches nothing, since a null child has
        // been refused above. The pointer is copied before the move below, which leaves geometry
        // empty.
        if (child == previewNode)
            list.preview = geometry;
        list.geometries.push_back(std::move(geometry));
    }
    return list;
}

} // namespace ymf
