/*
 * Evaluates a car paint as a clear coat over a diffuse term and several glossy lobes, tinted by a
 * measured color table. CarPaintBRDF refracts both directions into the coat, evaluates the lobes
 * there and applies the Fresnel losses. The color table is either a regular half-difference grid
 * or a list of sampled view and light directions. It is filled from parameter chunks, and a
 * sampled table then needs buildLookupTables before its lookups can interpolate.
 * evaluateCarPaintBrdf joins both parts, with isGrid choosing the lookup. The remaining functions
 * map directions to plane points and back, and export the grid as a half-float texture.
 */
#include "carpaint/carpaint/CarPaintBRDF.h"

#include "decode/common/LerpLUT.h"
#include "utils/HalfDiff.h"
#include "utils/Refraction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::carpaint {

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float halfPi = pi / 2.0f;
constexpr float twoPi = 2.0f * pi;

// Float to index with NaN and out-of-range values held inside [0, last].
int clampedFloor(float value, int last)
{
    // The negated comparison also catches NaN, which compares false with everything. Both range
    // tests must come before the cast, since converting a float that does not fit an int is
    // undefined.
    if (!(value > 0.0f))
        return 0;
    if (value >= static_cast<float>(last))
        return last;
    return static_cast<int>(value);
}

// Rounding can leave the z of a unit vector slightly above 1, where acos would return NaN, hence
// the clamp.
float polarAngle(float z)
{
    return std::acos(std::clamp(z, -1.0f, 1.0f));
}

// Moves the atan2 range of -pi to pi onto 0 to 2 pi: y = -1, x = 0 gives -pi/2 and so 3 pi/2. A
// tiny negative angle can round to 2 pi itself, which lookups must wrap.
float azimuth(float y, float x)
{
    float phi = std::atan2(y, x);
    if (phi < 0.0f)
        phi += twoPi;
    return phi;
}

// A size stored as a float in a parameter chunk; refused unless it is a
// whole-number count that fits an int32.
bool readCount(float value, std::int32_t& count)
{
    // 2147483648 is 2^31, the first float too large for an int32. NaN passes both comparisons, so
    // the finite test is needed as well.
    if (!std::isfinite(value) || value < 1.0f || value >= 2147483648.0f)
        return false;
    count = static_cast<std::int32_t>(value);
    return true;
}

} // namespace

// Sums the diffuse term and the Cook-Torrance lobes for a view a and a light b, both pointing up
// inside the coat. The result already contains the light cosine b.z(): the diffuse term multiplies
// by it, and in the lobes it has cancelled against the usual denominator, which leaves a.z().
float CarPaintBRDF::evaluateLobes(const Direction& a, const Direction& b) const
{
    Direction h = a + b;
    const float length = h.norm();
    if (length != 0.0f)
        h /= length;
    const float cd = a.dot(h);
    const float g = std::min({1.0f, 2.0f * h.z() * b.z() / cd, 2.0f * h.z() * a.z() / cd});

    float result = diffuse / pi * b.z();
    const float hz2 = h.z() * h.z();
    const float fresnelBase = std::pow(1.0f - cd, 5.0f);
    // A stored count outside the array is held to its bounds, so the loop cannot index past the
    // lobes.
    const int count = std::clamp(lobeCount, 0, maxLobes);
    for (int i = 0; i < count; ++i) {
        const CarPaintLobe& lobe = lobes[static_cast<std::size_t>(i)];
        const float m2 = lobe.roughness * lobe.roughness;
        // Schlick's form: looking along the half vector (cd = 1) gives f0, and grazing (cd = 0)
        // gives 1.
        const float f = fresnelBase * (1.0f - lobe.f0) + lobe.f0;
        // Beckmann distribution without its 1/pi, which the next line supplies. With h straight up
        // and roughness 0.5 it is 1 / 0.25 = 4.
        const float d = std::exp((hz2 - 1.0f) / (m2 * hz2)) / (m2 * hz2 * hz2);
        result += lobe.weight * f * d * g / (pi * a.z());
    }
    return result;
}

// Returns the lobes seen through the coat, including the cosine of the outside light direction.
// The two coat reflectances are handed back separately and are not part of the returned value;
// they are set before the early return too, so a caller can use them when the result is 0.
float CarPaintBRDF::evaluate(const Direction& view, const Direction& light, float& viewReflectance,
                             float& lightReflectance) const
{
    const float n = binderIOR;
    Direction tL = Direction::Zero();
    Direction tV = Direction::Zero();
    const bool lightReflected = utils::refract(light, 1.0f, n, tL, lightReflectance);
    const bool viewReflected = utils::refract(view, 1.0f, n, tV, viewReflectance);
    // Keeps the transmission factors 1 - reflectance below within 0 to 1.
    lightReflectance = std::clamp(lightReflectance, 0.0f, 1.0f);
    viewReflectance = std::clamp(viewReflectance, 0.0f, 1.0f);
    // A coat index below 1 reflects grazing light totally: nothing reaches
    // the lobes.
    if (lightReflected || viewReflected || model == carPaintModelOrmundV1)
        return 0.0f;
    // The refracted directions point down into the paint, while evaluateLobes expects both to
    // point up.
    const Direction a = -tV;
    const Direction b = -tL;
    // evaluateLobes has already multiplied by the cosine inside the coat, b.z(). The ratio
    // light.z() / b.z() exchanges it for the cosine outside.
    float value = evaluateLobes(a, b) * (1.0f - lightReflectance) * (1.0f - viewReflectance) * light.z() / b.z();
    if (model == carPaintModelTeskV2)
        value /= n * n;
    return value;
}

// Tabulates evaluate with one column per view and one row per half vector, not per light: the
// light is the view mirrored about the half vector. A size of zero gives an empty table.
void CarPaintBRDF::fillSamplingTable(SamplingTable& table, int nThetaV, int nPhiV, int nThetaL, int nPhiL) const
{
    if (nThetaV < 0 || nPhiV < 0 || nThetaL < 0 || nPhiL < 0)
        throw std::invalid_argument("Sampling table sizes must not be negative");
    table.resize(static_cast<Eigen::Index>(nThetaL) * nPhiL, static_cast<Eigen::Index>(nThetaV) * nPhiV);
    constexpr float floor = 1.1920929e-7f;
    float rv = 0.0f;
    float rl = 0.0f;
    for (int i = 0; i < nThetaV; ++i) {
        const float thetaV = (static_cast<float>(i) + 0.5f) / static_cast<float>(nThetaV) * halfPi;
        for (int j = 0; j < nPhiV; ++j) {
            const float phiV = (static_cast<float>(j) + 0.5f) / static_cast<float>(nPhiV) * twoPi;
            const Direction v(std::cos(phiV) * std::sin(thetaV), std::sin(phiV) * std::sin(thetaV), std::cos(thetaV));
            const Eigen::Index column = static_cast<Eigen::Index>(i) * nPhiV + j;
            for (int k = 0; k < nPhiL; ++k) {
                // The half vector's azimuth is counted from that of the view. Both terms are below
                // 2 pi, so one subtraction brings the sum back into range.
                float phi = (static_cast<float>(k) + 0.5f) / static_cast<float>(nPhiL) * twoPi + phiV;
                if (phi > twoPi)
                    phi -= twoPi;
                for (int l = 0; l < nThetaL; ++l) {
                    // Cell centres are even in the cosine, not in the angle: with four cells the
                    // first has cosine 0.125, about 83 degrees.
                    const float theta = std::acos((static_cast<float>(l) + 0.5f) / static_cast<float>(nThetaL));
                    Direction h(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
                    // Turns the half vector to the view's side, so that the mirrored direction is
                    // formed from a non-negative cosine.
                    if (v.dot(h) < 0.0f)
                        h = -h;
                    const Direction l3 = (2.0f * v.dot(h) * h - v).normalized();
                    const Eigen::Index row = static_cast<Eigen::Index>(k) * nThetaL + l;
                    // Lights at or below the horizon get the floor value, so every entry stays
                    // positive. The floor stands first in std::max so that a NaN from evaluate
                    // also yields the floor.
                    table(row, column) = l3.z() <= 0.0f ? floor : std::max(floor, evaluate(v, l3, rv, rl));
                }
            }
        }
    }
}

// Both direction tables start with the same settings; a later change to one does not reach the
// other.
CarPaintColorTable::CarPaintColorTable()
{
    viewLUT.resolution = 512;
    viewLUT.interpolationType = 0;
    viewLUT.interpolateToZero = true;
    lightLUT = viewLUT;
}

// Leaves isGrid and the direction tables as they are. With no channels and empty direction lists,
// both lookups then write nothing.
void CarPaintColorTable::clear()
{
    values.clear();
    viewDirs.clear();
    lightDirs.clear();
    channels = 0;
    nThetaH = 0;
    nThetaD = 0;
    nPhiD = 0;
    nThetaDxPhiD = 0;
}

void CarPaintColorTable::setFromParameterChunks(const std::vector<float>& chunk1, const std::vector<float>& chunk2)
{
    if (chunk1.empty())
        throw std::runtime_error("Color table has no size parameters");
    // A negative first value marks the grid layout, with the three axis sizes in the next entries.
    // The channel count follows from the values: 2 x 3 x 4 cells and 72 values give 3 channels.
    isGrid = chunk1[0] < 0.0f;
    if (isGrid) {
        std::int32_t h = 0;
        std::int32_t d = 0;
        std::int32_t p = 0;
        // Zero or unreadable grid sizes would divide by zero below.
        if (chunk1.size() < 4 || !readCount(chunk1[1], h) || !readCount(chunk1[2], d) || !readCount(chunk1[3], p))
            throw std::runtime_error("Color table has incorrect size!");
        const std::uint64_t cells
            = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(d) * static_cast<std::uint64_t>(p);
        const std::uint64_t c = chunk2.size() / cells;
        if (c == 0 || chunk2.size() % c != 0
            || static_cast<std::uint64_t>(d) * static_cast<std::uint64_t>(p) > INT32_MAX)
            throw std::runtime_error("Color table has incorrect size!");
        nThetaH = h;
        nThetaD = d;
        nPhiD = p;
        // The check above keeps this int32 product from overflowing.
        nThetaDxPhiD = d * p;
        channels = static_cast<std::int32_t>(c);
    } else {
        std::int32_t nViews = 0;
        std::int32_t nLights = 0;
        // The layout is two counts, then a theta and phi pair for each view, then one for each
        // light. Two views and three lights take 2 + 4 + 6 = 12 floats, with the lights starting
        // at index 6.
        if (chunk1.size() < 2 || !readCount(chunk1[0], nViews) || !readCount(chunk1[1], nLights)
            || chunk1.size() != 2 * static_cast<std::uint64_t>(nViews) + 2 * static_cast<std::uint64_t>(nLights) + 2)
            throw std::runtime_error("hemisphere sampling param table has incorrect size!");
        const auto pairToDirection = [&](std::size_t index) {
            const float theta = chunk1[index];
            const float phi = chunk1[index + 1];
            return Direction(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
        };
        viewDirs.clear();
        lightDirs.clear();
        for (std::int32_t i = 0; i < nViews; ++i)
            viewDirs.push_back(pairToDirection(2 + 2 * static_cast<std::size_t>(i)));
        for (std::int32_t i = 0; i < nLights; ++i)
            lightDirs.push_back(
                pairToDirection(2 + 2 * static_cast<std::size_t>(nViews) + 2 * static_cast<std::size_t>(i)));
        const std::uint64_t pairs = static_cast<std::uint64_t>(nViews) * static_cast<std::uint64_t>(nLights);
        const std::uint64_t c = chunk2.size() / pairs;
        // lookupSampled does not check the value count itself, so it depends on this exact match
        // of views, lights and channels.
        if (c == 0 || chunk2.size() != pairs * c)
            throw std::runtime_error("Color table has wrong size");
        channels = static_cast<std::int32_t>(c);
    }
    values = chunk2;
}

// Interpolates the grid linearly along thetaH, thetaD and phiD. The caller's buffer must have room
// for one float per channel.
void CarPaintColorTable::lookupHalfDiff(float* out, const Direction& view, const Direction& light) const
{
    // A cleared or half-filled table tints to black instead of dividing by
    // an empty axis or reading past its values.
    std::size_t needed = 0;
    if (nThetaH <= 0 || nThetaD <= 0 || nPhiD <= 0 || channels <= 0
        || __builtin_mul_overflow(static_cast<std::size_t>(nThetaH) * static_cast<std::size_t>(nThetaD),
                                  static_cast<std::size_t>(nPhiD) * static_cast<std::size_t>(channels), &needed)
        || values.size() < needed) {
        std::fill(out, out + std::max(channels, 0), 0.0f);
        return;
    }
    // The half-difference vectors of utils::toHalfDiff, with the two
    // rotations written out: this runs once per pixel and direction pair.
    const Direction h = (view + light).normalized();
    // With the half vector on the pole its azimuth is undefined. A sine of zero selects azimuth 0
    // below and avoids the division.
    const float sinThetaH = h.z() >= 1.0f || h.z() <= -1.0f ? 0.0f : std::sqrt(h.x() * h.x() + h.y() * h.y());
    const float cosPhiH = sinThetaH > 0.0f ? h.x() / sinThetaH : 1.0f;
    const float sinPhiH = sinThetaH > 0.0f ? h.y() / sinThetaH : 0.0f;
    // Turns the light by minus the half vector's azimuth about z, then by minus its polar angle
    // about y. The half vector lands on the pole, and the turned light is the difference vector.
    const float x1 = cosPhiH * light.x() + sinPhiH * light.y();
    const float dy = cosPhiH * light.y() - sinPhiH * light.x();
    const float dx = h.z() * x1 - sinThetaH * light.z();
    const float dz = sinThetaH * x1 + h.z() * light.z();
    const float thetaH = polarAngle(h.z());
    const float thetaD = polarAngle(dz);
    const float phiD = azimuth(dy, dx);

    // The polar axes have nodes at both ends, so size - 1 steps span 90 degrees. The azimuth is
    // periodic and has as many steps as nodes.
    const float fh = thetaH * static_cast<float>(nThetaH - 1) / halfPi;
    const float fd = thetaD * static_cast<float>(nThetaD - 1) / halfPi;
    const float fp = phiD * static_cast<float>(nPhiD) / twoPi;

    const int h0 = clampedFloor(fh, nThetaH - 1);
    const int h1 = std::min(nThetaH - 1, h0 + 1);
    // Beyond the last node both neighbours are that node, so the clamped weight simply holds its
    // value.
    const float a = std::clamp(fh - static_cast<float>(h0), 0.0f, 1.0f);
    const int d0 = clampedFloor(fd, nThetaD - 1);
    const int d1 = std::min(nThetaD - 1, d0 + 1);
    const float b = std::clamp(fd - static_cast<float>(d0), 0.0f, 1.0f);
    const float fpFloor = std::isfinite(fp) ? std::floor(fp) : 0.0f;
    // The modulo joins the ends of the azimuth axis. With four nodes, 315 degrees gives 3.5 and
    // blends nodes 3 and 0 equally; an azimuth rounded up to 2 pi gives 4 and wraps to node 0.
    const int p0 = clampedFloor(fpFloor, nPhiD) % nPhiD;
    const int p1 = (p0 + 1) % nPhiD;
    const float e = std::isfinite(fp) ? fp - fpFloor : 0.0f;

    const std::size_t c = static_cast<std::size_t>(channels);
    // Channels are stored together, then phiD varies fastest, then thetaD, then thetaH.
    // convertColorTableToHalfTexture reads the same order.
    const auto cell = [&](int h, int d, int p) {
        return values.data()
            + ((static_cast<std::size_t>(h) * static_cast<std::size_t>(nThetaD) + static_cast<std::size_t>(d))
                   * static_cast<std::size_t>(nPhiD)
               + static_cast<std::size_t>(p))
            * c;
    };
    const float* c000 = cell(h0, d0, p0);
    const float* c001 = cell(h0, d0, p1);
    const float* c010 = cell(h0, d1, p0);
    const float* c011 = cell(h0, d1, p1);
    const float* c100 = cell(h1, d0, p0);
    const float* c101 = cell(h1, d0, p1);
    const float* c110 = cell(h1, d1, p0);
    const float* c111 = cell(h1, d1, p1);
    for (std::size_t i = 0; i < c; ++i) {
        const float lowH = (1.0f - b) * ((1.0f - e) * c000[i] + e * c001[i]) + b * ((1.0f - e) * c010[i] + e * c011[i]);
        const float highH
            = (1.0f - b) * ((1.0f - e) * c100[i] + e * c101[i]) + b * ((1.0f - e) * c110[i] + e * c111[i]);
        out[i] = (1.0f - a) * lowH + a * highH;
    }
}

void buildFromDirections(utils::HemisphereLerpLUT& table, const std::vector<Direction>& directions,
                         utils::ProgressListener* progress)
{
    std::vector<Point2> points;
    // Representation 1 must agree with the projection written out in lookupSampled, or lookups
    // would land on the wrong samples.
    directionsToPoints(directions, points, 1);
    std::vector<decode::HemispherePoint> samples;
    samples.reserve(points.size());
    for (const Point2& p : points)
        samples.emplace_back(p.x(), p.y());
    decode::lerp_lut::build(table, samples, progress);
}

// Must run again after new sampled directions are loaded, since lookupSampled takes its indices
// and weights from these tables. A grid needs none.
void CarPaintColorTable::buildLookupTables()
{
    if (isGrid)
        return;
    buildFromDirections(viewLUT, viewDirs);
    buildFromDirections(lightLUT, lightDirs);
}

// Blends up to nine measured pairs: three neighbouring views times three neighbouring lights, each
// weighted by the product of its two weights.
void CarPaintColorTable::lookupSampled(float* out, const Direction& view, const Direction& light) const
{
    // Stands in for a table that has not been built: full weight on sample 0.
    static const utils::HemisphereLerpLUT::Entry withoutEntries{{0, 0, 0}, {1.0f, 0.0f, 0.0f}};
    const auto entryAt
        = [](const utils::HemisphereLerpLUT& table, const Direction& d) -> const utils::HemisphereLerpLUT::Entry& {
        if (table.entries.empty())
            return withoutEntries;
        return decode::lerp_lut::lookup(table, 0.5f + 0.5f * d.x() / (1.0f + d.z()),
                                        0.5f + 0.5f * d.y() / (1.0f + d.z()));
    };
    const utils::HemisphereLerpLUT::Entry& ev = entryAt(viewLUT, view);
    const utils::HemisphereLerpLUT::Entry& el = entryAt(lightLUT, light);
    const auto nViews = static_cast<std::int64_t>(viewDirs.size());
    const auto nLights = static_cast<std::int64_t>(lightDirs.size());
    const auto c = static_cast<std::size_t>(channels);
    std::fill(out, out + c, 0.0f);
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t iv = ev.indices[static_cast<std::size_t>(i)];
        // An index outside the direction list contributes neither color nor weight.
        if (iv < 0 || iv >= nViews)
            continue;
        const float wv = ev.weights[static_cast<std::size_t>(i)];
        for (int j = 0; j < 3; ++j) {
            const std::int64_t il = el.indices[static_cast<std::size_t>(j)];
            if (il < 0 || il >= nLights)
                continue;
            const float w = wv * el.weights[static_cast<std::size_t>(j)];
            const float* cell = values.data() + static_cast<std::size_t>(iv * nLights + il) * c;
            for (std::size_t k = 0; k < c; ++k)
                out[k] += w * cell[k];
            sum += w;
        }
    }
    // Makes up for skipped samples. If a view corner of weight 0.2 is dropped, the rest sums to
    // 0.8 and is divided by 0.8. A sum near zero leaves black instead of being blown up.
    if (sum > 1e-12f && sum < 1.0f)
        for (std::size_t k = 0; k < c; ++k)
            out[k] /= sum;
}

// The color table tints the scalar lobe value, so out needs room for colorTable.channels floats.
// The coat reflectances from evaluate are dropped here.
void evaluateCarPaintBrdf(float* out, float scale, const CarPaintBRDF& brdf, const CarPaintColorTable& colorTable,
                          const Direction& view, const Direction& light)
{
    float rv = 0.0f;
    float rl = 0.0f;
    const float a = brdf.evaluate(view, light, rv, rl);
    if (colorTable.isGrid)
        colorTable.lookupHalfDiff(out, view, light);
    else
        colorTable.lookupSampled(out, view, light);
    const float factor = a * scale;
    for (std::int32_t c = 0; c < colorTable.channels; ++c)
        out[c] *= factor;
}

// Representation 1 is the stereographic projection, which puts the pole at (0.5, 0.5) and the
// horizon on a circle of radius 0.5 around it. Representation 2 stores the polar angle and the
// azimuth in radians.
void directionsToPoints(const std::vector<Direction>& directions, std::vector<Point2>& points, int representation)
{
    if (representation != 1 && representation != 2)
        throw std::invalid_argument("Invalid point representation");
    points.clear();
    points.reserve(directions.size());
    for (const Direction& d : directions) {
        if (representation == 1)
            points.emplace_back(0.5f + 0.5f * d.x() / (1.0f + d.z()), 0.5f + 0.5f * d.y() / (1.0f + d.z()));
        else
            points.emplace_back(polarAngle(d.z()), azimuth(d.y(), d.x()));
    }
}

void pointsToDirections(const std::vector<Point2>& points, std::vector<Direction>& directions, int representation)
{
    if (representation != 1 && representation != 2)
        throw std::invalid_argument("Invalid point representation");
    directions.clear();
    directions.reserve(points.size());
    for (const Point2& p : points) {
        // Inverse of the stereographic projection: the point (1, 0.5) gives a = 1, b = 0, s = 2
        // and so the direction (1, 0, 0). The result has unit length without normalizing.
        if (representation == 1) {
            const float a = 2.0f * (p.x() - 0.5f);
            const float b = 2.0f * (p.y() - 0.5f);
            const float s = a * a + b * b + 1.0f;
            directions.emplace_back(2.0f * a / s, 2.0f * b / s, (1.0f - a * a - b * b) / s);
        } else {
            const float theta = p.x();
            const float phi = p.y();
            directions.emplace_back(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
        }
    }
}

// Copies the grid with thetaH, thetaD and phiD as the x, y and z axes. The size check comes first
// because the loop reads the values without bounds checks.
void convertColorTableToHalfTexture(const CarPaintColorTable& colorTable, utils::Texture<vk::half>& texture)
{
    const auto w = static_cast<std::uint64_t>(colorTable.nThetaH);
    const auto h = static_cast<std::uint64_t>(colorTable.nThetaD);
    const auto d = static_cast<std::uint64_t>(colorTable.nPhiD);
    const auto c = static_cast<std::uint64_t>(colorTable.channels);
    if (colorTable.values.size() < w * h * d * c)
        throw std::runtime_error("Color table holds fewer values than its grid");
    texture.resize(w, h, d, c);
    for (std::uint64_t x = 0; x < w; ++x)
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t z = 0; z < d; ++z)
                for (std::uint64_t k = 0; k < c; ++k)
                    texture(x, y, z, k) = vk::half(colorTable.values[((x * h + y) * d + z) * c + k]);
}

} // namespace KELMIRO::carpaint
