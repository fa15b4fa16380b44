/*
 * Checks the measurement nodes against temporary files: creation on request, the time-stamp
 * limits, the way versions rise from parts to parents, and refusal of writes in a read-only file.
 * The version tests give parts stored versions that differ from what their content needs, so the
 * expected number shows which source was used. Table-driven tests share one file and put a new
 * node in place for each case. The last test writes a whole measurement, reopens the file and
 * follows its links again.
 */
#include "ymf/nodes/YmfMeasurementNodes.h"

#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;

std::string storedText(const YmfBaseNode& node, const std::string& name)
{
    std::string text;
    return node.readStringIfPresent(name, text) ? text : "<none>";
}

// The calls without creation come first, since they could not return null once the enumeration
// exists. Afterwards both forms must return the same pointer, which shows that a repeated request
// does not replace the node and lose its samples.
TEST(YmfMeasurementNode, SampleEnumerationIsCreatedOnlyOnRequestAndThenReused)
{
    TemporaryYmfFile file;
    auto* measurement = file.root().createChild<YmfMeasurementNode>("m", false);
    ASSERT_NE(measurement, nullptr);
    EXPECT_EQ(measurement->getSamples(false), nullptr);
    // A null result alone would not show that the query left the file untouched.
    EXPECT_FALSE(measurement->hasChild("com.vemko.MeasurementSamples"));

    YmfMeasurementSampleEnumerationNode* samples = measurement->getSamples(true);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples->getTypeName(), "com.vemko.Enumeration<com.vemko.MeasurementSample>");
    EXPECT_EQ(measurement->getSamples(true), samples);
    EXPECT_EQ(measurement->getSamples(false), samples);
}

// The cases sit on both sides of each limit. For the upper one, 32535215999 seconds plus 9'999'999
// ticks still divides down to 32535215999 and is stored, while one tick more gives 32535216000 and
// is refused. The two extreme integers show that the range check works on the divided value
// without overflowing.
TEST(YmfMeasurementNode, DateTimeIsWrittenInWholeUtcSecondsBetween1970AndTheYear3000)
{
    constexpr std::int64_t second = 10'000'000;
    const struct
    {
        std::int64_t ticks;
        std::optional<std::string> stored;
        const char* why;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z", "the epoch"},
        {15'000'000, "1970-01-01T00:00:01Z", "fractions of a second are cut off"},
        {-1, "1970-01-01T00:00:00Z", "truncation toward zero keeps the last tick before 1970"},
        {-9'999'999, "1970-01-01T00:00:00Z", "still less than a second before 1970"},
        {-10'000'000, std::nullopt, "a whole second before 1970"},
        {1614834367 * second, "2021-03-04T05:06:07Z", "an ordinary date"},
        {32535215999 * second + second - 1, "3000-12-31T23:59:59Z", "the last second of the year 3000"},
        {32535216000 * second, std::nullopt, "the first second after the year 3000"},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt, "far beyond the year 3000"},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt, "far before 1970"},
    };
    TemporaryYmfFile file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto* measurement = file.root().createChild<YmfMeasurementNode>("m", true);
        ASSERT_NE(measurement, nullptr);
        // The return value and the stored text are checked separately, so a refusal that had
        // written something anyway would show up.
        EXPECT_EQ(measurement->setDateTime(c.ticks), c.stored.has_value());
        EXPECT_EQ(storedText(*measurement, "datetime"), c.stored.value_or("<none>"));
        if (c.stored) {
            EXPECT_EQ(measurement->readDatatypeTag("datetime"), DatatypeTag::timestamp);
        }
    }
}

TEST(YmfMeasurementNode, RequiredVersionRisesToTheVersionOfItsSamples)
{
    TemporaryYmfFile file;
    // The geometry lives outside "m", because "m" is replaced for each case while this node has to
    // remain a valid link target.
    auto* geometries = file.root().createChild<YmfCollectionNode<YmfMeasurementGeometryNode>>("geometries", false);
    ASSERT_NE(geometries, nullptr);
    auto* newerGeometry = geometries->create("newer", false);
    ASSERT_NE(newerGeometry, nullptr);
    // Without this stored version the empty geometry would need just 1.0.0, so a result of 1.9.0
    // can come from nowhere else.
    newerGeometry->setVersion({1, 9, 0}, false, false);

    const struct
    {
        // Lambdas without captures convert to plain function pointers, which is why the geometry
        // is handed in as a parameter.
        void (*fill)(YmfMeasurementNode&, YmfMeasurementGeometryNode&);
        YmfVersion expected;
        const char* why;
    } cases[] = {
        {[](YmfMeasurementNode&, YmfMeasurementGeometryNode&) {}, {1, 8, 0}, "no sample enumeration"},
        {[](YmfMeasurementNode& m, YmfMeasurementGeometryNode&) { m.getSamples(true); }, {1, 8, 0},
         "an empty sample enumeration"},
        {[](YmfMeasurementNode& m, YmfMeasurementGeometryNode&) {
             m.getSamples(true)->appendOfType(YmfReflectanceSampleNode::typeName())->setVersion({1, 9, 0}, false,
                                                                                                  false);
         },
         {1, 9, 0}, "sample 0 stores 1.9.0"},
        {[](YmfMeasurementNode& m, YmfMeasurementGeometryNode& geometry) {
             // Sample 0 has neither version nor geometry and counts as 1.8.0. The higher version
             // sits in sample 1, so the loop has to go past the first sample to find it.
             m.getSamples(true)->appendOfType(YmfReflectanceSampleNode::typeName());
             auto* sample = m.getSamples(true)->appendOfType(YmfTransmittanceSampleNode::typeName());
             // The sample stores no version, so its requirement is worked out, and that follows
             // the link to the geometry's 1.9.0.
             sample->writeLink("Geometry", sample->locationOf(&geometry, false, true));
         },
         {1, 9, 0}, "sample 1 stores nothing but links a geometry of 1.9.0"},
        {[](YmfMeasurementNode& m, YmfMeasurementGeometryNode&) {
             // The child has the name of a first sample but a plain class. Were it taken by name
             // alone, the result would be 2.0.0.
             m.getSamples(true)->createChild("0", YmfRegularNode::typeName(), false)->writeInt3("Version", 2, 0, 0);
         },
         {1, 8, 0}, "a child that is not a sample counts for nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto* measurement = file.root().createChild<YmfMeasurementNode>("m", true);
        ASSERT_NE(measurement, nullptr);
        c.fill(*measurement, *newerGeometry);
        EXPECT_EQ(measurement->requiredFileVersion(), c.expected);
    }
}

// A geometry without parts gives 1.0.0, while an emitter, pickup or aperture without a stored
// version gives 1.8.0. The result thus tells whether a part was counted: the disc aperture filed
// under "Pickup" would yield 1.8.0 if its class were not checked.
TEST(YmfMeasurementGeometryNode, RequiredVersionRisesToItsEmitterPickupAndAperture)
{
    const struct
    {
        void (*fill)(YmfMeasurementGeometryNode&);
        YmfVersion expected;
        const char* why;
    } cases[] = {
        {[](YmfMeasurementGeometryNode&) {}, {1, 0, 0}, "no parts"},
        {[](YmfMeasurementGeometryNode& g) { g.createChild<YmfAnnularLightNode>("Emitter", false); },
         {1, 8, 0}, "an emitter without version counts as its own requirement"},
        {[](YmfMeasurementGeometryNode& g) {
             // The stored 1.2.0 stands for the emitter although its class would ask for 1.8.0. The
             // expected 1.8.0 therefore comes from the pickup.
             g.createChild<YmfDirectionalLightNode>("Emitter", false)->setVersion({1, 2, 0}, false, false);
             g.createChild<YmfOrthographicViewNode>("Pickup", false);
         },
         {1, 8, 0}, "an emitter of 1.2.0 and a pickup without version"},
        {[](YmfMeasurementGeometryNode& g) {
             g.createChild("Emitter", YmfRegularNode::typeName(), false)->writeInt3("Version", 2, 0, 0);
         },
         {1, 0, 0}, "an emitter that is a plain node is ignored"},
        {[](YmfMeasurementGeometryNode& g) {
             g.createChild<YmfSphereGeometryNode>("Emitter", false);
             // The emitter contributes 1.8.0 and the aperture 1.9.1; the higher one wins although
             // it is looked at last.
             g.createChild<YmfRectangularApertureNode>("Aperture", false)->setVersion({1, 9, 1}, false, false);
         },
         {1, 9, 1}, "the aperture's stored version is the highest"},
        {[](YmfMeasurementGeometryNode& g) { g.createChild<YmfDiscApertureNode>("Pickup", false); },
         {1, 0, 0}, "an aperture under the pickup's name is no pickup"},
    };
    TemporaryYmfFile file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto* geometry = file.root().createChild<YmfMeasurementGeometryNode>("g", true);
        ASSERT_NE(geometry, nullptr);
        c.fill(*geometry);
        EXPECT_EQ(geometry->requiredFileVersion(), c.expected);
    }
}

// A material whose resource "Measurements/values" names a colour
// specification, the way the measurement storage lays out sample values.
struct MaterialWithValues
{
    // Builds the chain that a version request follows from a sample to its colour specification:
    // the value operator names the resource, and the resource links the specification. The
    // specification has to exist before the link, since the link is made from its location. The
    // members are plain pointers to nodes in the file, and the struct frees none of them.
    explicit MaterialWithValues(YmfFile& file)
    {
        material = file.getMaterials(true)->create("material", false);
        auto* resources = getMaterialResources(material, true);
        auto* measurements = resources->createChild<YmfResourceCollectionNode>("Measurements", false);
        values = measurements->createChild<YmfDataNode>("values", false);
        colorSpec = file.getColorSpecs(true)->create("spectral", false);
        colorSpec->writeString("Type", L"Spectral");
        values->writeLink("ColorSpec", values->locationOf(colorSpec, false, true));
        auto* enumeration = material->createChild("com.vemko.Measurements",
                                                  "com.vemko.Enumeration<com.vemko.Measurement>", false);
        // The cast leaves null if the child could not be created as a measurement, so tests check
        // this member before using it.
        measurement = dynamic_cast<YmfMeasurementNode*>(
            enumeration->createChild("0", YmfMeasurementNode::typeName(), false));
    }

    // Appends one more sample on each call. The samples get their own value operators, but these
    // name the same resource and so lead to the same colour specification.
    YmfMeasurementSampleNode* sampleWithValue()
    {
        auto* sample = measurement->getSamples(true)->appendOfType(YmfReflectanceSampleNode::typeName());
        sample->getValue(true)->writeStringList("ResourceLocations", {"Measurements/values"});
        return sample;
    }

    YmfMaterialNode* material = nullptr;
    YmfDataNode* values = nullptr;
    YmfColorSpecNode* colorSpec = nullptr;
    YmfMeasurementNode* measurement = nullptr;
};

// One sample is taken through its geometry link and a second through its value, so that the two
// sources of a higher version are seen separately. The measurement holding both is asked at the
// end.
TEST(YmfMeasurementSampleNode, RequiredVersionRisesToItsGeometryAndColorSpecification)
{
    TemporaryYmfFile file;
    MaterialWithValues fixture(file.file());
    ASSERT_NE(fixture.measurement, nullptr);
    auto* geometry = file.root().createChild<YmfMeasurementGeometryNode>("geometry", false);
    // The version is stored in the emitter and not in the geometry. To arrive at 1.8.2 the sample
    // has to ask the geometry, which in turn has to ask its emitter.
    geometry->createChild<YmfAnnularLightNode>("Emitter", false)->setVersion({1, 8, 2}, false, false);
    auto* plain = file.root().createChild("plain", YmfRegularNode::typeName(), false);
    // Higher than the other versions in this test, so it would show at once if the link target's
    // class were not checked.
    plain->writeInt3("Version", 2, 0, 0);

    auto* sample = fixture.measurement->getSamples(true)->appendOfType(YmfReflectanceSampleNode::typeName());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->requiredFileVersion(), (YmfVersion{1, 8, 0})) << "no geometry, no value";

    sample->writeLink("Geometry", sample->locationOf(plain, false, true));
    EXPECT_EQ(sample->requiredFileVersion(), (YmfVersion{1, 8, 0})) << "a link to a node that is no geometry";
    // Writing the link again redirects it from the plain node to the geometry.
    sample->writeLink("Geometry", sample->locationOf(geometry, false, true));
    EXPECT_EQ(sample->requiredFileVersion(), (YmfVersion{1, 8, 2})) << "the geometry's parts decide";

    auto* valued = fixture.sampleWithValue();
    ASSERT_NE(valued, nullptr);
    EXPECT_EQ(valued->requiredFileVersion(), (YmfVersion{1, 8, 0}))
        << "a spectral colour spec needs only 1.6.1, below the sample's own 1.8.0";
    // The sample itself is not touched. Its answer changes because the requirement is worked out
    // anew on each call.
    fixture.colorSpec->setVersion({1, 9, 0}, false, false);
    EXPECT_EQ(valued->requiredFileVersion(), (YmfVersion{1, 9, 0})) << "the stored version of the colour spec";
    // The measurement now holds one sample at 1.8.2 and one at 1.9.0, and takes the higher.
    EXPECT_EQ(fixture.measurement->requiredFileVersion(), (YmfVersion{1, 9, 0}));
}

// A child of the wrong class counts as absent for a plain query, which leaves it in place, but
// gives way to a new node when creation is requested.
TEST(YmfMeasurementSampleNode, ValueAndAuxiliaryDataReplaceChildrenOfAnotherClass)
{
    TemporaryYmfFile file;
    auto* sample = file.root().createChild<YmfTransmittanceSampleNode>("s", false);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->getValue(false), nullptr);
    EXPECT_EQ(sample->getAuxiliaryData(false), nullptr);
    // The two queries above must not have left empty children behind.
    EXPECT_EQ(sample->numChildren(), 0u);

    sample->createChild("Value", YmfRegularNode::typeName(), false);
    EXPECT_EQ(sample->getValue(false), nullptr);
    YmfResourceLookupOperatorNode* value = sample->getValue(true);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getTypeName(), "com.vemko.ResourceLookupOperator");
    EXPECT_EQ(sample->getValue(false), value);

    YmfAuxiliaryDataNode* auxiliary = sample->getAuxiliaryData(true);
    ASSERT_NE(auxiliary, nullptr);
    EXPECT_EQ(auxiliary->getTypeName(), "com.vemko.AuxiliaryData");
    EXPECT_EQ(sample->getAuxiliaryData(true), auxiliary);
}

// The mark and the spectrum are separate entries. Removing the mark between the calls shows which
// of them write it: a creating call does so even when the spectrum exists, the lookups do not.
TEST(YmfMeasurementGeometryNode, IlluminationSpectrumMarksTheIlluminationOnEveryCreatingCall)
{
    TemporaryYmfFile file;
    auto* geometry = file.root().createChild<YmfMeasurementGeometryNode>("g", false);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->getIlluminationSpectrum(false), nullptr);
    EXPECT_EQ(geometry->findIlluminationSpectrum(), nullptr);
    EXPECT_FALSE(geometry->hasDataset("StandardIllumination")) << "looking writes nothing";

    YmfSpectrumNode* spectrum = geometry->getIlluminationSpectrum(true);
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(storedText(*geometry, "StandardIllumination"), "Custom");
    geometry->removeDataset("StandardIllumination");
    EXPECT_EQ(geometry->getIlluminationSpectrum(true), spectrum) << "the existing spectrum is kept";
    EXPECT_EQ(storedText(*geometry, "StandardIllumination"), "Custom") << "and the mark written again";

    // Removed a second time, so that the last check can tell whether the two lookups below wrote
    // it back.
    geometry->removeDataset("StandardIllumination");
    EXPECT_EQ(geometry->getIlluminationSpectrum(false), spectrum);
    EXPECT_EQ(geometry->findIlluminationSpectrum(), spectrum);
    EXPECT_FALSE(geometry->hasDataset("StandardIllumination"));
}

// The check by name and the lookup by class disagree here on purpose: code that has found the name
// in use may still get null from the lookup. A creating call settles it by replacing the child.
TEST(YmfMeasurementGeometryNode, IlluminationSpectrumOfAnotherClassExistsButIsNotFound)
{
    TemporaryYmfFile file;
    auto* geometry = file.root().createChild<YmfMeasurementGeometryNode>("g", false);
    geometry->createChild("IlluminationSpectrum", YmfRegularNode::typeName(), false);
    EXPECT_TRUE(geometry->hasIlluminationSpectrum());
    EXPECT_EQ(geometry->findIlluminationSpectrum(), nullptr);
    YmfSpectrumNode* replaced = geometry->getIlluminationSpectrum(true);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(geometry->findIlluminationSpectrum(), replaced);
}

// The nodes are made while the file is still writable and fetched again after reopening. The casts
// also confirm that their classes were restored from the file.
TEST(YmfMeasurementNodes, ReadOnlyFileRefusesEveryCreationAndWrite)
{
    TemporaryYmfFile file;
    // Stores the very time that is tried again later, so that the text read back then matches
    // although the write was refused.
    ASSERT_TRUE(file.root().createChild<YmfMeasurementNode>("m", false)->setDateTime(0));
    file.root().createChild<YmfMeasurementGeometryNode>("g", false);
    file.root().createChild<YmfReflectanceSampleNode>("s", false);
    file.reopen(true, false);
    auto* measurement = dynamic_cast<YmfMeasurementNode*>(file.root().getChild("m"));
    auto* geometry = dynamic_cast<YmfMeasurementGeometryNode*>(file.root().getChild("g"));
    auto* sample = dynamic_cast<YmfReflectanceSampleNode*>(file.root().getChild("s"));
    ASSERT_TRUE(measurement && geometry && sample);

    // Set up before the refused calls, so that their warnings are captured.
    ymf::testing::CapturedLog log;
    EXPECT_EQ(measurement->getSamples(true), nullptr);
    EXPECT_FALSE(measurement->setDateTime(0)) << "even when the stored time is the same";
    EXPECT_FALSE(measurement->setDateTime(10'000'000));
    EXPECT_EQ(geometry->getIlluminationSpectrum(true), nullptr);
    EXPECT_EQ(sample->getValue(true), nullptr);
    EXPECT_EQ(sample->getAuxiliaryData(true), nullptr);
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_EQ(storedText(*measurement, "datetime"), "1970-01-01T00:00:00Z");
    EXPECT_FALSE(geometry->hasDataset("StandardIllumination"));
    // The counts are unsigned, so a sum of zero means that none of the three nodes gained a child.
    // The stored "datetime" is not counted as one.
    EXPECT_EQ(measurement->numChildren() + geometry->numChildren() + sample->numChildren(), 0u);
}

// Stands for the full life of a measurement: filled, given versions, closed and read again. The
// writing part has its own scope, so its node pointers are gone before the file is reopened.
TEST(YmfMeasurementNodes, MeasurementWithSamplesAndGeometryReadsBackFromTheFile)
{
    TemporaryYmfFile file;
    {
        MaterialWithValues fixture(file.file());
        ASSERT_NE(fixture.measurement, nullptr);
        // The 5 extra ticks are half a microsecond and are dropped, so the text read later ends in
        // whole seconds.
        ASSERT_TRUE(fixture.measurement->setDateTime(1614834367LL * 10'000'000 + 5));
        auto* geometry = file.root().createChild<YmfMeasurementGeometryNode>("geometry", false);
        geometry->createChild<YmfOrthographicViewNode>("Pickup", false);
        geometry->getIlluminationSpectrum(true);
        // Versions are stored from the bottom up: geometry, then samples, then measurement. Each
        // step relies on the stored version of the one before, so a parent handled too early would
        // miss a later change below it. The pickup without a version makes all of them 1.8.0.
        geometry->setVersion(geometry->requiredFileVersion(), false, false);
        for (int i = 0; i < 2; ++i) {
            YmfMeasurementSampleNode* sample = fixture.sampleWithValue();
            // Both samples link the same geometry, which shows that it can be shared and need not
            // be a child of a sample.
            sample->writeLink("Geometry", sample->locationOf(geometry, false, true));
            sample->setVersion(sample->requiredFileVersion(), false, false);
        }
        fixture.measurement->setVersion(fixture.measurement->requiredFileVersion(), false, false);
    }
    // The same checks run with the tree read at once and with nodes loaded on demand, where links
    // and children have to be resolved when they are first asked for.
    for (bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "whole tree");
        file.reopen(true, lazy);
        auto* measurement = dynamic_cast<YmfMeasurementNode*>(
            file.file().getNodeAtPath("com.vemko.Materials/material/com.vemko.Measurements/0"));
        ASSERT_NE(measurement, nullptr);
        EXPECT_EQ(storedText(*measurement, "datetime"), "2021-03-04T05:06:07Z");
        EXPECT_EQ(measurement->getVersion(), (YmfVersion{1, 8, 0}));
        YmfMeasurementSampleEnumerationNode* samples = measurement->getSamples(false);
        ASSERT_NE(samples, nullptr);
        ASSERT_EQ(samples->count(), 2u);
        for (std::uint64_t i = 0; i < 2; ++i) {
            YmfMeasurementSampleNode* sample = samples->at(i);
            ASSERT_NE(sample, nullptr);
            EXPECT_EQ(sample->getTypeName(), "com.vemko.ReflectanceSample");
            EXPECT_EQ(sample->getVersion(), (YmfVersion{1, 8, 0}));
            ASSERT_NE(sample->getValue(false), nullptr);
            // Reaches the colour specification through the stored resource name and link, so it
            // fails if either did not survive the round trip.
            EXPECT_NE(sample->getValue(false)->getSourceColorSpec(), nullptr);
            auto* geometry = dynamic_cast<YmfMeasurementGeometryNode*>(sample->getLinkedNode("Geometry"));
            ASSERT_NE(geometry, nullptr);
            EXPECT_EQ(geometry->getVersion(), (YmfVersion{1, 8, 0}));
            EXPECT_NE(geometry->findIlluminationSpectrum(), nullptr);
            EXPECT_EQ(storedText(*geometry, "StandardIllumination"), "Custom");
        }
    }
}

} // namespace
