/*
 * Reduces measured curves to a few representative points, has a subclass fit a simple layer model
 * to them and writes the resulting sigma_a and sigma_s into a material. initializeParameters
 * drives this on the data sets stored by setData, which therefore has to run first: it checks
 * them, builds the points, calls the virtual computeParameters and checks the coefficients as it
 * stores them. A data set's backing and light source decide which helper builds its points; both
 * helpers place a curve on its piece and average the spots in a band around each point.
 */
#include "translucency/ParameterInitializer.h"

#include "translucency/BlackAndWhiteBackingDefinition.h"
#include "translucency/ColorDifference.h"
#include "translucency/CookTorranceSurface.h"
#include "translucency/CurveBands.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/TranslucentMaterial.h"
#include "utils/ProgressListener.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>

namespace KELMIRO::translucency {

namespace {

// The classic locale keeps the decimal separator a point, whatever global locale the host program
// sets.
std::string formatClassic(const char* format, double value)
{
    boost::format f(format, std::locale::classic());
    return (f % value).str();
}

boost::wformat wformatClassic(const wchar_t* format)
{
    return boost::wformat(format, std::locale::classic());
}

// The piece of a curve and where along it the curve's spots lie.
struct CurvePlace
{
    const double* box = nullptr; // x0, y0, z0, x1, y1, z1
    double thickness = 0.0;
    double relX = 0.0;
    double extent = 0.0; // spot range in y relative to the piece's
};

// Needs a curve with at least one spot: the mean of x divides by the spot count, and the y range
// starts out inverted at infinity.
CurvePlace placeCurve(const FittingBase::DataSet& dataSet, const Curve& curve)
{
    const auto& geometry = *dataSet.sampleGeometry;
    if (curve.pieceIndex < 0 || static_cast<std::size_t>(curve.pieceIndex) >= geometry.pieceCount())
        throw std::runtime_error("Invalid piece index");
    const auto piece = static_cast<std::size_t>(curve.pieceIndex);
    CurvePlace place;
    place.box = geometry.pieceBox(piece);
    place.thickness = geometry.pieceThickness(piece);

    double sumX = 0.0;
    double yMin = std::numeric_limits<double>::infinity();
    double yMax = -std::numeric_limits<double>::infinity();
    for (const auto& spot : curve.spots) {
        // The bilinear centre of a quadrilateral is the mean of its corners.
        sumX += 0.25 * (spot.corners[0][0] + spot.corners[1][0] + spot.corners[2][0] + spot.corners[3][0]);
        for (const auto& corner : spot.corners) {
            yMin = std::min(yMin, corner[1]);
            yMax = std::max(yMax, corner[1]);
        }
    }
    const double* b = place.box;
    const double cx = sumX / static_cast<double>(curve.spots.size());
    place.relX = (cx - b[0]) / (b[3] - b[0]);
    // Only the length of the spot range is kept, not its start, so callers treat it as centred on
    // the piece. A piece from y = 0 to 40 with spot corners from 10 to 30 gives 20 / 40 = 0.5.
    place.extent = (yMax - yMin) / (b[4] - b[1]);
    return place;
}

// Puts the point on the z1 face of the piece. Measured values, backing reflectance and the
// transmission flag are left to the caller.
SimpleModelPoint makePoint(const FittingBase::DataSet& dataSet, const CurvePlace& place, double relY)
{
    const double* b = place.box;
    SimpleModelPoint point;
    point.position[0] = b[0] + (b[3] - b[0]) * place.relX;
    point.position[1] = b[1] + (b[4] - b[1]) * relY;
    point.position[2] = b[5];
    std::copy(std::begin(dataSet.direction), std::end(dataSet.direction), point.direction);
    point.light = dataSet.lightSource;
    point.thickness = place.thickness;
    return point;
}

std::vector<double> surfaceReflectance(const CookTorranceBackingBrdf& record, const SpectralConfig& config)
{
    const auto surface = makeCookTorranceSurface(record, config);
    const auto albedo = directionalAlbedo(surface, Vec3(0.0, 0.0, 1.0));
    std::vector<double> spectrum(static_cast<std::size_t>(config.numChannels));
    for (std::size_t c = 0; c < spectrum.size(); ++c)
        spectrum[c] = albedo[static_cast<int>(c)];
    return spectrum;
}

void appendTwoColourPoints(const FittingBase::DataSet& dataSet, const SpectralConfig& config,
                           std::vector<SimpleModelPoint>& points)
{
    const auto* backing = dynamic_cast<const BlackAndWhiteBackingDefinition*>(dataSet.backingDefinition.get());
    if (backing == nullptr)
        throw std::runtime_error("Unsupported backing type");
    // Index 0 is white and pairs with ts[0] = 0.25, so white is taken to lie at the lower y of
    // each piece. Reordering one array alone would give the points the wrong backing.
    const std::vector<double> colours[2] = {surfaceReflectance(backing->getWhiteBrdf(), config),
                                            surfaceReflectance(backing->getBlackBrdf(), config)};
    const double ts[2] = {0.25, 0.75};
    for (const auto& curve : dataSet.initCurves) {
        const auto place = placeCurve(dataSet, curve);
        const double y0 = place.box[1];
        const double dy = place.box[4] - place.box[1];
        const double e = place.extent;
        for (int side = 0; side < 2; ++side) {
            // With e = 0.8 the first point lies at 0.5 - 0.25 * 0.8 = 0.3 and averages the band
            // 0.18 to 0.42; the second lies at 0.7 with 0.58 to 0.82. Both bands stay clear of the
            // middle, so neither mixes spots from the two sides.
            const double r = 0.5 + (ts[side] - 0.5) * e;
            auto point = makePoint(dataSet, place, r);
            // averageSpotValues fills as many channels as the vector already has, so the size must
            // be set before the call.
            point.measured.resize(static_cast<std::size_t>(dataSet.initCurves.front().numChannels));
            ParameterInitializer::averageSpotValues(curve, y0 + dy * (r - 0.15 * e), y0 + dy * (r + 0.15 * e),
                                                    point.measured);
            point.backingReflectance = colours[side];
            point.transmission = false;
            points.push_back(std::move(point));
        }
    }
}

void appendTransmissionPoints(const FittingBase::DataSet& dataSet, std::vector<SimpleModelPoint>& points)
{
    for (const auto& curve : dataSet.initCurves) {
        const auto place = placeCurve(dataSet, curve);
        const double y0 = place.box[1];
        const double dy = place.box[4] - place.box[1];
        // An extent of 0.5 gives u = 0.1, so the spots from 0.4 to 0.6 of the piece are averaged
        // around its middle.
        const double u = 0.2 * place.extent;
        auto point = makePoint(dataSet, place, 0.5);
        point.measured.resize(static_cast<std::size_t>(dataSet.initCurves.front().numChannels));
        ParameterInitializer::averageSpotValues(curve, y0 + dy * (0.5 - u), y0 + dy * (0.5 + u), point.measured);
        point.transmission = true;
        points.push_back(std::move(point));
    }
}

} // namespace

ParameterInitializer::ParameterInitializer(std::shared_ptr<const Metric> metric)
    : metric(std::move(metric))
{
}

void ParameterInitializer::setErrorAccumulation(int kind)
{
    errorAccumulation = kind;
}

// The data sets stay shared with the caller; only the pointers are copied.
void ParameterInitializer::setData(const std::vector<std::shared_ptr<DataSet>>& sets, const SpectralConfig& config)
{
    if (&sets != &dataSets)
        dataSets = sets;
    spectralConfig = config;
}

void ParameterInitializer::initializeParameters(TranslucentMaterial& material, utils::ProgressListener* listener)
{
    // Checked up front so that nothing reads past an empty list.
    if (dataSets.empty())
        throw std::runtime_error("No data sets to initialize from");
    for (const auto& dataSet : dataSets) {
        if (!dataSet || dataSet->measuredCurves.empty())
            throw std::runtime_error("Data set without measured curves");
        if (dataSet->initCurves.empty())
            throw std::runtime_error("Data set without curves for initialization");
    }

    const int n = spectralConfig.numChannels;
    // Only the first measured curve is compared here. The points take their channel count from the
    // init curves instead.
    if (dataSets.front()->measuredCurves.front().numChannels != n)
        throw std::runtime_error("Data channel count mismatch");

    const auto spec = spectralConfig.colorSpec();
    // The material changes from here on, so a fit that throws later leaves it with zeroed
    // coefficients rather than its former ones.
    material.sigmaA = ymf::resource::UniformColor(spec, 0.0f);
    material.sigmaS = ymf::resource::UniformColor(spec, 0.0f);

    if (listener)
        listener->setActionText(std::wstring(L"Compute data for simple model"));
    std::vector<SimpleModelPoint> points;
    computeSimpleModelData(points);
    if (listener) {
        listener->setProgress(0.1);
        listener->setActionText(std::wstring(L"Determine parameters"));
    }
    material.g = 0.0;

    Result result;
    if (listener) {
        utils::SubProgressListenerProxy sub(listener, 0.1, 1.0);
        computeParameters(result, material, points, &sub);
    } else {
        computeParameters(result, material, points, nullptr);
    }

    // The negated comparison also rejects NaN, for which <= is false; isinf adds negative
    // infinity, which would pass it.
    if (!(result.meanError <= 10000.0) || std::isinf(result.meanError))
        throw std::runtime_error(formatClassic("Initial error too high (%.1f), maybe broken data", result.meanError));

    for (int h = 0; h < n; ++h) {
        const auto [sa, ss] = result.coefficients.at(static_cast<std::size_t>(h));
        // Checked after narrowing, because the float is what gets stored: a double that is finite
        // but too large for a float must not slip through.
        const float values[2] = {static_cast<float>(sa), static_cast<float>(ss)};
        const char* names[2] = {"sigma_a", "sigma_s"};
        for (int k = 0; k < 2; ++k) {
            if (!std::isfinite(values[k]) || values[k] < 0.0f) {
                boost::format f("Result from parameter initialization (%s=%.3f) invalid for channel %d",
                                std::locale::classic());
                throw std::runtime_error((f % names[k] % values[k] % h).str());
            }
        }
        material.sigmaA[static_cast<std::size_t>(h)] = values[0];
        material.sigmaS[static_cast<std::size_t>(h)] = values[1];
    }

    if (!listener)
        return;
    listener->log(wformatClassic(L"Optimization error: %.1f\n") % result.meanError);
    const ColorDifference difference(spectralConfig, {1.0f, 1.0f, 1.0f});
    const std::size_t count = std::min(result.measuredSpectra.size(), result.simulatedSpectra.size());
    double sumDeltaE = 0.0;
    double sumRelative = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& m = result.measuredSpectra[i];
        const auto& s = result.simulatedSpectra[i];
        sumDeltaE += difference.deltaE(m.values.data(), s.values.data(), n);
        float relative = 0.0f;
        // The 0.0001 keeps the quotient finite for a measured 0, but makes dark channels count
        // heavily: 0.5 against 0.45 gives about 0.1, while 0 against 0.01 gives 100.
        for (int c = 0; c < n; ++c)
            relative += std::fabs(m[c] - s[c]) / (std::fabs(m[c]) + 0.0001f);
        sumRelative += relative / static_cast<float>(n);
    }
    const double pointCount = static_cast<double>(count);
    listener->log(wformatClassic(L"DeltaE: %.1f\n") % (sumDeltaE / pointCount));
    listener->log(wformatClassic(L"Relative error: %.1f %%\n") % (sumRelative / pointCount * 100.0));
    listener->setProgress(1.0);
}

void ParameterInitializer::computeSimpleModelData(std::vector<SimpleModelPoint>& points) const
{
    points.clear();
    for (const auto& dataSet : dataSets) {
        // A two-colour backing decides first, whatever the light source. The cast yields null for
        // a data set without backing, which then still needs a transmission light to be accepted.
        if (dynamic_cast<const BlackAndWhiteBackingDefinition*>(dataSet->backingDefinition.get()) != nullptr)
            appendTwoColourPoints(*dataSet, spectralConfig, points);
        else if (!dataSet->backingDefinition && dataSet->lightSource && dataSet->lightSource->isTransmission())
            appendTransmissionPoints(*dataSet, points);
        else
            throw std::runtime_error("Unsupported dataset in initializer");
    }
}

void ParameterInitializer::averageSpotValues(const Curve& curve, double yLow, double yHigh, std::vector<double>& out)
{
    // The band rule lives with the curve band reduction; here only the
    // channels the caller asked for are written.
    std::vector<double> means;
    // The qualified name is required: the member hides the free function, so a plain call would
    // find this method again. If out has 4 entries and the curve yields 3 means, the fourth stays
    // 0; surplus means are dropped.
    KELMIRO::translucency::averageSpotValues(curve, yLow, yHigh, means);
    std::fill(out.begin(), out.end(), 0.0);
    std::copy_n(means.begin(), std::min(out.size(), means.size()), out.begin());
}

} // namespace KELMIRO::translucency
