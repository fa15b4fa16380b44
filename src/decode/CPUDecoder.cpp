/*
 * Runs the loops around a concrete decoder's evaluate: the texture for one measured camera and
 * lamp, point-light previews and BRDF tables. Loading comes first, since initFromNode fills the
 * two direction tables and sets the sizes that the const operations then only read. preview either
 * hands the caller's buffers straight to previewLayers or renders into buffers of its own and
 * composites those. Each parallel loop runs its body through a FirstError, so an exception from
 * evaluate reaches the caller after the threads have finished.
 */
#include "decode/CPUDecoder.h"

#include "vk/base/SubnormalFlush.h"
#include "vk/base/Utf8.h"
#include "vk/image/ImageBase.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/FlatPreview.h"
#include "ymf/nodes/YmfChunkedDataNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

namespace ymf::decoding::v1_9::detail {
CPUDecoderInterface::~CPUDecoderInterface() = default;
}

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;
using ymf::resource::StridedRange;

namespace {

// The smallest value a BRDF-table entry contributes, so that a sampler
// built from the table never sees an empty bin.
constexpr float minimumTableEntry = 0x1p-23f;

// Uses find because the map is const and operator[] would have to insert the missing key.
double option(const CPUDecoder::MeasurementOptions& options, const char* key)
{
    const auto found = options.find(key);
    return found == options.end() ? 0.0 : found->second;
}

// Truncates towards zero, so 3.7 becomes 3, and leaves identifier untouched when the value doesn't
// fit.
bool toIdentifier(double value, std::int32_t& identifier)
{
    // The comparison is negated so that NaN, which fails both tests, is refused too. Casting an
    // out-of-range double to an integer is undefined, so this check must precede the cast.
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()))
        return false;
    identifier = static_cast<std::int32_t>(value);
    return true;
}

// Keeps the first exception thrown inside an OpenMP region, which must not
// leave the region, for the caller to rethrow afterwards.
class FirstError
{
public:
    template <class F>
    void run(F&& body) noexcept
    {
        // Once one body has failed, the remaining iterations are skipped, because an OpenMP loop
        // can't be left early. Relaxed order is enough: a thread that sees the flag late merely
        // does some extra work.
        if (failed.load(std::memory_order_relaxed))
            return;
        try {
            body();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!error)
                error = std::current_exception();
            failed = true;
        }
    }
    // Called after the region, when no thread runs any more.
    void rethrow() const
    {
        // Reading error without the mutex relies on the barrier that ends the parallel region.
        if (error)
            std::rethrow_exception(error);
    }

private:
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr error;
};

// Turns (θ, φ) in radians into a unit vector with z along the normal: θ = 0 gives (0, 0, 1)
// whatever φ is.
void fromAngles(const std::pair<float, float>& angles, float* direction)
{
    const float theta = angles.first;
    const float phi = angles.second;
    direction[0] = std::sin(theta) * std::cos(phi);
    direction[1] = std::sin(theta) * std::sin(phi);
    direction[2] = std::cos(theta);
}

} // namespace

CPUDecoder::CPUDecoder() : viewDirections(8), lightDirections(8)
{
    viewDirections.max_load_factor(1.0f);
    lightDirections.max_load_factor(1.0f);
}

CPUDecoder::~CPUDecoder() = default;

// Default for decoders without transmission: black. previewLayers still calls it whenever the
// caller supplies a transmission range.
void CPUDecoder::evaluateTransmission(float* out, const float*, const float*, const void*) const
{
    std::fill(out, out + channelCount, 0.0f);
}

// Default for decoders without a mirror lobe. The direction is zeroed as well, so it is not a unit
// vector here.
void CPUDecoder::evaluateMirrorReflection(float* out, const float*, float* mirrorDirection, const float*,
                                          const void*) const
{
    std::fill(out, out + channelCount, 0.0f);
    std::fill(mirrorDirection, mirrorDirection + 3, 0.0f);
}

// Resolves camera and lamp to directions in the tables, then evaluates each texel with that one
// pair. On false nothing has been written to out or opacity.
bool CPUDecoder::renderForGeometry(float* out, float* opacity, const MeasurementOptions& options) const
{
    const float rotation = static_cast<float>(option(options, "Rotation"));
    std::int32_t cameraId = 0;
    std::int32_t lampId = 0;
    if (!toIdentifier(option(options, "CameraID"), cameraId) || !toIdentifier(option(options, "LampID"), lampId))
        return false;
    // The match on rotation is exact. The option was narrowed to float above, the type of the
    // stored keys, so a double 0.1 finds an entry stored as 0.1f.
    const auto view = viewDirections.find({cameraId, rotation});
    const auto light = lightDirections.find({lampId, rotation});
    if (view == viewDirections.end() || light == lightDirections.end())
        return false;
    float viewDirection[3];
    float lightDirection[3];
    fromAngles(view->second, viewDirection);
    fromAngles(light->second, lightDirection);
    FirstError error;
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t i = 0; i < heightPixels_; ++i) {
        // Evaluations underflow in the lobes' tails; subnormals cost many times
        // a normal float on x86, and each OpenMP worker has modes of its own.
        const vk::SubnormalFlush flush;
        // The exception guard encloses a whole row, so a failure abandons the rest of that row,
        // and rows already started elsewhere still finish.
        error.run([&] {
            for (std::int64_t j = 0; j < widthPixels_; ++j) {
                const std::int64_t texel = i * widthPixels_ + j;
                // Texel corners, with v running downwards from 0.
                const float uv[2] = {static_cast<float>(j) / static_cast<float>(widthPixels_),
                                     -static_cast<float>(i) / static_cast<float>(heightPixels_)};
                // Rows write disjoint parts of out and opacity, so the threads need no lock;
                // evaluate itself must tolerate concurrent calls.
                evaluate(out + texel * channelCount, opacity != nullptr ? opacity + texel : nullptr, lightDirection,
                         viewDirection, uv, nullptr);
            }
        });
    }
    // When this throws, out and opacity may be partly written.
    error.rethrow();
    return true;
}

// Writes nothing, in keeping with a parameterBlockSize of 0; the loops here pass a null parameter
// block to evaluate.
void CPUDecoder::fetchParameters(const float*, void*) const {}

std::size_t CPUDecoder::parameterBlockSize() const
{
    return 0;
}

// Lights a flat sample from a point above its centre, views it from straight above and writes
// separate colour, opacity and transmission layers. Without a colour buffer it does nothing, even
// if the other two are given.
void CPUDecoder::previewLayers(const StridedRange& colour, const StridedRange& opacity,
                               const StridedRange& transmission, std::int32_t width, std::int32_t height,
                               float widthMM, float heightMM, const ymf::TextureOrigin& outputOrigin) const
{
    if (colour.data == nullptr)
        return;
    BOOST_LOG_SEV(logger, Severity::info) << "Compute preview image (size=" << width << " x " << height
                                          << ", sizeMM=" << widthMM << " x " << heightMM << ")";
    // Flips only when both origins are valid and differ; an invalid one on either side leaves v
    // unflipped.
    const bool flip = isValidTextureOrigin(outputOrigin) && isValidTextureOrigin(textureOrigin_) &&
                      !(outputOrigin == textureOrigin_);
    // The scale is how many times the decoder's texture spans the preview: 50 mm over a 25 mm
    // texture gives 2, so u runs up to 2. A decoder without a physical size gets scale 1.
    const float scaleU = widthMM / (widthMM_ == 0.0f ? widthMM : widthMM_);
    const float scaleV = heightMM / (heightMM_ == 0.0f ? heightMM : heightMM_);
    const float offsetU = 0.0f;
    // A flip shifts v by a whole preview height instead of reversing it. With scale 1 and 8 rows,
    // row 0 gets 0.0625 - 1 = -0.9375 and row 7 gets -0.0625.
    const float offsetV = flip ? -scaleV : 0.0f;

    // The strides are checked ahead of the size test and outside the parallel loop, so a bad one
    // is reported before anything is evaluated.
    const std::size_t colourStride = StridedRange::checkStride(colour, channelCount);
    const std::size_t opacityStride = opacity.data != nullptr ? StridedRange::checkStride(opacity, 1) : 0;
    const std::size_t transmissionStride =
        transmission.data != nullptr ? StridedRange::checkStride(transmission, channelCount) : 0;
    if (width <= 0 || height <= 0)
        return;

    // The light is fitted to the largest centred square. For 300 x 200 texels the side is 200,
    // columnOffset 50 and rowOffset 0; texels beyond the square continue the same geometry
    // outwards.
    const std::int32_t side = std::min(width, height);
    const std::int32_t columnOffset = (width - side) / 2;
    const std::int32_t rowOffset = (height - side) / 2;
    const bool bottomLeft = textureOrigin_ == ymf::TextureOrigin::BOTTOM_LEFT;
    const float view[3] = {0.0f, 0.0f, 1.0f};

    FirstError error;
#pragma omp parallel for schedule(dynamic)
    for (std::int32_t r = 0; r < height; ++r) {
        const vk::SubnormalFlush flush;
        error.run([&] {
            // b is the row's centre as a fraction of the square, below 0 or above 1 for rows
            // outside it. e swaps sign with the decoder's origin, and the light's y with it.
            const double b = (r - rowOffset + 0.5) / side;
            const double e = bottomLeft ? 2.0 * b - 1.0 : 1.0 - 2.0 * b;
            const std::size_t rowStart = static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
            // Declared inside the body so that each row has its own and threads never write to a
            // shared one.
            float scratchOpacity = 1.0f;
            for (std::int32_t c = 0; c < width; ++c) {
                const std::size_t texel = rowStart + static_cast<std::size_t>(c);
                // A point light above the centre of the square, at half its side.
                const double a = (c - columnOffset + 0.5) / side;
                // (x, y, 1) points from the texel to the light, in units of half the side. At
                // column 50 of the 300 x 200 example a is 0.0025 and x is 0.995; at the centre x
                // is near 0.
                const double x = 1.0 - 2.0 * a;
                const double y = -e;
                const double norm = std::sqrt(x * x + y * y + 1.0);
                const float light[3] = {static_cast<float>(x / norm), static_cast<float>(y / norm),
                                        static_cast<float>(1.0 / norm)};
                // Samples texel centres, hence the 0.5, where renderForGeometry takes corners.
                const float uv[2] = {scaleU * (c + 0.5f) / width + offsetU,
                                     scaleV * (r + 0.5f) / height + offsetV};
                evaluate(colour.data + texel * colourStride,
                         opacity.data != nullptr ? opacity.data + texel * opacityStride : &scratchOpacity, light, view,
                         uv, nullptr);
                if (transmission.data != nullptr)
                    evaluateTransmission(transmission.data + texel * transmissionStride, view, uv, nullptr);
            }
        });
    }
    error.rethrow();
}

// Without compositing, or when the decoder has neither alpha nor transmission, the layers go
// directly to the caller. Otherwise they are rendered privately, composited into colour, and
// opacity is reported as 1.
void CPUDecoder::preview(const StridedRange& colour, const StridedRange& opacity, bool composite,
                         std::int32_t width, std::int32_t height, float widthMM, float heightMM,
                         const ymf::TextureOrigin& outputOrigin) const
{
    const bool transmissive = hasTransmission();
    if (!composite || (!hasAlpha() && !transmissive)) {
        previewLayers(colour, opacity, {}, width, height, widthMM, heightMM, outputOrigin);
        return;
    }
    if (colour.data == nullptr)
        return;
    const std::size_t colourStride = StridedRange::checkStride(colour, channelCount);
    const std::size_t opacityStride = opacity.data != nullptr ? StridedRange::checkStride(opacity, 1) : 0;
    // Widened before multiplying so large sizes don't overflow 32 bits; a non-positive side counts
    // as an empty image.
    const std::uint64_t texels =
        width > 0 && height > 0 ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) : 0;
    // Colour and opacity are interleaved: with 3 channels the stride is 4, colour takes offsets 0
    // to 2 and opacity offset 3.
    const std::size_t layerStride = channelCount + 1;
    std::vector<float> layers(texels * layerStride, 0.0f);
    std::vector<float> transmission(transmissive ? texels * channelCount : 0, 0.0f);
    previewLayers(StridedRange(layers.data(), layerStride), StridedRange(layers.data() + channelCount, layerStride),
                  transmissive ? StridedRange(transmission.data(), channelCount) : StridedRange(), width, height,
                  widthMM, heightMM, outputOrigin);
    if (texels == 0)
        return;
    vk::ImageDimensions dimensions;
    dimensions.size.width = static_cast<std::uint64_t>(width);
    dimensions.size.height = static_cast<std::uint64_t>(height);
    dimensions.depth = 1;
    dimensions.channels = channelCount;
    // The checkerboard keeps its look on screen whichever way v runs.
    const bool darkOnOdd = !(textureOrigin_ == ymf::TextureOrigin::BOTTOM_LEFT);
    ymf::renderFlatPreview(ymf::resource::ConstStridedRange(layers.data(), layerStride),
                           StridedRange(colour.data, colourStride),
                           transmissive ? ymf::resource::ConstStridedRange(transmission.data(), channelCount)
                                        : ymf::resource::ConstStridedRange(),
                           dimensions, darkOnOdd, true, true);
    // The composite already contains the background, so the result is fully opaque.
    if (opacity.data != nullptr)
        for (std::uint64_t i = 0; i < texels; ++i)
            opacity.data[i * opacityStride] = 1.0f;
}

// The defaults give 32 * 16 = 512 rows, 16 * 16 = 256 columns and 64 samples per entry.
// computeBrdfTable calls this virtually, so an override changes the table it builds.
void CPUDecoder::brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                                int& samplesPerEntry) const
{
    thetaViewCount = baseBrdfTableSizes[0];
    phiViewCount = baseBrdfTableSizes[1];
    thetaHalfCount = baseBrdfTableSizes[2];
    phiHalfCount = baseBrdfTableSizes[3];
    samplesPerEntry = baseBrdfTableSizes[4];
}

// For each view direction and half vector, averages the cosine-weighted reflection over random
// texture positions. The light is the mirror of the view about the half vector.
void CPUDecoder::computeBrdfTable(BrdfTable& table, std::mt19937& random) const
{
    int thetaViewCount = 0;
    int phiViewCount = 0;
    int thetaHalfCount = 0;
    int phiHalfCount = 0;
    int samples = 0;
    brdfTableSizes(thetaViewCount, phiViewCount, thetaHalfCount, phiHalfCount, samples);
    // An override may return negative counts; clamping keeps the unsigned products below from
    // wrapping to huge sizes.
    thetaViewCount = std::max(thetaViewCount, 0);
    phiViewCount = std::max(phiViewCount, 0);
    thetaHalfCount = std::max(thetaHalfCount, 0);
    phiHalfCount = std::max(phiHalfCount, 0);
    samples = std::max(samples, 0);
    table.rows = static_cast<std::uint64_t>(thetaHalfCount) * static_cast<std::uint64_t>(phiHalfCount);
    table.columns = static_cast<std::uint64_t>(thetaViewCount) * static_cast<std::uint64_t>(phiViewCount);
    table.values.assign(table.rows * table.columns, 0.0f);

    const bool bottomLeft = textureOrigin_ == ymf::TextureOrigin::BOTTOM_LEFT;
    // The positions are drawn once, before the threads start. The generator is thus never shared,
    // the table doesn't depend on scheduling, and all entries average over the same positions.
    std::vector<std::pair<float, float>> positions(static_cast<std::size_t>(samples));
    for (auto& position : positions) {
        // The first draw becomes v and the second u, so swapping these two lines changes the table
        // for a given seed.
        const float r1 = static_cast<float>(random() * 0x1p-32);
        const float r2 = static_cast<float>(random() * 0x1p-32);
        position = {r2, bottomLeft ? -r1 : r1};
    }
    BOOST_LOG_SEV(logger, Severity::info) << "Generate " << table.rows << "X" << table.columns
                                          << " BRDF table based on n=" << samples << " samples";
    // With no samples the table keeps its size and its zeros, and the division by samples below is
    // never reached.
    if (samples == 0)
        return;

    constexpr float halfPi = 1.5707964f;
    constexpr float twoPi = 6.2831855f;
    const std::int64_t columns = static_cast<std::int64_t>(table.columns);
    FirstError error;
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t column = 0; column < columns; ++column) {
        const vk::SubnormalFlush flush;
        error.run([&] {
            // Undoes the column order: with 16 azimuths, column 17 is i = 1, k = 1. The loop runs
            // only if both view counts are positive, so the divisions are defined.
            const int i = static_cast<int>(column / phiViewCount);
            const int k = static_cast<int>(column % phiViewCount);
            std::vector<float> value(channelCount);
            float opacity = 1.0f;
            // Directions sit at bin centres; with 16 bins the first θ is 0.5 / 16 * π / 2, about
            // 0.049.
            const float thetaView = (static_cast<float>(i) + 0.5f) / static_cast<float>(thetaViewCount) * halfPi;
            const float phiView = (static_cast<float>(k) + 0.5f) / static_cast<float>(phiViewCount) * twoPi;
            const float view[3] = {std::sin(thetaView) * std::cos(phiView), std::sin(thetaView) * std::sin(phiView),
                                   std::cos(thetaView)};
            for (int j = 0; j < phiHalfCount; ++j) {
                // The half vector's azimuth is counted from the view's, so a row means the same
                // relative angle in each column. Both terms are below 2π, so one subtraction wraps
                // the sum.
                float phiHalf = (static_cast<float>(j) + 0.5f) / static_cast<float>(phiHalfCount) * twoPi + phiView;
                if (phiHalf > twoPi)
                    phiHalf -= twoPi;
                for (int t = 0; t < thetaHalfCount; ++t) {
                    // The bins are even in cos θ, not in θ, and run from grazing to the normal: of
                    // 32, t = 0 is about 89° and t = 31 about 10°.
                    const float thetaHalf =
                        std::acos((static_cast<float>(t) + 0.5f) / static_cast<float>(thetaHalfCount));
                    float half[3] = {std::sin(thetaHalf) * std::cos(phiHalf), std::sin(thetaHalf) * std::sin(phiHalf),
                                     std::cos(thetaHalf)};
                    float d = half[0] * view[0] + half[1] * view[1] + half[2] * view[2];
                    // Turns the half vector to the view's side, which makes d non-negative.
                    if (d < 0.0f) {
                        for (float& h : half)
                            h = -h;
                        d = -d;
                    }
                    float light[3];
                    for (int n = 0; n < 3; ++n)
                        light[n] = 2.0f * d * half[n] - view[n];
                    // The mirror of a unit vector has length 1 already; this removes rounding
                    // error, and the test avoids dividing by zero.
                    const float length = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
                    if (length > 0.0f)
                        for (float& l : light)
                            l /= length;
                    float sum = 0.0f;
                    for (const auto& position : positions) {
                        const float uv[2] = {position.first, position.second};
                        evaluate(value.data(), &opacity, light, view, uv, nullptr);
                        float mean = 0.0f;
                        for (float x : value)
                            mean += x;
                        if (channelCount > 0)
                            mean /= static_cast<float>(channelCount);
                        // A light below the surface contributes only the floor. Above it, a mean
                        // of 2 with light z 0.95 contributes 1.9.
                        const float contribution = light[2] > 0.0f ? light[2] * mean : minimumTableEntry;
                        sum += std::max(contribution, minimumTableEntry);
                    }
                    // φ is the major index, so row 31 of the default table is j = 0, t = 31. Each
                    // thread writes only to its own column, which needs no lock.
                    const std::uint64_t row = static_cast<std::uint64_t>(j) * thetaHalfCount + t;
                    table.values[row * table.columns + static_cast<std::uint64_t>(column)] =
                        sum / static_cast<float>(samples);
                }
            }
        });
    }
    error.rethrow();
}

// Fills the direction tables before init sets the sizes, and returns init's result. A node without
// chunked data adds no directions, so renderForGeometry then finds only what a subclass has put in
// the tables.
bool CPUDecoder::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                              const ymf::TextureOrigin& origin, utils::ProgressListener*)
{
    if (node == nullptr)
        return false;
    if (const auto* chunked = dynamic_cast<const ymf::YmfChunkedDataNode*>(node)) {
        std::vector<ymf::YmfChunkedDataNode::View> views;
        std::vector<ymf::YmfChunkedDataNode::Light> lights;
        chunked->getViews(views);
        chunked->getLights(lights);
        // If a camera and rotation occur twice, the later entry wins; the same holds for lamps
        // below.
        for (const auto& view : views)
            viewDirections[{view.cameraId, view.rotation}] = {view.theta, view.phi};
        for (const auto& light : lights)
            lightDirections[{light.lampId, light.rotation}] = {light.theta, light.phi};
    }
    BOOST_LOG_SEV(logger, Severity::info)
        << "Creating CPU decoder for Ymf representation " << node->getName() << ": "
        << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring()) << " ("
        << vk::toUtf8Replacing(node->getRepresentationDescription()) << ")";
    return init(node->widthPixels(), node->heightPixels(), node->widthMM(), node->heightMM(), target, origin);
}

// Refuses each item, in line with supportsItems being false here.
bool CPUDecoder::initFromItem(ymf::resource::YmfRepresentationItem*, const ColorSpecPtr&, const ymf::TextureOrigin&,
                              utils::ProgressListener*)
{
    return false;
}

} // namespace KELMIRO::decode
