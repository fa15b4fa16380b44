/*
 * Finds or creates typed children of measurement nodes and works out which format version a node's
 * content needs. A version request runs downwards: a measurement asks its samples, a sample its
 * linked geometry and the colour specification of its values, a geometry its emitter, pickup and
 * aperture. Each answer comes through effectiveVersion, so a version stored in a part is taken as
 * it stands and that part's content is not looked into. A parent's version therefore has to be
 * worked out after its parts have their final ones.
 */
#include "ymf/nodes/YmfMeasurementNodes.h"

#include "vk/measurement/StandardIllumination.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>

namespace ymf {

namespace {

const std::string samplesName = "com.vemko.MeasurementSamples";
const std::string dateTimeName = "datetime";
const std::string illuminationSpectrumName = "IlluminationSpectrum";
const std::string standardIlluminationName = "StandardIllumination";

constexpr std::int64_t ticksPerSecond = 10'000'000;

// Keeps the higher of the two, so the order in which parts are visited does not matter: 1.8.0 met
// by 1.2.0 stays, met by 1.9.0 becomes 1.9.0.
void raiseTo(YmfVersion& running, const YmfVersion& version)
{
    if (running < version)
        running = version;
}

// The last second that the stored form may carry: 3000-12-31T23:59:59Z. The
// format's time stamps were limited to this range where they were first
// written; files with later ones would not be read there.
std::int64_t lastStorableSecond()
{
    using namespace std::chrono;
    // 3001-01-01T00:00:00Z is second 32535216000, so the result is 32535215999.
    return duration_cast<seconds>(sys_days{year{3001} / January / 1}.time_since_epoch()).count() - 1;
}

// The text that the time-stamp writer stores for `seconds` since 1970.
std::optional<std::string> utcText(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (!gmtime_r(&time, &utc))
        return std::nullopt;
    std::ostringstream text;
    // A new stream takes the global locale, which the program may have changed. The text is
    // compared character by character with the stored one, so it must not vary with that.
    text.imbue(std::locale::classic());
    text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
    return text.str();
}

} // namespace

// ---- measurement -------------------------------------------------------

YmfMeasurementSampleEnumerationNode* YmfMeasurementNode::getSamples(bool create)
{
    return detail::typedChild<YmfMeasurementSampleEnumerationNode>(*this, samplesName, create);
}

bool YmfMeasurementNode::setDateTime(std::int64_t ticks)
{
    // Division truncates toward zero, so the second before 1970 still counts
    // as 1970-01-01T00:00:00Z, as it always has.
    const std::int64_t seconds = ticks / ticksPerSecond;
    if (seconds < 0 || seconds > lastStorableSecond())
        return false;
    const std::optional<std::string> expected = utcText(seconds);
    if (!expected)
        return false;
    // A refused write may leave an equal time from before; only a writable
    // file can report success.
    const bool writable = !isReadOnly();
    writeTimestamp(dateTimeName, ticks);
    std::string stored;
    // Success is judged by reading the value back. The tag is compared as well, because a plain
    // string with the same characters would otherwise pass for a time stamp.
    return writable && readStringIfPresent(dateTimeName, stored) && stored == *expected &&
           readDatatypeTag(dateTimeName) == DatatypeTag::timestamp;
}

YmfVersion YmfMeasurementNode::requiredFileVersion()
{
    YmfVersion result = minimumVersionFor(17);
    // Asked without creating, so that working out a version leaves the file unchanged.
    YmfMeasurementSampleEnumerationNode* samples = getSamples(false);
    if (!samples)
        return result;
    const std::uint64_t count = samples->numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        // Samples are fetched by the names "0", "1" and so on. The cast gives null for a child of
        // another class, which then adds nothing to the version.
        if (auto* sample = dynamic_cast<YmfMeasurementSampleNode*>(samples->getChild(indexToString(i))))
            raiseTo(result, effectiveVersion(*sample));
    }
    return result;
}

// ---- measurement geometry ------------------------------------------------

YmfSpectrumNode* YmfMeasurementGeometryNode::getIlluminationSpectrum(bool create)
{
    if (create) {
        const vk::measurement::StandardIllumination custom(vk::measurement::StandardIlluminationBase::Custom);
        writeString(standardIlluminationName, custom.wstring());
    }
    // With `create`, a child of another class under this name is replaced; without it, such a
    // child yields null.
    return detail::typedChild<YmfSpectrumNode>(*this, illuminationSpectrumName, create);
}

YmfSpectrumNode* YmfMeasurementGeometryNode::findIlluminationSpectrum()
{
    return detail::findTypedChild<YmfSpectrumNode>(*this, illuminationSpectrumName);
}

bool YmfMeasurementGeometryNode::hasIlluminationSpectrum() const
{
    return hasChild(illuminationSpectrumName);
}

YmfVersion YmfMeasurementGeometryNode::requiredFileVersion()
{
    // The floor is 1.0.0 here, not 1.8.0: a geometry without parts demands nothing newer. One
    // emitter without a stored version lifts it to 1.8.0.
    YmfVersion result{1, 0, 0};
    if (auto* emitter = detail::findTypedChild<YmfEmitterGeometryNode>(*this, "Emitter"))
        raiseTo(result, effectiveVersion(*emitter));
    if (auto* pickup = detail::findTypedChild<YmfPickupGeometryNode>(*this, "Pickup"))
        raiseTo(result, effectiveVersion(*pickup));
    if (auto* aperture = detail::findTypedChild<YmfMeasurementApertureNode>(*this, "Aperture"))
        raiseTo(result, effectiveVersion(*aperture));
    return result;
}

// ---- emitters, pickups and apertures -------------------------------------

YmfVersion YmfEmitterGeometryNode::requiredFileVersion()
{
    return minimumVersionFor(16);
}

YmfVersion YmfPickupGeometryNode::requiredFileVersion()
{
    return minimumVersionFor(16);
}

YmfVersion YmfMeasurementApertureNode::requiredFileVersion()
{
    return minimumVersionFor(16);
}

// ---- samples ---------------------------------------------------------------

YmfResourceLookupOperatorNode* YmfMeasurementSampleNode::getValue(bool create)
{
    return detail::typedChild<YmfResourceLookupOperatorNode>(*this, "Value", create);
}

YmfAuxiliaryDataNode* YmfMeasurementSampleNode::getAuxiliaryData(bool create)
{
    return detail::typedChild<YmfAuxiliaryDataNode>(*this, "AuxiliaryData", create);
}

YmfVersion YmfMeasurementSampleNode::requiredFileVersion()
{
    YmfVersion result = minimumVersionFor(17);
    // A link to a node that is no geometry fails the cast and is ignored, whatever version that
    // node stores.
    if (auto* geometry = dynamic_cast<YmfMeasurementGeometryNode*>(getLinkedNode("Geometry")))
        raiseTo(result, effectiveVersion(*geometry));
    if (YmfResourceLookupOperatorNode* value = getValue(false)) {
        // The operator may lead to no colour specification. A spectral one that needs 1.6.1 leaves
        // the sample at 1.8.0; one that stores 1.9.0 raises it.
        if (YmfColorSpecNode* colorSpec = value->getSourceColorSpec())
            raiseTo(result, effectiveVersion(*colorSpec));
    }
    return result;
}

} // namespace ymf
