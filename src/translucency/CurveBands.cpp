/*
 * Reduces the spots of a curve to bands along y and offers the spot geometry needed for that.
 * spotsOfBand decides which spots belong to a band; meanSpotsOverBands turns them into one box and
 * averageSpotValues into one row of means. resampleCurveToBands joins the two, and since both use
 * the same selection, spot b and row b of its result describe the same source spots.
 */
#include "translucency/CurveBands.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

// Both limits are inclusive, so a spot from y = 3 to 4 lies within the band (3, 4).
bool liesWithin(const Spot& spot, double yLow, double yHigh)
{
    for (const auto& corner : spot.corners) {
        if (corner[1] < yLow || corner[1] > yHigh)
            return false;
    }
    return true;
}

// The extent starts from the first corner clipped to +-1e10, so a stray
// huge coordinate cannot widen it without bound.
std::pair<double, double> clippedYExtent(const Spot& spot)
{
    const double first = std::clamp(spot.corners[0][1], -1e10, 1e10);
    double low = first;
    double high = first;
    for (int i = 1; i < 4; ++i) {
        low = std::min(low, spot.corners[i][1]);
        high = std::max(high, spot.corners[i][1]);
    }
    return {low, high};
}

// True when a band limit falls on the spot's extent. For a spot from 2 to 4, the band (2.5, 3.5)
// cuts it but (1, 5) does not, so this test complements liesWithin and does not replace it.
bool cuts(const Spot& spot, double yLow, double yHigh)
{
    const auto [low, high] = clippedYExtent(spot);
    return (low <= yLow && yLow <= high) || (low <= yHigh && yHigh <= high);
}

// The spots a band takes: those wholly inside it, or failing that those it cuts.
std::vector<std::size_t> spotsOfBand(const std::vector<Spot>& spots, double yLow, double yHigh)
{
    std::vector<std::size_t> taken;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        if (liesWithin(spots[i], yLow, yHigh))
            taken.push_back(i);
    }
    // One spot wholly inside is enough to leave out those that are merely cut. Unit spots stacked
    // from y = 0 give spots 3 to 6 for the band (2.5, 7.5), without the cut spots 2 and 7.
    if (taken.empty()) {
        for (std::size_t i = 0; i < spots.size(); ++i) {
            if (cuts(spots[i], yLow, yHigh))
                taken.push_back(i);
        }
    }
    return taken;
}

} // namespace

std::pair<double, double> spotPoint(const Spot& spot, double u, double v)
{
    // The corners run around the spot, so the edge at v = 1 goes from P3 to P2. Taking them in
    // index order would cross the quadrilateral.
    const auto& p = spot.corners;
    const double x = (1.0 - v) * ((1.0 - u) * p[0][0] + u * p[1][0]) + v * ((1.0 - u) * p[3][0] + u * p[2][0]);
    const double y = (1.0 - v) * ((1.0 - u) * p[0][1] + u * p[1][1]) + v * ((1.0 - u) * p[3][1] + u * p[2][1]);
    return {x, y};
}

double meanSpotCentreX(const std::vector<Spot>& spots)
{
    if (spots.empty())
        return 0.0;
    double sum = 0.0;
    for (const Spot& spot : spots)
        sum += spotPoint(spot, 0.5, 0.5).first;
    return sum / static_cast<double>(spots.size());
}

std::pair<double, double> spotsYRange(const std::vector<Spot>& spots)
{
    // Without this return the infinities below would come back as the range.
    if (spots.empty())
        return {0.0, 0.0};
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const Spot& spot : spots) {
        for (const auto& corner : spot.corners) {
            low = std::min(low, corner[1]);
            high = std::max(high, corner[1]);
        }
    }
    return {low, high};
}

// The ranges can serve as bands for the same spots: the limits are inclusive, so each range holds
// at least its own spot. Spots that share a range are then averaged together.
BandList spotYRanges(const std::vector<Spot>& spots)
{
    BandList ranges;
    ranges.reserve(spots.size());
    for (const Spot& spot : spots) {
        double low = spot.corners[0][1];
        double high = low;
        for (const auto& corner : spot.corners) {
            low = std::min(low, corner[1]);
            high = std::max(high, corner[1]);
        }
        ranges.emplace_back(low, high);
    }
    return ranges;
}

void resetCurveSpots(Curve& curve, const std::vector<Spot>& spots, std::int64_t numChannels)
{
    curve.spots = spots;
    curve.numChannels = numChannels;
    // valueCount reads the two members just set, so the allocation has to come last. The piece
    // index is kept.
    curve.values = std::make_unique<float[]>(curve.valueCount());
}

Curve channelMeanCurve(const Curve& curve)
{
    Curve result(curve.spots, 1);
    result.pieceIndex = curve.pieceIndex;
    // A negative count cast directly would become a huge loop bound.
    const std::size_t channels = curve.numChannels > 0 ? static_cast<std::size_t>(curve.numChannels) : 0;
    for (std::size_t i = 0; i < curve.spots.size(); ++i) {
        const float* row = curve.row(i);
        // Stays 0 for a curve without channels, whose row must not be read.
        float mean = 0.0f;
        if (channels == 1) {
            mean = row[0];
        } else if (channels == 2) {
            mean = (row[0] + row[1]) * 0.5f;
        } else if (channels == 3) {
            mean = (row[0] + row[1] + row[2]) / 3.0f;
        } else if (channels > 3) {
            // The sum stays in float; accumulating in double could change the last bits of the
            // mean.
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c)
                sum += row[c];
            mean = sum / static_cast<float>(channels);
        }
        result.value(i, 0) = mean;
    }
    return result;
}

void averageSpotValues(const Curve& curve, double yLow, double yHigh, std::vector<double>& out)
{
    const std::size_t channels = curve.numChannels > 0 ? static_cast<std::size_t>(curve.numChannels) : 0;
    // Sizing and clearing come before the early return, so a band without spots still yields one
    // zero per channel and nothing is left from an earlier call with the same vector.
    out.assign(channels, 0.0);
    const std::vector<std::size_t> taken = spotsOfBand(curve.spots, yLow, yHigh);
    if (taken.empty())
        return;
    for (std::size_t spot : taken) {
        const float* row = curve.row(spot);
        // Each spot counts equally; its weight is not applied. Values 3, 4, 5 and 6 give 4.5.
        for (std::size_t c = 0; c < channels; ++c)
            out[c] += static_cast<double>(row[c]);
    }
    for (double& value : out)
        value /= static_cast<double>(taken.size());
}

std::vector<Spot> meanSpotsOverBands(const std::vector<Spot>& spots, const BandList& bands)
{
    // Checked ahead of the loop, so an empty spot list throws even when there are no bands.
    if (spots.empty())
        throw std::runtime_error("Cannot compute mean regions");
    std::vector<Spot> result(bands.size());
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const std::vector<std::size_t> taken = spotsOfBand(spots, bands[b].first, bands[b].second);
        if (taken.empty())
            throw std::runtime_error("Cannot compute mean regions");
        double xMin = std::numeric_limits<double>::infinity();
        double yMin = xMin;
        double xMax = -xMin;
        double yMax = -xMin;
        for (std::size_t i : taken) {
            for (const auto& corner : spots[i].corners) {
                xMin = std::min(xMin, corner[0]);
                xMax = std::max(xMax, corner[0]);
                yMin = std::min(yMin, corner[1]);
                yMax = std::max(yMax, corner[1]);
            }
        }
        Spot& mean = result[b];
        // Corners are written around the box from (xMin, yMin), the order spotPoint interpolates
        // in.
        mean.corners[0][0] = xMin;
        mean.corners[0][1] = yMin;
        mean.corners[1][0] = xMax;
        mean.corners[1][1] = yMin;
        mean.corners[2][0] = xMax;
        mean.corners[2][1] = yMax;
        mean.corners[3][0] = xMin;
        mean.corners[3][1] = yMax;
        // Indices are collected in ascending order, so this is the height of the highest-numbered
        // spot taken, not a mean height.
        mean.height = spots[taken.back()].height;
        mean.weight = 1.0;
    }
    return result;
}

Curve resampleCurveToBands(const Curve& curve, const BandList& bands)
{
    // This call throws for a band without spots, so the zeros averageSpotValues gives in that case
    // do not reach a result.
    Curve result(meanSpotsOverBands(curve.spots, bands), curve.numChannels);
    result.pieceIndex = curve.pieceIndex;
    std::vector<double> means;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        averageSpotValues(curve, bands[b].first, bands[b].second, means);
        for (std::size_t c = 0; c < means.size(); ++c)
            result.value(b, c) = static_cast<float>(means[c]);
    }
    return result;
}

std::vector<Curve> resampleCurvesToBands(const std::vector<Curve>& curves, const BandList& bands)
{
    std::vector<Curve> result;
    result.reserve(curves.size());
    // A band that fails for one curve throws out of the loop, and the curves already reduced are
    // dropped.
    for (const Curve& curve : curves)
        result.push_back(resampleCurveToBands(curve, bands));
    return result;
}

} // namespace KELMIRO::translucency
