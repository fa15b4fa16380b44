#pragma once

#include "measurement/PendingNode.h"

#include <string>
#include <vector>

namespace vk::measurement {
class Measurement;
class Sample;
class Geometry;
} // namespace vk::measurement

namespace ymf {

class YmfBaseNode;
class YmfMeasurementNode;
class YmfMeasurementSampleNode;
class YmfResourceCollectionNode;

// What one measurement write created. Until it is committed, destroying it
// removes every node the write created, newest kind first: geometries,
// device specifications, the measurement node (with its samples), the
// sample resources, and the resource collections and colour specifications
// the write had to create, so a failed write leaves the file as it was.
class MeasurementWriteTransaction
{
public:
    // Creates the measurement node; throws "failed to create new node".
    explicit MeasurementWriteTransaction(YmfBaseNode* parent);
    MeasurementWriteTransaction(const MeasurementWriteTransaction&) = delete;
    MeasurementWriteTransaction& operator=(const MeasurementWriteTransaction&) = delete;
    ~MeasurementWriteTransaction();

    YmfMeasurementNode* measurementNode() const noexcept { return measurement; }
    // Keeps everything; throws "node is already persistent" the second time.
    YmfMeasurementNode* commit();

    std::vector<PendingNode> deviceSpecs;
    std::vector<PendingNode> geometries;
    // Outside the measurement tree: sample resources, then the collections
    // that held none of them before (created after them, removed after them).
    std::vector<PendingNode> resources;
    std::vector<PendingNode> resourceContainers;
    // The colour specifications that the sample resources added to the file.
    std::vector<PendingNode> colorSpecs;

private:
    YmfMeasurementNode* measurement = nullptr;
    PendingNode measurementPending;
};

class MeasurementWriter
{
public:
    YmfBaseNode* parent = nullptr;
    const vk::measurement::Measurement* measurement = nullptr;
    MeasurementWriteTransaction* transaction = nullptr;

    void write(MeasurementWriteTransaction& transaction, YmfBaseNode* parent,
               const vk::measurement::Measurement& measurement);
    YmfBaseNode* findOrCreateDeviceSpec();
    YmfBaseNode* findOrCreateGeometry(YmfBaseNode* deviceSpec, const vk::measurement::Geometry& geometry);
};

// Writes one sample of a measurement: its node, and its values as a resource
// of the material named after the measurement and the sample.
class SampleWriter
{
public:
    SampleWriter(std::wstring measurementName, MeasurementWriteTransaction& transaction)
        : measurementName(std::move(measurementName)), transaction(transaction)
    {
    }

    YmfMeasurementSampleNode* writeSample(YmfBaseNode* samples, const vk::measurement::Sample& sample);
    void writeSampleContent(YmfMeasurementSampleNode& node, const vk::measurement::Sample& sample);
    std::string resourceName(const vk::measurement::Sample& sample, const YmfBaseNode& resources) const;

private:
    std::wstring measurementName;
    MeasurementWriteTransaction& transaction;
};

// The next child "0", "1", ... of the enumeration; null when it cannot be
// created.
YmfMeasurementNode* createMeasurementNode(YmfBaseNode* parent);

// Stores the measurement in the material's measurements enumeration as one
// transaction; returns the new node (also in `out`). Every failure removes
// what the write created and leaves as std::runtime_error.
YmfMeasurementNode* writeMeasurement(MeasurementWriter& writer, YmfMeasurementNode*& out, YmfBaseNode* parent,
                                     const vk::measurement::Measurement& measurement);

} // namespace ymf
