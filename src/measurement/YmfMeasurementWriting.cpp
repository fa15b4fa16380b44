/*
 * Stores a measurement as a subtree of nodes in such a way that a failed write undoes itself.
 * writeMeasurement opens a transaction, which creates the measurement node; the writer then fills
 * that node and hands each sample to a sample writer. Nodes created outside the measurement's own
 * subtree, such as device specifications, geometries and resources, go into the transaction's
 * lists as pending. commit releases them, while an exception before it lets the destructor remove
 * them. A new step that creates such a node must register it there too.
 */
#include "measurement/YmfMeasurementWriting.h"

#include "measurement/YmfDeviceSpecWriting.h"
#include "measurement/YmfMeasurementReading.h"
#include "utils/YmfEnumerations.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/TransmittanceSample.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/TextureScaleEntries.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/Resource.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace ymf {

namespace {

// Goes from front to back, so the order of the list is the order of removal, which the resource
// containers depend on. Being noexcept, it ends the program if a removal throws.
void removeAll(std::vector<PendingNode>& nodes) noexcept
{
    for (auto& node : nodes)
        node.remove();
    nodes.clear();
}

void releaseAll(std::vector<PendingNode>& nodes)
{
    for (auto& node : nodes)
        node.release();
    nodes.clear();
}

// The children that a step added to a collection, for the rollback.
class NewChildren
{
public:
    // Keeps only the names, so a collection that is created later can still be compared. A null
    // collection gives an empty snapshot, and collect then treats every child as new.
    explicit NewChildren(YmfBaseNode* collection)
    {
        if (collection) {
            const auto names = collection->childNames();
            before.insert(names.begin(), names.end());
        }
    }

    // Compares by name: with "0" and "1" in the snapshot and "0", "1" and "2" present now, only
    // "2" becomes pending. A child replaced under its old name is not noticed.
    void collect(YmfBaseNode* collection, std::vector<PendingNode>& pending) const
    {
        if (!collection)
            return;
        for (const auto& name : collection->childNames())
            if (!before.count(name))
                if (YmfBaseNode* child = collection->getChild(name))
                    pending.emplace_back(collection, child);
    }

private:
    std::set<std::string> before;
};

} // namespace

// ---- transaction ---------------------------------------------------------------

YmfMeasurementNode* createMeasurementNode(YmfBaseNode* parent)
{
    if (!parent)
        return nullptr;
    // The child count is the next name: children "0" and "1" give "2". This relies on numbering
    // without gaps, since "0" and "2" would give "2" again.
    return parent->createChild<YmfMeasurementNode>(indexToString(parent->numChildren()), false);
}

MeasurementWriteTransaction::MeasurementWriteTransaction(YmfBaseNode* parent)
{
    measurement = createMeasurementNode(parent);
    if (!measurement)
        throw std::runtime_error("failed to create new node");
    measurementPending = PendingNode(parent, measurement);
}

// Rolls back what commit has not released. Geometries lie inside device specifications and so go
// before them, and resources go before the collections that hold them. After a commit the lists
// are empty.
MeasurementWriteTransaction::~MeasurementWriteTransaction()
{
    removeAll(geometries);
    removeAll(deviceSpecs);
    measurementPending.remove();
    removeAll(resources);
    removeAll(resourceContainers);
    for (auto& colorSpec : colorSpecs) {
        // The cache entry is dropped first because its path is read from the node, which must
        // still exist for that. An exception is swallowed here, as one that left the destructor
        // would end the program, and the node is removed all the same.
        if (YmfBaseNode* node = colorSpec.get()) {
            try {
                if (YmfFile* file = node->getFile())
                    file->uncacheColorSpec(node->getPath());
            } catch (...) {
            }
        }
        colorSpec.remove();
    }
}

YmfMeasurementNode* MeasurementWriteTransaction::commit()
{
    // The pointer doubles as the state: the exchange at the end sets it to null, so a second call
    // throws and measurementNode returns null from then on.
    if (!measurement)
        throw std::runtime_error("node is already persistent");
    measurementPending.release();
    releaseAll(geometries);
    releaseAll(deviceSpecs);
    releaseAll(resources);
    releaseAll(resourceContainers);
    releaseAll(colorSpecs);
    return std::exchange(measurement, nullptr);
}

// ---- measurement ---------------------------------------------------------------

YmfMeasurementNode* writeMeasurement(MeasurementWriter& writer, YmfMeasurementNode*& out, YmfBaseNode* parent,
                                     const vk::measurement::Measurement& measurement)
{
    // If write throws, unwinding destroys this transaction and thereby rolls back. `out` is
    // assigned only after the commit, so it keeps its old value on failure.
    MeasurementWriteTransaction transaction(parent);
    writer.write(transaction, parent, measurement);
    out = transaction.commit();
    return out;
}

// The three pointers are borrowed and stay set after the call. The findOrCreate methods read them,
// so they may be used only while the objects passed here are alive.
void MeasurementWriter::write(MeasurementWriteTransaction& newTransaction, YmfBaseNode* newParent,
                              const vk::measurement::Measurement& newMeasurement)
{
    parent = newParent;
    measurement = &newMeasurement;
    transaction = &newTransaction;
    YmfMeasurementNode& node = *transaction->measurementNode();

    node.writeString("Name", measurement->getName());
    node.setDateTime(measurement->getDateTime().time_since_epoch().count());
    YmfBaseNode* deviceSpec = findOrCreateDeviceSpec();
    node.writeLink("Instrument", node.locationOf(deviceSpec, false, true));

    YmfBaseNode* samples = node.getSamples(true);
    if (!samples)
        throw std::runtime_error("failed to create sample enumeration node");
    for (const auto& sample : measurement->getSamples()) {
        SampleWriter sampleWriter(measurement->getName(), *transaction);
        YmfMeasurementSampleNode* sampleNode = sampleWriter.writeSample(samples, *sample);
        YmfBaseNode* sampleDeviceSpec = findOrCreateDeviceSpec();
        YmfBaseNode* geometry = findOrCreateGeometry(sampleDeviceSpec, *sample->getGeometry());
        sampleNode->writeLink("Geometry", sampleNode->locationOf(geometry, false, true));
    }
    node.setVersion(node.requiredFileVersion(), false, false);
}

// Reuses an equal device specification when the collection has one. A found node is not registered
// in the transaction, so a rollback leaves it in place; only one written here is taken back.
YmfBaseNode* MeasurementWriter::findOrCreateDeviceSpec()
{
    YmfFile* file = parent->getFile();
    YmfBaseNode* collection = file ? file->getDeviceSpecs(true) : nullptr;
    if (!collection)
        throw std::runtime_error("failed to find or create a device spec collection in ymf file");
    MeasurementNodeReader reader(deviceSpecReaderVersion());
    if (YmfBaseNode* found = reader.findEqualDeviceSpec(*collection, measurement->getInstrument()))
        return found;
    PendingNode pending;
    DeviceSpecWriter::write(pending, collection, measurement->getInstrument());
    if (pending.empty())
        throw std::runtime_error("node is already persistent");
    YmfBaseNode* node = pending.get();
    transaction->deviceSpecs.push_back(std::move(pending));
    return node;
}

// Geometries are kept below their device specification, where samples with equal geometry can
// share a node. The cast gives null for another kind of specification and for a null argument, and
// both end in the exception.
YmfBaseNode* MeasurementWriter::findOrCreateGeometry(YmfBaseNode* deviceSpec, const vk::measurement::Geometry& geometry)
{
    auto* fixed = dynamic_cast<YmfFixedGeometryDeviceSpecNode*>(deviceSpec);
    if (!fixed)
        throw std::runtime_error("unsupported instrument type");
    YmfBaseNode* collection = fixed->getGeometries(true);
    if (!collection)
        throw std::runtime_error("failed to create geometry collection node");
    MeasurementNodeReader reader(geometryReaderVersion());
    if (YmfBaseNode* found = reader.findEqualGeometry(*collection, geometry))
        return found;
    PendingNode pending;
    GeometryWriter::writePending(pending, collection, geometry);
    if (pending.empty())
        throw std::runtime_error("node is already persistent");
    YmfBaseNode* node = pending.get();
    transaction->geometries.push_back(std::move(pending));
    return node;
}

// ---- samples --------------------------------------------------------------------

YmfMeasurementSampleNode* SampleWriter::writeSample(YmfBaseNode* samples, const vk::measurement::Sample& sample)
{
    using namespace vk::measurement;
    const std::string name = indexToString(samples->numChildren());
    YmfMeasurementSampleNode* node = nullptr;
    // Gloss samples share the node type of reflectance samples. The new node needs no pending
    // entry of its own, because it lies below the measurement node and is removed with it.
    if (dynamic_cast<const TransmittanceSample*>(&sample))
        node = samples->createChild<YmfTransmittanceSampleNode>(name, false);
    else if (dynamic_cast<const ReflectanceSample*>(&sample) || dynamic_cast<const GlossSample*>(&sample))
        node = samples->createChild<YmfReflectanceSampleNode>(name, false);
    else
        throw std::runtime_error("unsupported sample type");
    if (!node)
        throw std::runtime_error("failed to create sample node");
    writeSampleContent(*node, sample);
    node->setVersion(node->requiredFileVersion(), false, false);
    return node;
}

void SampleWriter::writeSampleContent(YmfMeasurementSampleNode& node, const vk::measurement::Sample& sample)
{
    if (sample.hasExplicitName())
        node.writeString("Name", sample.getName());
    YmfResourceLookupOperatorNode* value = node.getValue(true);
    if (!value)
        throw std::runtime_error("failed to create sample resource");

    // Must be asked before the next line, which may create the collection. Afterwards the answer
    // would be yes in either case, and a rollback would leave a new collection behind.
    const bool hadMaterialResources = value->findMaterialResources() != nullptr;
    YmfResourceCollectionNode* materialResources = getMaterialResources(value, true);
    if (!materialResources)
        throw std::runtime_error("failed to find or create the material's resource collection node");
    if (!hadMaterialResources)
        transaction.resourceContainers.emplace_back(materialResources->getParent(), materialResources);

    auto* measurements = dynamic_cast<YmfResourceCollectionNode*>(materialResources->getChild("Measurements"));
    if (!measurements) {
        measurements = materialResources->createChild<YmfResourceCollectionNode>("Measurements", true);
        if (!measurements)
            throw std::runtime_error("failed to create measurement resource collection node");
        // Removed before the material's collection, which may be pending too.
        transaction.resourceContainers.insert(transaction.resourceContainers.begin(),
                                              PendingNode(materialResources, measurements));
    }

    // The name is chosen to be free among the existing resources. For a name N the sample points
    // to Measurements/N, and the same N finds the saved resource again for the rollback.
    const std::string name = resourceName(sample, *measurements);
    value->writeStringList("ResourceLocations", {"Measurements/" + name});

    YmfFile* file = node.getFile();
    // Both values are taken before saveToNode, which may add colour specifications or even their
    // collection. The collection is looked up again afterwards because it can still be null here.
    const NewChildren newColorSpecs(file ? file->findColorSpecs() : nullptr);
    const bool hadColorSpecs = file && file->findColorSpecs();
    const resource::Resource resource(sample);
    resource.saveToNode(value, resource::ResourceCollectionKind(resource::ResourceCollectionKind::Default));
    if (YmfBaseNode* written = measurements->getChild(name))
        transaction.resources.emplace_back(measurements, written);
    if (YmfBaseNode* colorSpecs = file ? file->findColorSpecs() : nullptr) {
        newColorSpecs.collect(colorSpecs, transaction.colorSpecs);
        if (!hadColorSpecs)
            transaction.resourceContainers.emplace_back(colorSpecs->getParent(), colorSpecs);
    }
    value->setSourceType(resource::ResourceType(resource::ResourceType::Color),
                         resource::ResourceCollectionKind(resource::ResourceCollectionKind::Default));

    if (!sample.getAuxiliaryDataList().empty()) {
        YmfAuxiliaryDataNode* auxiliary = node.getAuxiliaryData(true);
        if (auxiliary)
            writeTextureScaleEntries(*auxiliary, sample.getAuxiliaryDataList());
    }
}

// Escapes first, so that the uniqueness check sees the name in the form in which it is stored.
// Each sample is saved before the next one is named, so two samples with equal names get different
// resources.
std::string SampleWriter::resourceName(const vk::measurement::Sample& sample, const YmfBaseNode& resources) const
{
    return makeUniqueName(escapeNodeName(measurementName + L" " + sample.getName()), resources.childNames(), "_");
}

} // namespace ymf
