#pragma once

#include "translucency/Curve.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace KELMIRO::translucency {

// An interval of the y coordinate on the sample, (yLow, yHigh), mm.
using Band = std::pair<double, double>;
using BandList = std::vector<Band>;

// The bilinear point (1 - v) ((1 - u) P0 + u P1) + v ((1 - u) P3 + u P2);
// (0.5, 0.5) is the spot centre.
std::pair<double, double> spotPoint(const Spot& spot, double u, double v);

// Mean x of the spot centres; 0 for no spots.
double meanSpotCentreX(const std::vector<Spot>& spots);

// Smallest and largest corner y of all spots; (0, 0) for no spots.
std::pair<double, double> spotsYRange(const std::vector<Spot>& spots);

// Per spot, in order, its smallest and largest corner y.
BandList spotYRanges(const std::vector<Spot>& spots);

// Copies the spots in, sets the channel count and replaces the values by
// spots x channels zeros.
void resetCurveSpots(Curve& curve, const std::vector<Spot>& spots, std::int64_t numChannels);

// Same spots, one channel: the mean of each spot's channel values.
Curve channelMeanCurve(const Curve& curve);

// Per channel, the mean value of the spots lying wholly inside [yLow, yHigh];
// when none does, of the spots whose y extent contains yLow or yHigh. Zeros
// when no spot is taken either way. out is resized to the channel count.
void averageSpotValues(const Curve& curve, double yLow, double yHigh, std::vector<double>& out);

// One spot per band: the axis-aligned box of the spots averageSpotValues
// takes for that band, with the height of the last of them. Throws
// std::runtime_error "Cannot compute mean regions" for no spots or a band
// that neither holds nor cuts a spot.
std::vector<Spot> meanSpotsOverBands(const std::vector<Spot>& spots, const BandList& bands);

// The curve reduced to one mean spot and mean values per band.
Curve resampleCurveToBands(const Curve& curve, const BandList& bands);
std::vector<Curve> resampleCurvesToBands(const std::vector<Curve>& curves, const BandList& bands);

} // namespace KELMIRO::translucency
