/*
 * Turns measured colour samples into a table of tints over (thetaF, thetaI). setSamples must come
 * first: it takes the directions into the coat, derives both angles and scales each colour; create
 * then handles zero or one sample itself and leaves the rest to fill. There the valid samples are
 * triangulated, border edges and loose samples go into one edge list, and three chains are traced
 * through it. A texel blends the corners of the triangle holding it, or else uses a chain or a
 * single sample. Triangles, edges and chains refer to the shared samples vector by index.
 */
#include "fitting/carpaint/CPA2ColorTableCreator.h"

#include "carpaint/cpa2/CarPaintBRDF.h"
#include "decode/common/DelaunayInterpolator.h"
#include "fitting/carpaint/CarPaintBRDFFitter.h"
#include "ymf/colorspec/ColorSpec.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using Vector3f = cpa2::Vector3;

constexpr float halfPi = 1.5707964f;

// A zero vector is returned as it is, which avoids 0 / 0 when view and light cancel out.
Vector3f normalizedOrZero(const Vector3f& v)
{
    const float length = v.norm();
    return length > 0.0f ? Vector3f(v / length) : v;
}

// Scales to channel mean 1; a colour of mean 0 (black, or a texel without
// positive weights) becomes neutral instead of NaN.
template <class T> void normalizeColor(T* color, std::size_t channels)
{
    T sum = 0;
    for (std::size_t c = 0; c < channels; ++c)
        sum += color[c];
    const T mean = sum / static_cast<T>(channels);
    for (std::size_t c = 0; c < channels; ++c)
        color[c] = mean == T(0) ? T(1) : color[c] / mean;
}

std::ostringstream debugStream()
{
    std::ostringstream out;
    // The classic locale keeps the decimal point and omits digit grouping, whatever global locale
    // the application set.
    out.imbue(std::locale::classic());
    return out;
}

bool contains(const CPA2ColorTableCreatorSparseDelaunay::Triangle& t, std::size_t a, std::size_t b)
{
    const auto has = [&](std::size_t v) { return t[0] == v || t[1] == v || t[2] == v; };
    return has(a) && has(b);
}

} // namespace

void CPA2ColorTableCreator::setSamples(float refractiveIndex, bool nonRefractive, const ColorTableInputSample* input,
                                       std::size_t count, const ColorSpecPtr& spec)
{
    const auto coat = clearCoatTransmissionModel(refractiveIndex, nonRefractive);
    colorSpec = spec;
    channels = spec ? spec->channelCount() : 0;
    samples.assign(count, ColorTableSample{});
    // Sized once before the loop, because each sample's color points into this pool; growing it
    // later would leave those pointers dangling.
    colourPool.assign(count * channels, 0.0f);
    const float normal[3] = {0.0f, 0.0f, 1.0f};

    for (std::size_t i = 0; i < count; ++i) {
        const ColorTableInputSample& in = input[i];
        ColorTableSample& s = samples[i];
        Vector3f view(in.view[0], in.view[1], in.view[2]);
        Vector3f light(in.light[0], in.light[1], in.light[2]);
        // view and light are read back after this call, so both angles below are measured inside
        // the coat.
        cpa2::evaluateClearcoatTransmission(coat, refractiveIndex, normal, view, light);
        for (int k = 0; k < 3; ++k) {
            s.view[k] = view(k);
            s.light[k] = light(k);
        }
        // With view on the normal and light 40° from it, h lies at 20°, giving thetaF = 20° and
        // thetaI = 20°.
        const Vector3f h = normalizedOrZero(view + light);
        // Rounding can push a cosine just past 1, where acos would return NaN.
        s.thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
        s.thetaI = std::acos(std::clamp(normalizedOrZero(light).dot(h), -1.0f, 1.0f));
        s.weight = in.weight;
        s.color = colourPool.data() + i * channels;
        std::copy(in.color, in.color + channels, s.color);
        normalizeColor(s.color, channels);
    }

    if (isDebugEnabled()) {
        auto out = debugStream();
        for (const auto& s : samples) {
            out << s.thetaF << ' ' << s.thetaI;
            for (std::size_t c = 0; c < channels; ++c)
                out << ' ' << s.color[c];
            out << '\n';
        }
        writeTextFile(out.str(), "samples.txt");
    }
}

void CPA2ColorTableCreator::create(std::size_t width, std::size_t height, KELMIRO::utils::Texture<float>& table)
{
    table.resize(width, height, 1, channels);
    // Cleared before the check, so a caller that catches the error below finds a table of the new
    // size filled with zeros.
    std::fill(table.data(), table.data() + width * height * channels, 0.0f);
    if (samples.empty())
        throw std::runtime_error("No color sample given to create color table");
    // One sample spans no triangle, so its colour fills the table directly; its weight is not
    // consulted on this path.
    if (samples.size() == 1) {
        std::vector<float> color(samples.front().color, samples.front().color + channels);
        normalizeColor(color.data(), channels);
        for (std::size_t texel = 0; texel < width * height; ++texel)
            std::copy(color.begin(), color.end(), table.data() + texel * channels);
        return;
    }
    fill(width, height, table);
}

float CPA2ColorTableCreatorSparseDelaunay::coordinate(std::size_t sample, int axis) const
{
    return axis == 0 ? samples[sample].thetaF : samples[sample].thetaI;
}

void CPA2ColorTableCreatorSparseDelaunay::fill(std::size_t width, std::size_t height,
                                               KELMIRO::utils::Texture<float>& table)
{
    const std::vector<Triangle> triangles = triangulate();
    if (isDebugEnabled()) {
        auto out = debugStream();
        for (const auto& t : triangles)
            out << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
        writeTextFile(out.str(), "triangles.txt");
    }
    const std::vector<Edge> edges = buildHullEdges(triangles);
    if (isDebugEnabled()) {
        auto out = debugStream();
        for (const auto& e : edges)
            out << e[0] << ' ' << e[1] << '\n';
        writeTextFile(out.str(), "hull.txt");
    }
    const ColorTableHull hull = computeHullChains(edges);
    if (isDebugEnabled()) {
        const char* const names[3] = {"low_thetaf_hull.txt", "low_thetai_hull.txt", "high_thetai_hull.txt"};
        for (int k = 0; k < 3; ++k) {
            auto out = debugStream();
            for (const std::size_t index : hull.chains[static_cast<std::size_t>(k)].indices)
                out << index << '\n';
            writeTextFile(out.str(), names[k]);
        }
    }

    std::vector<double> texel(channels);
    for (std::size_t i = 0; i < width; ++i) {
        const float thetaF = static_cast<float>(i) / static_cast<float>(width) * halfPi;
        for (std::size_t j = 0; j < height; ++j) {
            const float thetaI = static_cast<float>(j) / static_cast<float>(height) * halfPi;
            std::fill(texel.begin(), texel.end(), 0.0);
            for (const auto& [index, weight] : interpolate(triangles, hull, thetaF, thetaI)) {
                // Unused slots come as sample 0 with weight 0; skipping them keeps that sample's
                // colour out even if it is NaN, since 0 · NaN is NaN.
                if (!(weight > 0.0))
                    continue;
                const float* color = samples[index].color;
                for (std::size_t c = 0; c < channels; ++c)
                    texel[c] += weight * color[c];
            }
            normalizeColor(texel.data(), channels);
            float* out = table.data() + (i + j * width) * channels;
            for (std::size_t c = 0; c < channels; ++c)
                out[c] = static_cast<float>(texel[c]);
        }
    }
}

std::vector<CPA2ColorTableCreatorSparseDelaunay::Triangle> CPA2ColorTableCreatorSparseDelaunay::triangulate() const
{
    // The triangulation numbers only the points it gets, so valid maps its results back to indices
    // into samples: if sample 1 has weight 0, point 1 is sample 2.
    std::vector<std::size_t> valid;
    std::vector<std::array<double, 2>> points;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].weight > 0.0f) {
            valid.push_back(i);
            points.push_back({samples[i].thetaF, samples[i].thetaI});
        }
    }
    if (valid.empty())
        throw std::runtime_error("No valid color samples for color table creation");
    // qhull gives no usable answer for NaN or infinite coordinates.
    for (const auto& point : points)
        if (!std::isfinite(point[0]) || !std::isfinite(point[1]))
            throw std::runtime_error("Invalid color sample directions for color table creation");

    std::vector<std::array<std::int32_t, 3>> delaunay;
    std::vector<std::array<std::int32_t, 2>> hullEdges;
    decode::DelaunayInterpolator::triangulate(points, delaunay, hullEdges);
    std::vector<Triangle> triangles;
    triangles.reserve(delaunay.size());
    for (const auto& t : delaunay)
        triangles.push_back({valid[static_cast<std::size_t>(t[0])], valid[static_cast<std::size_t>(t[1])],
                             valid[static_cast<std::size_t>(t[2])]});

    // Slivers along the border of a sparse measurement stretch one colour
    // across angles nobody measured; the chains extrapolate better there.
    const std::size_t n = valid.size();
    // The limit depends on the count of valid samples: 8 allow a ratio up to 16, 5 or more than 8
    // a ratio up to peelRatio, and 1 to 4, 6 or 7 are returned unpeeled.
    double threshold = 0.0;
    if (n == 8)
        threshold = 16.0;
    else if (n > 8 || n == 5)
        threshold = peelRatio;
    else
        return triangles;

    // Removing a border triangle exposes the ones behind it, so passes repeat until one removes
    // nothing. A pass that continues has shrunk the list, which bounds the loop; the list may end
    // up empty.
    for (;;) {
        std::size_t removed = 0;
        for (const BoundaryTriangle& b : boundaryTriangles(triangles)) {
            // boundaryTriangles gives ascending positions from before this pass erased anything,
            // and each erase moves the later ones down by one: once triangle 2 is gone, triangle 5
            // is found at 4.
            const std::size_t index = b.triangle - removed;
            if (slenderness(triangles[index]) > threshold) {
                triangles.erase(triangles.begin() + static_cast<std::ptrdiff_t>(index));
                ++removed;
            }
        }
        if (removed == 0)
            break;
    }
    return triangles;
}

// Finds border edges by comparing each edge with the other triangles, so the cost grows with the
// square of their number. Results stay in ascending triangle order, which the erasing loop in
// triangulate relies on. A lone triangle has three border edges.
std::vector<CPA2ColorTableCreatorSparseDelaunay::BoundaryTriangle>
CPA2ColorTableCreatorSparseDelaunay::boundaryTriangles(const std::vector<Triangle>& triangles) const
{
    std::vector<BoundaryTriangle> result;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const Triangle& t = triangles[i];
        BoundaryTriangle record{i, 0, {}};
        for (int k = 0; k < 3; ++k) {
            const Edge edge{t[static_cast<std::size_t>(k)], t[static_cast<std::size_t>((k + 1) % 3)]};
            bool shared = false;
            for (std::size_t other = 0; other < triangles.size() && !shared; ++other)
                shared = other != i && contains(triangles[other], edge[0], edge[1]);
            if (!shared) {
                ++record.boundaryEdgeCount;
                record.boundaryEdges.push_back(edge);
            }
        }
        if (record.boundaryEdgeCount > 0)
            result.push_back(std::move(record));
    }
    return result;
}

// cross is twice the triangle's area, so edge² / cross equals edge / height, and the longest edge
// decides. For (0, 0), (1, 0), (0.5, -0.125) the edge of length 1 has height 0.125 over it: 1 /
// 0.125 = 8.
double CPA2ColorTableCreatorSparseDelaunay::slenderness(const Triangle& t) const
{
    double result = 0.0;
    for (int k = 0; k < 3; ++k) {
        const ColorTableSample& p = samples[t[static_cast<std::size_t>(k)]];
        const ColorTableSample& q = samples[t[static_cast<std::size_t>((k + 1) % 3)]];
        const ColorTableSample& r = samples[t[static_cast<std::size_t>((k + 2) % 3)]];
        const double ex = double{q.thetaF} - p.thetaF;
        const double ey = double{q.thetaI} - p.thetaI;
        const double cross = std::abs(ex * (double{r.thetaI} - p.thetaI) - ey * (double{r.thetaF} - p.thetaF));
        // length / (cross / length): a flat triangle is infinitely slender.
        const double ratio = cross > 0.0 ? (ex * ex + ey * ey) / cross : std::numeric_limits<double>::infinity();
        result = std::max(result, ratio);
    }
    return result;
}

std::vector<CPA2ColorTableCreatorSparseDelaunay::Edge>
CPA2ColorTableCreatorSparseDelaunay::buildHullEdges(const std::vector<Triangle>& triangles) const
{
    const std::size_t n = samples.size();
    std::vector<char> connected(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        connected[i] = samples[i].weight > 0.0f ? 0 : 1;
    std::vector<Edge> edges;
    // Peeling may leave no triangle; sample 0 then serves as the seed from which the joining
    // starts.
    if (triangles.empty()) {
        if (n > 0)
            connected[0] = 1;
    } else {
        for (const BoundaryTriangle& b : boundaryTriangles(triangles))
            edges.insert(edges.end(), b.boundaryEdges.begin(), b.boundaryEdges.end());
        for (const Triangle& t : triangles)
            for (const std::size_t v : t)
                connected[v] = 1;
    }

    // Each round joins the one loose sample that lies nearest to a joined one, and later samples
    // can attach to it. With a joined sample at thetaF 0 and loose ones at 1 and 3 (equal thetaI),
    // 1 joins 0 first, then 3 joins 1 (squared distance 4) rather than 0 (9).
    for (;;) {
        bool found = false;
        double bestDistance = 0.0;
        Edge best{0, 0};
        for (std::size_t j = 0; j < n; ++j) {
            if (connected[j])
                continue;
            for (std::size_t k = 0; k < n; ++k) {
                if (!connected[k])
                    continue;
                const double dx = double{samples[j].thetaF} - samples[k].thetaF;
                const double dy = double{samples[j].thetaI} - samples[k].thetaI;
                const double d = dx * dx + dy * dy;
                if (!found || d < bestDistance) {
                    found = true;
                    bestDistance = d;
                    best = {j, k};
                }
            }
        }
        if (!found)
            break;
        edges.push_back(best);
        connected[best[0]] = 1;
    }
    return edges;
}

ColorTableHull CPA2ColorTableCreatorSparseDelaunay::computeHullChains(const std::vector<Edge>& edges) const
{
    bool any = false;
    std::size_t dMin = 0, eMin = 0, cMax = 0, fMax = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!(samples[i].weight > 0.0f))
            continue;
        if (!any) {
            dMin = eMin = cMax = fMax = i;
            any = true;
            continue;
        }
        if (samples[i].thetaF < samples[dMin].thetaF)
            dMin = i;
        if (samples[i].thetaI < samples[eMin].thetaI)
            eMin = i;
        if (samples[i].thetaF > samples[cMax].thetaF)
            cMax = i;
        if (samples[i].thetaI > samples[fMax].thetaI)
            fMax = i;
    }
    if (!any)
        throw std::runtime_error("Cannot compute hull structure");

    ColorTableHull hull;
    // Axis 1 follows thetaI, axis 0 thetaF. A slope of 4 admits only edges within about 14° of the
    // thetaI axis; 0.75 admits edges up to about 53° off the thetaF axis.
    hull.chains[0].indices = traceChain(edges, dMin, 1, lowThetaFSlope);
    hull.chains[1].indices = traceChain(edges, eMin, 0, lowThetaISlope);
    hull.chains[2].indices = traceChain(edges, fMax, 0, highThetaISlope);
    // A single sample cannot describe the upper border, so the low thetaI chain stands in. This
    // must precede the bounds, which would otherwise describe the replaced chain.
    if (hull.chains[2].indices.size() < 2)
        hull.chains[2].indices = hull.chains[1].indices;

    for (auto& chain : hull.chains) {
        if (chain.indices.empty()) {
            chain.bounds = {-1.0f, -1.0f, -1.0f, -1.0f};
            continue;
        }
        for (const std::size_t index : chain.indices) {
            chain.bounds[0] = std::min(chain.bounds[0], samples[index].thetaF);
            chain.bounds[1] = std::min(chain.bounds[1], samples[index].thetaI);
            chain.bounds[2] = std::max(chain.bounds[2], samples[index].thetaF);
            chain.bounds[3] = std::max(chain.bounds[3], samples[index].thetaI);
        }
    }

    hull.maxThetaFSample = cMax;
    hull.maxThetaF = samples[cMax].thetaF;
    // Chain 0 is sorted by thetaI, so the result is the shared sample with the lowest thetaI; dMin
    // covers chains that do not meet.
    const auto firstShared = [&](const std::vector<std::size_t>& other) {
        for (const std::size_t index : hull.chains[0].indices)
            if (std::find(other.begin(), other.end(), index) != other.end())
                return index;
        return dMin;
    };
    hull.corner01 = firstShared(hull.chains[1].indices);
    hull.corner02 = firstShared(hull.chains[2].indices);
    return hull;
}

// Follows edges from start that run mostly along axis, in both directions, and returns the samples
// met, sorted by that axis. The result holds at least start, so interpolateAlongChain does not get
// an empty chain from here.
std::vector<std::size_t> CPA2ColorTableCreatorSparseDelaunay::traceChain(const std::vector<Edge>& edges,
                                                                         std::size_t start, int axis,
                                                                         double slope) const
{
    const int other = 1 - axis;
    const double cosMax = std::cos(maxTurnAngle / 180.0 * 3.14159265358979323846);
    const auto point = [&](std::size_t i) { return std::array<double, 2>{samples[i].thetaF, samples[i].thetaI}; };
    const auto difference = [&](std::size_t from, std::size_t to) {
        const auto a = point(from), b = point(to);
        return std::array<double, 2>{b[0] - a[0], b[1] - a[1]};
    };
    // With slope 4 an edge that advances 0.4 along the axis may drift less than 0.1 across it. Two
    // samples at the same place fail, as 0 < 0 is false.
    const auto alongAxis = [&](const std::array<double, 2>& d) {
        return std::abs(d[static_cast<std::size_t>(other)]) < std::abs(d[static_cast<std::size_t>(axis)]) / slope;
    };
    const auto unit = [](std::array<double, 2> d) {
        const double length = std::hypot(d[0], d[1]);
        if (length > 0.0) {
            d[0] /= length;
            d[1] /= length;
        }
        return d;
    };

    std::size_t first = edges.size();
    double firstDistance = 0.0;
    const double startOther = point(start)[static_cast<std::size_t>(other)];
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const Edge& edge = edges[e];
        if ((edge[0] != start && edge[1] != start) || !alongAxis(difference(edge[0], edge[1])))
            continue;
        // Of the fitting edges at start, the one whose middle stays nearest to start across the
        // axis wins: with start at 0.1, an end at 0.1 beats one at 0.14 (distance 0 against 0.02).
        const double middle
            = 0.5 * (point(edge[0])[static_cast<std::size_t>(other)] + point(edge[1])[static_cast<std::size_t>(other)]);
        const double distance = std::abs(middle - startOther);
        if (first == edges.size() || distance < firstDistance) {
            first = e;
            firstDistance = distance;
        }
    }
    if (first == edges.size())
        return {start};

    std::vector<std::size_t> chain;
    std::vector<char> visited(samples.size(), 0);
    // The queue holds edges, not samples. Both ends of the first edge are new, so the walk spreads
    // from there in two opposite directions; a later edge has at least one end already visited,
    // which is skipped.
    std::deque<std::size_t> queue{first};
    while (!queue.empty()) {
        const std::size_t taken = queue.front();
        queue.pop_front();
        const Edge& edge = edges[taken];
        for (int end = 0; end < 2; ++end) {
            const std::size_t t = edge[static_cast<std::size_t>(end)];
            if (visited[t])
                continue;
            chain.push_back(t);
            visited[t] = 1;
            // prev points the way the walk reached t. The next edge must leave t less than 80° off
            // that direction, a cosine above about 0.174, so the chain cannot double back.
            const auto prev = unit(difference(edge[static_cast<std::size_t>(1 - end)], t));
            for (std::size_t e = 0; e < edges.size(); ++e) {
                if (e == taken || (edges[e][0] != t && edges[e][1] != t))
                    continue;
                const std::size_t n = edges[e][0] == t ? edges[e][1] : edges[e][0];
                const auto next = difference(t, n);
                const auto nextUnit = unit(next);
                if (alongAxis(next) && prev[0] * nextUnit[0] + prev[1] * nextUnit[1] > cosMax)
                    queue.push_back(e);
            }
        }
    }
    // The walk appends from both ends in turn, while interpolateAlongChain needs ascending
    // coordinates.
    std::sort(chain.begin(), chain.end(),
              [&](std::size_t a, std::size_t b) { return coordinate(a, axis) < coordinate(b, axis); });
    return chain;
}

// Solves p = p0 + s · (p1 - p0) + u · (p2 - p0) for each triangle in turn. For (0, 0), (1, 0), (0,
// 1) and p = (0.25, 0.5), f = -1, sp = -0.25 and tp = 0.5, so s = 0.25, u = 0.5 and the corners
// weigh 0.25, 0.25 and 0.5. out is written only on success.
bool CPA2ColorTableCreatorSparseDelaunay::findTriangle(const std::vector<Triangle>& triangles, float x, float y,
                                                       std::array<Weight, 3>& out) const
{
    for (const Triangle& t : triangles) {
        const double x0 = samples[t[0]].thetaF, y0 = samples[t[0]].thetaI;
        const double x1 = samples[t[1]].thetaF, y1 = samples[t[1]].thetaI;
        const double x2 = samples[t[2]].thetaF, y2 = samples[t[2]].thetaI;
        const double f = (y1 - y0) * (x2 - x0) - (x1 - x0) * (y2 - y0);
        const double sp = (x2 - x0) * (y - y0) - (x - x0) * (y2 - y0);
        const double tp = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
        // Multiplying by f makes the sign test work for either winding of the triangle.
        if (f * sp < 0.0 || -f * tp < 0.0)
            continue;
        const double s = std::abs(sp) / std::abs(f);
        const double u = std::abs(tp) / std::abs(f);
        // A flat triangle has f = 0 and yields infinity or NaN above, which fails this comparison.
        if (s + u <= 1.0) {
            out = {Weight{t[0], 1.0 - s - u}, Weight{t[1], s}, Weight{t[2], u}};
            return true;
        }
    }
    return false;
}

// Outside the triangles the order of the tests decides: the low thetaF chain wins over the low
// thetaI chain, and the high thetaI chain comes last. A chain is used only where the angle lies
// within its bounds, which keeps interpolateAlongChain from throwing; the gaps take a corner
// sample or the one of highest thetaF.
std::array<CPA2ColorTableCreatorSparseDelaunay::Weight, 3>
CPA2ColorTableCreatorSparseDelaunay::interpolate(const std::vector<Triangle>& triangles, const ColorTableHull& hull,
                                                 float x, float y) const
{
    std::array<Weight, 3> result{Weight{0, 0.0}, Weight{0, 0.0}, Weight{0, 0.0}};
    if (findTriangle(triangles, x, y, result))
        return result;

    const auto along = [&](int chain, float value, int axis) {
        const auto pair = interpolateAlongChain(value, axis, hull.chains[static_cast<std::size_t>(chain)].indices);
        result[0] = pair[0];
        result[1] = pair[1];
        return result;
    };
    const auto single = [&](std::size_t sample) {
        result[0] = {sample, 1.0};
        return result;
    };
    const auto& b0 = hull.chains[0].bounds;
    const auto& b1 = hull.chains[1].bounds;
    const auto& b2 = hull.chains[2].bounds;

    if (x <= b0[2] && b0[1] <= y && y <= b0[3])
        return along(0, y, 1);
    if (y <= b1[3]) {
        if (b1[0] <= x && x <= b1[2])
            return along(1, x, 0);
        if (x <= b0[2])
            return single(hull.corner01);
    }
    if (y < b2[1])
        return single(hull.maxThetaFSample);
    if (b2[0] <= x && x <= b2[2])
        return along(2, x, 0);
    return single(x > b0[2] ? hull.maxThetaFSample : hull.corner02);
}

std::array<CPA2ColorTableCreatorSparseDelaunay::Weight, 2>
CPA2ColorTableCreatorSparseDelaunay::interpolateAlongChain(float v, int axis,
                                                           const std::vector<std::size_t>& chain) const
{
    if (chain.empty())
        throw std::runtime_error("Empty polygon for interpolation");
    if (chain.size() == 1)
        return {Weight{chain[0], 1.0}, Weight{0, 0.0}};
    // Takes the first sample at or above v, which relies on ascending order. With 0.1 and 0.3 in
    // the chain, v = 0.2 gives u = 0.5. The bounds tests in interpolate keep v from lying below
    // the first sample, where u would turn negative.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const double c = coordinate(chain[i], axis);
        if (v <= c) {
            const double previous = coordinate(chain[i - 1], axis);
            // The floor on the divisor covers neighbours with equal coordinates, where v equals
            // previous and u becomes 0.
            const double u = (v - previous) / std::max(c - previous, 1e-10);
            return {Weight{chain[i - 1], 1.0 - u}, Weight{chain[i], u}};
        }
    }
    throw std::runtime_error("Invalid point given for 1D polygon interpolation");
}

} // namespace KELMIRO::fitting::carpaint::v2
