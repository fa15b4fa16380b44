/*
 * Writes device descriptions and measurement geometries as typed child nodes whose datasets use
 * HDF5 types. DeviceSpecWriter::write chooses the node type from the description, stores its texts
 * and passes its geometries to GeometryWriter, which writes pickup, emitter and aperture and then
 * the remaining properties. A new device or geometry node is held by a PendingNode until it is
 * complete, so an exception on the way takes it out of the collection again. Where a node gets a
 * version, that happens after its content is written.
 */
#include "measurement/YmfDeviceSpecWriting.h"

#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"

#include <hdf5.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace ymf {

// The names stand in the order of value_type. A kind's text is what goes into the "Geometry"
// dataset, and the reader builds the kind from that text, so changing a name affects files already
// written.
const char* const SphereGeometryKindBase::names[3] = {"Diffuse", "SpecularExcluded", "SpecularIncluded"};

namespace {

using namespace vk::measurement;

// Rank 0 with a null shape makes the dataset a scalar. Clearing the tags matters when a node is
// reused: a half tag left over from earlier content would tell a reader to decode the new values
// as 16-bit words.
void writeDouble(YmfBaseNode& node, const std::string& name, double value)
{
    node.writeDataset(name, &value, H5T_NATIVE_DOUBLE, sizeof(double), 0, nullptr);
    node.clearDatatypeTags(name);
}

void writeFloat(YmfBaseNode& node, const std::string& name, float value)
{
    node.writeDataset(name, &value, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
    node.clearDatatypeTags(name);
}

void writeUInt32(YmfBaseNode& node, const std::string& name, std::uint32_t value)
{
    node.writeDataset(name, &value, H5T_NATIVE_UINT32, sizeof(std::uint32_t), 0, nullptr);
    node.clearDatatypeTags(name);
}

// Writes a one-dimensional dataset; count is both the number of values read from the pointer and
// the only entry of the shape.
void writeDoubles(YmfBaseNode& node, const std::string& name, const double* values, hsize_t count)
{
    node.writeDataset(name, values, H5T_NATIVE_DOUBLE, sizeof(double), 1, &count);
    node.clearDatatypeTags(name);
}

void writeFloats(YmfBaseNode& node, const std::string& name, const float* values, hsize_t count)
{
    node.writeDataset(name, values, H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
    node.clearDatatypeTags(name);
}

void writeDirection(YmfBaseNode& node, const Eigen::Vector3d& direction)
{
    // Copied to a plain array in the order x, y, z, which is the order readDirection expects.
    const double values[3] = {direction.x(), direction.y(), direction.z()};
    writeDoubles(node, "Direction", values, 3);
}

// Called once the node's own datasets are written, so that the version is asked for with the
// content in place.
template <class Node>
void storeRequiredVersion(Node& node)
{
    node.setVersion(node.requiredFileVersion(), false, false);
}

// The child of that name when it is a Node, else a new one replacing it.
template <class Node>
Node* partNode(YmfMeasurementGeometryNode& geometry, const std::string& name, const char* failure)
{
    // Null means that the child was neither found nor created; the caller's text says which kind
    // of node failed.
    Node* part = detail::typedChild<Node>(geometry, name, true);
    if (!part)
        throw std::runtime_error(failure);
    return part;
}

// Every geometry kind that writeParts knows gets this child, and the reader refuses a geometry
// that has no orthographic view here.
void writePickup(YmfMeasurementGeometryNode& node, const Eigen::Vector3d& view)
{
    auto* pickup = partNode<YmfOrthographicViewNode>(node, "Pickup", "failed to create ymf orthographic view node");
    writeDirection(*pickup, view);
    storeRequiredVersion(*pickup);
}

// A ring of light is fixed by one angle, so no direction is stored. The angle is in degrees: the
// reader hands it unchanged to fromAngles beside a view angle that it has converted to degrees.
void writeAnnularLight(YmfMeasurementGeometryNode& node, double lightAngle)
{
    auto* emitter = partNode<YmfAnnularLightNode>(node, "Emitter", "failed to create ymf annular light node");
    writeDouble(*emitter, "InclinationAngle", lightAngle);
    storeRequiredVersion(*emitter);
}

void writeDirectionalLight(YmfMeasurementGeometryNode& node, const Eigen::Vector3d& light)
{
    auto* emitter =
        partNode<YmfDirectionalLightNode>(node, "Emitter", "failed to create ymf directional light node");
    writeDirection(*emitter, light);
    storeRequiredVersion(*emitter);
}

// Stores the kind as text and leaves the version to the caller, which may still have a dataset to
// add, as writeSphereEmitter does with the apex angle.
YmfSphereGeometryNode* writeSphereGeometryKind(YmfMeasurementGeometryNode& node, const SphereGeometryKind& kind)
{
    auto* emitter = partNode<YmfSphereGeometryNode>(node, "Emitter", "failed to create ymf sphere geometry node");
    const auto* entry = kind.entry();
    // Only the indices 0 to 2 have an entry in the names table; a missing entry or any other index
    // stores an empty text.
    emitter->writeString("Geometry", entry && entry->index >= 0 && entry->index <= 2 ? kind.wstring() : L"");
    return emitter;
}

void writeSphereEmitter(YmfMeasurementGeometryNode& node, const SphereGeometry& sphere)
{
    YmfSphereGeometryNode* emitter = nullptr;
    // Transmission is asked for first, so such a geometry is stored as Diffuse whatever the two
    // specular tests would answer. The apex angle is written only for SpecularExcluded, the one
    // kind for which the reader looks for it.
    if (sphere.isForTransmission()) {
        emitter = writeSphereGeometryKind(node, SphereGeometryKind(SphereGeometryKind::Diffuse));
    } else if (sphere.isSpecularExcluded()) {
        emitter = writeSphereGeometryKind(node, SphereGeometryKind(SphereGeometryKind::SpecularExcluded));
        writeDouble(*emitter, "SpecularExcludedApexAngle", sphere.getSpecularExcludedConeApexAngle());
    } else if (sphere.isSpecularIncluded()) {
        emitter = writeSphereGeometryKind(node, SphereGeometryKind(SphereGeometryKind::SpecularIncluded));
    } else {
        throw std::runtime_error("unsupported sphere geometry");
    }
    storeRequiredVersion(*emitter);
}

std::vector<std::string> childNamesOf(const YmfBaseNode* node)
{
    return node->childNames();
}

} // namespace

// Creates or reuses the child "Aperture" with the node type that fits the aperture. A null pointer
// fails both casts and ends in the exception, so callers with an optional aperture test it first,
// as writeParts does.
YmfMeasurementApertureNode* writeAperture(const geometry::Aperture* aperture, YmfMeasurementGeometryNode& node)
{
    YmfMeasurementApertureNode* written = nullptr;
    if (const auto* rectangle = dynamic_cast<const geometry::RectangularAperture*>(aperture)) {
        auto* child =
            partNode<YmfRectangularApertureNode>(node, "Aperture", "failed to create ymf rectangular aperture node");
        // Width before height and x before y: the reader takes the two elements back by position.
        const double size[2] = {rectangle->getWidthMM(), rectangle->getHeightMM()};
        const double center[2] = {rectangle->getCenter().x(), rectangle->getCenter().y()};
        writeDoubles(*child, "Size", size, 2);
        writeDoubles(*child, "Center", center, 2);
        child->writeString("Name", rectangle->getName());
        written = child;
    } else if (const auto* disc = dynamic_cast<const geometry::DiscAperture*>(aperture)) {
        auto* child = partNode<YmfDiscApertureNode>(node, "Aperture", "failed to create ymf disc aperture node");
        // The file holds the diameter as a float, while the reader's constructor call takes a
        // radius: 8.0 stored here comes back as radius 4.0. Values that a float cannot hold
        // exactly come back slightly changed.
        writeFloat(*child, "Diameter", static_cast<float>(disc->getDiameter()));
        child->writeString("Name", disc->getName());
        written = child;
    } else {
        throw std::runtime_error("unsupported aperture geometry");
    }
    storeRequiredVersion(*written);
    return written;
}

// ---- device specifications ---------------------------------------------------

void DeviceSpecWriter::write(PendingNode& out, YmfBaseNode* collection, const DeviceDescription& description)
{
    DeviceSpecWriter writer(collection, description);
    PendingNode pending;
    writer.createNode(pending);
    // Relies on createNode making nothing but the three device specification node types.
    auto* node = static_cast<YmfDeviceSpecNode*>(pending.get());

    const std::pair<const char*, const std::wstring*> texts[] = {
        {"Manufacturer", &description.getManufacturer()},
        {"Model", &description.getModel()},
        {"SerialNumber", &description.getSerialNumber()},
        {"CalibrationStandard", &description.getCalibrationStandard()},
    };
    // Empty texts are left out. The reader then does not call the setter, and the description
    // keeps whatever its constructor gave it.
    for (const auto& [name, text] : texts)
        if (!text->empty())
            node->writeString(name, *text);

    if (auto* fixed = dynamic_cast<YmfFixedGeometryDeviceSpecNode*>(node))
        writer.writeGeometries(*fixed);
    if (dynamic_cast<YmfSphereGeometryDeviceSpecNode*>(node)) {
        // The reference cast holds because createNode makes a sphere node only after the same cast
        // on the description has succeeded.
        const auto& sphere = dynamic_cast<const SphereDeviceDescription&>(description);
        writeDouble(*node, "SphereRadiusMM", sphere.getSphereRadiusMM());
        writeDouble(*node, "SphereOpeningRadiusMM", sphere.getSphereOpeningRadiusMM());
    }
    node->setVersion(node->requiredFileVersion(), false, false);

    if (pending.empty())
        throw std::runtime_error("node is already persistent");
    // The caller's holder is touched only here. If anything above throws, pending removes the new
    // node and out keeps what it had; on success the move assignment first removes a node that out
    // still holds.
    out = std::move(pending);
}

void DeviceSpecWriter::createNode(PendingNode& out) const
{
    // Used as a tag: the comparisons below are between addresses, not texts, so typeName() must
    // return the same string object on every call. An unknown description has thrown by then,
    // which leaves the sphere node for the last branch.
    const std::string* typeName = nullptr;
    // Sphere and the other kinds are siblings, so the order only matters
    // for the maker's instruments that derive from one of them.
    if (dynamic_cast<const SingleAngleDeviceDescription*>(&description))
        typeName = &YmfSingleAngleDeviceSpecNode::typeName();
    else if (dynamic_cast<const MultiAngleDeviceDescription*>(&description))
        typeName = &YmfMultiAngleDeviceSpecNode::typeName();
    else if (dynamic_cast<const SphereDeviceDescription*>(&description))
        typeName = &YmfSphereGeometryDeviceSpecNode::typeName();
    else
        throw std::runtime_error("unsupported device description type");

    YmfBaseNode* node = nullptr;
    if (typeName == &YmfSingleAngleDeviceSpecNode::typeName())
        node = collection->createChild<YmfSingleAngleDeviceSpecNode>(nodeName(), false);
    else if (typeName == &YmfMultiAngleDeviceSpecNode::typeName())
        node = collection->createChild<YmfMultiAngleDeviceSpecNode>(nodeName(), false);
    else
        node = collection->createChild<YmfSphereGeometryDeviceSpecNode>(nodeName(), false);
    if (!node)
        throw std::runtime_error("failed to create new node");
    out = PendingNode(collection, node);
}

std::string DeviceSpecWriter::nodeName() const
{
    // The dots stay even where a part is empty: "Vemko", "Kr3x" and "17" give "Vemko.Kr3x.17", and
    // three empty texts give "..".
    const std::wstring base =
        description.getManufacturer() + L"." + description.getModel() + L"." + description.getSerialNumber();
    // Escaping comes before the search for a free name, because the candidate is compared with the
    // names of existing children, which are in their stored form.
    return makeUniqueName(escapeNodeName(base), childNamesOf(collection), "_");
}

// Writes the geometries into the node's collection and links the preview to one of them. The
// preview counts as already written only if it is the same object as a listed geometry; an equal
// copy gets a node of its own. With three geometries and the second as preview there are three
// nodes, and with a separate preview object there are four.
void DeviceSpecWriter::writeGeometries(YmfDeviceSpecNode& node) const
{
    auto& fixedNode = dynamic_cast<YmfFixedGeometryDeviceSpecNode&>(node);
    YmfBaseNode* geometries = fixedNode.getGeometries(true);
    if (!geometries)
        throw std::runtime_error("failed to create geometry collection node");

    const auto& preview = description.getPreviewGeometry();
    YmfMeasurementGeometryNode* previewNode = nullptr;
    if (const auto* fixed = dynamic_cast<const FixedGeometryDeviceDescription*>(&description)) {
        for (const auto& geometry : fixed->getGeometries()) {
            // The geometry node is already released when this returns. If a later step fails, it
            // goes away only with the device node above it, which is still pending in
            // DeviceSpecWriter::write.
            YmfMeasurementGeometryNode* written = GeometryWriter::write(geometries, *geometry);
            if (preview && geometry.get() == preview.get())
                previewNode = written;
        }
    }
    if (preview && !previewNode) {
        previewNode = GeometryWriter::write(geometries, *preview);
        if (!previewNode)
            throw std::runtime_error("failed to create preview geometry node");
    }
    // Comes last because the link needs the location of a node that exists. Without a preview
    // geometry no link is written.
    if (previewNode)
        node.writeLink("PreviewGeometry", node.locationOf(previewNode, true, true));
}

// ---- geometries -------------------------------------------------------------

void createMeasurementGeometryNode(PendingNode& out, YmfBaseNode* collection, const std::string& name)
{
    auto* node = collection->createChild<YmfMeasurementGeometryNode>(name, false);
    if (!node)
        throw std::runtime_error("failed to create new node");
    // The node is handed to a holder right after its creation, so no later failure can leave it
    // behind half written.
    out = PendingNode(collection, node);
}

YmfMeasurementGeometryNode* GeometryWriter::write(YmfBaseNode* collection, const Geometry& geometry)
{
    PendingNode pending;
    writePending(pending, collection, geometry);
    // Releasing ends the roll-back: the node stays in the collection, and the caller gets a plain
    // pointer that removes nothing.
    return static_cast<YmfMeasurementGeometryNode*>(pending.release());
}

void GeometryWriter::writePending(PendingNode& out, YmfBaseNode* collection, const Geometry& geometry)
{
    GeometryWriter writer(collection, geometry);
    PendingNode pending;
    createMeasurementGeometryNode(pending, collection, writer.nodeName());
    auto& node = *static_cast<YmfMeasurementGeometryNode*>(pending.get());
    // An unknown kind of geometry shows up only when the node already exists; throwing here lets
    // pending remove the empty node.
    if (!writer.writeParts(node))
        throw std::runtime_error("unsupported geometry");
    writer.writeProperties(node);
    node.setVersion(node.requiredFileVersion(), false, false);
    if (pending.empty())
        throw std::runtime_error("node is already persistent");
    out = std::move(pending);
}

std::string GeometryWriter::nodeName() const
{
    // As for devices, the name is escaped first and then made unique, so two geometries with the
    // same name can stand in one collection. The unescaped name is kept in the "Name" dataset.
    return makeUniqueName(escapeNodeName(geometry.getName()), childNamesOf(collection), "_");
}

bool GeometryWriter::writeParts(YmfMeasurementGeometryNode& node) const
{
    // The image kinds below replace this by their image aperture, because the reader takes the
    // width and height of the stored aperture as the image size in millimetres.
    const geometry::Aperture* aperture = geometry.getAperture().get();
    if (const auto* annular = dynamic_cast<const AnnularSpotGeometry*>(&geometry)) {
        writePickup(node, annular->getViewDirection());
        writeAnnularLight(node, annular->getLightAngle());
    } else if (const auto* annularImage = dynamic_cast<const AnnularImageGeometry*>(&geometry)) {
        writePickup(node, annularImage->getViewDirection());
        writeAnnularLight(node, annularImage->getLightAngle());
        aperture = &annularImage->getImageAperture();
    } else if (const auto* spot = dynamic_cast<const BidirectionalSpotGeometry*>(&geometry)) {
        writePickup(node, spot->getViewDirection());
        writeDirectionalLight(node, spot->getLightDirection());
    } else if (const auto* image = dynamic_cast<const BidirectionalImageGeometry*>(&geometry)) {
        writePickup(node, image->getViewDirection());
        writeDirectionalLight(node, image->getLightDirection());
        aperture = &image->getImageAperture();
    } else if (const auto* gloss = dynamic_cast<const GlossGeometry*>(&geometry)) {
        // Gloss stores the same kinds of pickup and emitter as a bidirectional spot. On reading,
        // the "StandardGeometry" text from writeProperties is what tells the two apart.
        writePickup(node, gloss->getViewDirection());
        writeDirectionalLight(node, gloss->getLightDirection());
    } else if (const auto* sphere = dynamic_cast<const SphereGeometry*>(&geometry)) {
        writePickup(node, sphere->getViewDirection());
        writeSphereEmitter(node, *sphere);
    } else if (const auto* diffuse = dynamic_cast<const DiffuseOrthoImageGeometry*>(&geometry)) {
        writePickup(node, diffuse->getViewDirection());
        // The reader recognises a diffuse image by its pixel grid and does not look at the kind in
        // that case. The version is set here since writeSphereGeometryKind leaves it out.
        storeRequiredVersion(*writeSphereGeometryKind(node, SphereGeometryKind(SphereGeometryKind::SpecularIncluded)));
        aperture = &diffuse->getImageAperture();
    } else {
        return false;
    }
    // A geometry without an aperture gets no "Aperture" child.
    if (aperture != nullptr)
        writeAperture(aperture, node);
    return true;
}

void GeometryWriter::writeProperties(YmfMeasurementGeometryNode& node) const
{
    if (!geometry.getName().empty())
        node.writeString("Name", geometry.getName());
    // A grid of 1 by 1 is left out, as readCount takes a missing count as 1. One count above 1 is
    // enough to write both: 640 columns and 1 row store "Columns" 640 and "Rows" 1.
    if (geometry.getRows() > 1 || geometry.getColumns() > 1) {
        writeUInt32(node, "Rows", static_cast<std::uint32_t>(geometry.getRows()));
        writeUInt32(node, "Columns", static_cast<std::uint32_t>(geometry.getColumns()));
    }
    // The illumination is either a standard name or a spectrum, so at most one of the two forms is
    // stored.
    const auto& illumination = geometry.getIllumination();
    if (const auto* standard = std::get_if<StandardIllumination>(&illumination)) {
        const auto* entry = standard->entry();
        // Index 8 is a name the program does not know: nothing to store.
        if (entry && entry->index < 8)
            node.writeString("StandardIllumination", standard->wstring());
    } else {
        const auto& spectrum = std::get<vk::Spectrum>(illumination);
        YmfSpectrumNode* child = node.getIlluminationSpectrum(true);
        if (!child)
            throw std::runtime_error("failed to create illumination spectrum node");
        // Wavelengths and values are parallel arrays: element i of "Data" belongs to element i of
        // "Wavelengths".
        writeFloats(*child, "Wavelengths", spectrum.getWavelengths().data(),
                    static_cast<hsize_t>(spectrum.getWavelengths().size()));
        writeFloats(*child, "Data", spectrum.getValues().data(), static_cast<hsize_t>(spectrum.getValues().size()));
    }
    if (!geometry.getStandardGeometry().empty())
        node.writeString("StandardGeometry", geometry.getStandardGeometry().wstring());
}

} // namespace ymf
