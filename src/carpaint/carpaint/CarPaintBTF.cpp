/*
 * Loads a flake texture stored as small patches plus one map of patch numbers for every view and
 * light pair, and evaluates it for single pixels. setup() fixes the sizes, readChunk() fills
 * directions, maps, patches and the light table, and prepareDecoding() validates the whole and
 * derives what evaluate() reads. The readers check sizes before they allocate, while the per-pixel
 * code indexes without checks and relies on checkLoadedData() having passed. updateViewWeights()
 * links the parts: the rows it gives each view decide both the map sizes accepted and the tile a
 * pixel falls on.
 */
#include "carpaint/carpaint/CarPaintBTF.h"

#include "decode/common/LerpLUT.h"
#include "utils/HalfDiff.h"
#include "utils/ProgressListener.h"
#include "utils/Refraction.h"
#include "utils/ThrowCollectedErrors.h"
#include "vk/base/CrashHandling.h"

#include <boost/format.hpp>

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <istream>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::carpaint {

namespace {

constexpr float piOverTwo = std::numbers::pi_v<float> / 2.0f;
constexpr float fullTurn = 2.0f * std::numbers::pi_v<float>;

template <class T> T readValue(std::istream& stream, const char* chunk)
{
    std::array<unsigned char, sizeof(T)> bytes{};
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), sizeof(T)))
        throw std::runtime_error(std::string(chunk) + " chunk is truncated");
    // Little-endian in the file and on every machine this runs on.
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// count values into out, read in blocks so that a forged count meets the end
// of the data before it meets a large allocation.
template <class T> void readArray(std::istream& stream, std::uint64_t count, std::vector<T>& out, const char* chunk)
{
    // Memory grows by at most one block beyond what the stream has delivered. 150000 values are
    // read as 65536, 65536 and 18928.
    constexpr std::uint64_t block = 65536;
    out.clear();
    while (out.size() < count) {
        const std::uint64_t n = std::min<std::uint64_t>(block, count - out.size());
        const std::size_t at = out.size();
        out.resize(at + n);
        if (!stream.read(reinterpret_cast<char*>(out.data() + at), static_cast<std::streamsize>(n * sizeof(T))))
            throw std::runtime_error(std::string(chunk) + " chunk is truncated");
    }
}

float clampedAcos(float z)
{
    // Rounding can push the z of a unit vector slightly past 1, where acos would return NaN.
    return std::acos(std::clamp(z, -1.0f, 1.0f));
}

float azimuthOf(const Direction& d)
{
    float phi = std::atan2(d.y(), d.x());
    if (phi < 0.0f)
        phi += fullTurn;
    return phi;
}

// Out of the coat from index n into air: (n·x, n·y, −√(1 − (1 − z²)·n²)).
bool refractOutOfCoat(const Direction& d, float n, Direction& out)
{
    // A negative k means total internal reflection. With n = 1.5, z = 0.9 gives k = 1 − 0.19 ·
    // 2.25 = 0.5725 and a ray leaves; z = 0.5 gives 1 − 0.75 · 2.25 = −0.6875 and none does.
    const float k = 1.0f - (1.0f - d.z() * d.z()) * n * n;
    if (k < 0.0f)
        return false;
    out = Direction(n * d.x(), n * d.y(), -std::sqrt(k));
    return true;
}

const utils::HemisphereLerpLUT::Entry& entryAt(const utils::HemisphereLerpLUT& table, float u, float v)
{
    // Static, because a reference to it is returned. It makes a missing table read light 0 with
    // full weight.
    static const utils::HemisphereLerpLUT::Entry withoutEntries{{0, 0, 0}, {1.0f, 0.0f, 0.0f}};
    if (table.entries.empty())
        return withoutEntries;
    return decode::lerp_lut::lookup(table, u, v);
}

} // namespace

CarPaintBTF::CarPaintBTF()
{
    // These are the settings the table carries when prepareDecoding() has to build it; a LIPL
    // chunk replaces the resolution with its own. clear() does not touch them.
    lightLUT.resolution = 1024;
    lightLUT.interpolationType = 1;
    lightLUT.interpolateToZero = true;
}

CarPaintBTF::~CarPaintBTF() = default;

void CarPaintBTF::clear()
{
    channels = 0;
    synthCols = synthRows = synthWidth = synthHeight = 0;
    patchWidth = patchHeight = 0;
    solidAngleCompression = false;
    viewDirs.clear();
    lightDirs.clear();
    viewPoints.clear();
    lightPoints.clear();
    viewTheta.clear();
    patches.clear();
    synthMaps.clear();
    spatialScale = 1.0f;
    roughScale = 1.0f;
}

void CarPaintBTF::setup(std::uint64_t channelCount, std::pair<std::uint64_t, std::uint64_t> patchSize,
                        std::pair<std::uint64_t, std::uint64_t> synthesisSize, float pixelsPerMillimetre,
                        bool compression)
{
    // Checked before clear(), so a refused channel count leaves the loaded data as it was.
    if (channelCount > maxChannels)
        throw std::runtime_error(
            (boost::format("Flake BTF has %i channels (at most %i supported)") % channelCount % maxChannels).str());
    clear();
    channels = channelCount;
    patchWidth = patchSize.first;
    patchHeight = patchSize.second;
    patchWidthF = static_cast<float>(patchWidth);
    patchHeightF = static_cast<float>(patchHeight);
    synthWidth = synthesisSize.first;
    synthHeight = synthesisSize.second;
    pixelsPerMM = pixelsPerMillimetre;
    solidAngleCompression = compression;
    // Counts whole tiles only: 1000 pixels over patches of 128 make 7 columns. A zero width gives
    // 0 columns instead of a division by zero, and tileAt() then reports no tile.
    synthCols = synthWidth == 0 || patchWidth == 0 ? 0 : synthWidth / patchWidth;
    synthRows = synthWidth == 0 || patchHeight == 0 ? 0 : synthHeight / patchHeight;
}

// Order matters. setup() comes first; SMPL must precede SYNT, whose map heights are compared with
// rowsPerView, and LIPL, which copies the light points into its table. An unknown kind is the
// caller's mistake and throws invalid_argument, whereas bad data throws runtime_error.
void CarPaintBTF::readChunk(int kind, std::istream& stream, std::uint64_t bodySize)
{
    switch (kind) {
    case carPaintChunkSMPL:
        readSamples(stream, bodySize);
        break;
    case carPaintChunkSYNT:
        readSynthChunk(stream, bodySize);
        break;
    case carPaintChunkPTCH:
        readPatches(stream, bodySize);
        break;
    case carPaintChunkLIPL:
        readLightTable(stream, bodySize);
        break;
    default:
        throw std::invalid_argument((boost::format("Unknown flake chunk kind %i") % kind).str());
    }
}

void CarPaintBTF::readSamples(std::istream& stream, std::uint64_t bodySize)
{
    // The body is three 32-bit words and then two floats per direction, views before lights: 2
    // views and 1 light take 3 · 8 + 12 = 36 bytes.
    const auto nViews = readValue<std::uint32_t>(stream, "SMPL");
    const auto nLights = readValue<std::uint32_t>(stream, "SMPL");
    const auto isotropic = readValue<std::uint32_t>(stream, "SMPL");
    if (isotropic == 0)
        throw std::runtime_error("Cannot read non-isotropic carpaint files");
    // 64-bit: in 32 bits a forged count wraps to a small expected size.
    const std::uint64_t expected = (std::uint64_t{nViews} + nLights) * 8 + 12;
    if (bodySize != expected)
        throw std::runtime_error(
            (boost::format("SMPL chunk has wrong size: %i (%i expected)") % bodySize % expected).str());
    std::vector<float> values;
    readArray(stream, (std::uint64_t{nViews} + nLights) * 2, values, "SMPL");
    for (float value : values)
        if (!std::isfinite(value))
            throw std::runtime_error("SMPL chunk holds a direction that is not a number");
    viewPoints.clear();
    lightPoints.clear();
    for (std::uint64_t i = 0; i < nViews; ++i)
        viewPoints.emplace_back(values[2 * i], values[2 * i + 1]);
    for (std::uint64_t i = nViews; i < std::uint64_t{nViews} + nLights; ++i)
        lightPoints.emplace_back(values[2 * i], values[2 * i + 1]);
    pointsToDirections(viewPoints, viewDirs, 1);
    pointsToDirections(lightPoints, lightDirs, 1);
    updateViewWeights();
}

void CarPaintBTF::readSynthChunk(std::istream& stream, std::uint64_t bodySize)
{
    if (patchWidth == 0 || viewDirs.empty() || synthWidth == 0)
        throw std::runtime_error("Cannot read SYNT chunk before being initialized");
    const std::uint64_t nViews = viewDirs.size();
    const std::uint64_t nLights = lightDirs.size();
    const std::uint64_t pairs = nViews * nLights;
    const auto count = readValue<std::uint32_t>(stream, "SYNT");
    if (count != pairs)
        throw std::runtime_error(
            (boost::format("SYNT chunk has %i dirs, SMPL chunk provides %i") % count % pairs).str());
    // Every entry takes at least 16 bytes; a forged pair count is refused
    // before the maps are allocated.
    if (bodySize < 4 || pairs > (bodySize - 4) / 16)
        throw std::runtime_error("Synth chunk has wrong size");
    // Maps are stored view by view with the light running fastest, at view · nLights + light;
    // evaluate() uses the same formula. The indices stored in the file must follow this order
    // exactly.
    synthMaps.assign(pairs, SynthesisMap{});
    std::uint64_t consumed = 4;
    for (std::uint64_t view = 0; view < nViews; ++view) {
        for (std::uint64_t light = 0; light < nLights; ++light) {
            const auto storedView = readValue<std::uint32_t>(stream, "SYNT");
            const auto storedLight = readValue<std::uint32_t>(stream, "SYNT");
            const auto width = readValue<std::uint32_t>(stream, "SYNT");
            const auto height = readValue<std::uint32_t>(stream, "SYNT");
            if (storedView != view || storedLight != light)
                throw std::runtime_error("SYNT data broken (view,light index)");
            if (width != synthCols || height != rowsPerView[view])
                throw std::runtime_error("SYNT data broken (width,height)");
            // The running total is checked before the cells are read, so a map cannot reach past
            // the chunk. A 4 × 3 map takes 16 + 4 · 12 = 64 bytes.
            const std::uint64_t cells = std::uint64_t{width} * height;
            consumed += 16 + 4 * cells;
            if (consumed > bodySize)
                throw std::runtime_error("Synth chunk has wrong size");
            SynthesisMap& map = synthMaps[view * nLights + light];
            map.width = width;
            map.height = height;
            readArray(stream, cells, map.patches, "SYNT");
        }
    }
    if (consumed != bodySize)
        throw std::runtime_error("Synth chunk has wrong size");
}

void CarPaintBTF::readPatches(std::istream& stream, std::uint64_t bodySize)
{
    if (patchWidth == 0 || patchHeight == 0 || channels == 0)
        throw std::runtime_error("PTCH chunk before the flake patch size is known");
    // Sides from a file: 2^30 x 2^30 x 8 channels x 2 bytes wraps 64 bits to 0.
    std::uint64_t patchBytes = 0;
    // The modulo has to stay last: it runs only when neither product wrapped, and since no factor
    // is zero, patchBytes is then a valid divisor. 128 × 128 texels of 3 channels take 98304
    // bytes.
    if (__builtin_mul_overflow(patchWidth, patchHeight, &patchBytes) ||
        __builtin_mul_overflow(patchBytes, channels * 2, &patchBytes) || bodySize % patchBytes != 0)
        throw std::runtime_error("PTCH chunk has wrong size");
    const std::uint64_t count = bodySize / patchBytes;
    patches.clear();
    std::vector<vk::half> texels;
    for (std::uint64_t i = 0; i < count; ++i) {
        readArray(stream, patchWidth * patchHeight * channels, texels, "PTCH");
        // The texels are copied as they stand, row by row with the channels side by side.
        // addTexel() computes its offsets for this layout.
        HalfImage& patch = patches.emplace_back(patchWidth, patchHeight, 1, channels);
        std::copy(texels.begin(), texels.end(), patch.data());
    }
}

void CarPaintBTF::readLightTable(std::istream& stream, std::uint64_t bodySize)
{
    const auto version = readValue<std::uint32_t>(stream, "LIPL");
    if (version != 1)
        throw std::runtime_error("Wrong LIPL version");
    const auto resolution = readValue<std::uint32_t>(stream, "LIPL");
    const auto count = readValue<std::uint64_t>(stream, "LIPL");
    // A count this large would wrap the size below; no body holds it anyway.
    const std::uint64_t expected = count > (UINT64_MAX - 16) / 24 ? UINT64_MAX : count * 24 + 16;
    if (bodySize != expected)
        throw std::runtime_error(
            (boost::format("LIPL chunk has wrong size: %i (%i expected)") % bodySize % expected).str());
    // Grown entry by entry: a forged count meets the end of the data first.
    std::vector<utils::HemisphereLerpLUT::Entry> entries;
    // An entry is three 32-bit indices followed by three floats, 24 bytes, after a header of 16:
    // ten entries make a body of 256 bytes.
    for (std::uint64_t i = 0; i < count; ++i) {
        utils::HemisphereLerpLUT::Entry& entry = entries.emplace_back();
        for (auto& index : entry.indices)
            index = readValue<std::int32_t>(stream, "LIPL");
        for (auto& weight : entry.weights)
            weight = readValue<float>(stream, "LIPL");
    }
    if (resolution > INT32_MAX)
        throw std::runtime_error("LIPL table resolution is out of range");
    // This call throws before it changes the table, so a refused chunk leaves the previous
    // lightLUT in place.
    setInterpolationEntries(lightLUT, static_cast<std::int32_t>(resolution), std::move(entries));
    lightLUT.samples.clear();
    for (const Point2& p : lightPoints)
        lightLUT.samples.emplace_back(p.x(), p.y());
}

void setInterpolationEntries(utils::HemisphereLerpLUT& table, std::int32_t resolution,
                             std::vector<utils::HemisphereLerpLUT::Entry> entries)
{
    // About π/4 · r² cells lie on the disc; a resolution far beyond what the
    // entries can fill is refused before the O(r²) row scan.
    const double bound = 2.0 * std::sqrt(static_cast<double>(entries.size())) + 2.0;
    if (resolution < 1 || static_cast<double>(resolution) > bound)
        throw std::runtime_error("LIPL entries do not match the table resolution");
    // The entries come as one flat list, so the row index is rebuilt from the geometry. At
    // resolution 4 the cell centres lie at ±0.25 and ±0.75, the rows hold 2, 4, 4 and 2 cells, and
    // the offsets are 0, 2, 6 and 10. Exactly 12 entries are then accepted.
    std::vector<utils::HemisphereLerpLUT::Line> lines(static_cast<std::size_t>(resolution));
    std::int64_t cells = 0;
    const float r = static_cast<float>(resolution);
    for (std::int32_t i = 0; i < resolution; ++i) {
        const float y = ((static_cast<float>(i) + 0.5f) / r - 0.5f) * 2.0f;
        utils::HemisphereLerpLUT::Line& line = lines[static_cast<std::size_t>(i)];
        line.offset = static_cast<std::int32_t>(cells);
        for (std::int32_t j = 0; j < resolution; ++j) {
            const float x = ((static_cast<float>(j) + 0.5f) / r - 0.5f) * 2.0f;
            // The quotient is the z of the inverse stereographic projection, positive exactly when
            // x² + y² < 1. The cells inside form one unbroken run per row, so the scan can stop at
            // the first cell after it.
            const bool inside = (1.0f - x * x - y * y) / (x * x + y * y + 1.0f) > 0.0f;
            if (inside && line.firstColumn < 0) {
                line.firstColumn = j;
            } else if (!inside && line.firstColumn >= 0) {
                break;
            }
            if (inside)
                ++line.count;
        }
        cells += line.count;
    }
    if (cells != static_cast<std::int64_t>(entries.size()))
        throw std::runtime_error("LIPL entries do not match the table resolution");
    table.resolution = resolution;
    table.lines = std::move(lines);
    table.entries = std::move(entries);
}

void CarPaintBTF::resetToNoFlakes(std::uint64_t channelCount)
{
    const float keptPixelsPerMM = pixelsPerMM;
    setup(channelCount, {1, 1}, {1, 1}, keptPixelsPerMM, false);
    viewDirs = {Direction(0.0f, 0.0f, 1.0f)};
    lightDirs = {Direction(0.0f, 0.0f, 1.0f)};
    directionsToPoints(viewDirs, viewPoints, 1);
    directionsToPoints(lightDirs, lightPoints, 1);
    updateViewWeights();
    std::vector<HalfImage> images;
    images.emplace_back(1, 1, 1, channelCount);
    // One view, one light and a 1 × 1 layout need a single map with a single tile, so the list is
    // just patch number 0. Other lengths would be refused.
    setPatchesAndSynthTable(images, {0});
}

void CarPaintBTF::setPatchesAndSynthTable(const std::vector<HalfImage>& images,
                                          const std::vector<std::int32_t>& numbers)
{
    // numbers is the concatenation of all maps in view, then light order. An image with another
    // channel count is not refused: its first channel is repeated into every channel of the patch.
    patches.clear();
    for (const HalfImage& image : images) {
        if (image.channels() == channels) {
            patches.push_back(image);
            continue;
        }
        HalfImage& patch = patches.emplace_back(image.width(), image.height(), 1, channels);
        for (std::uint64_t y = 0; y < image.height(); ++y)
            for (std::uint64_t x = 0; x < image.width(); ++x)
                for (std::uint64_t c = 0; c < channels; ++c)
                    patch(x, y, 0, c) = image(x, y, 0, 0);
    }
    const std::uint64_t nLights = lightDirs.size();
    synthMaps.assign(viewDirs.size() * nLights, SynthesisMap{});
    // The directions may have been assigned directly since the last call, and the map heights
    // below depend on these rows.
    updateViewWeights();
    std::size_t next = 0;
    for (std::size_t k = 0; k < synthMaps.size(); ++k) {
        SynthesisMap& map = synthMaps[k];
        map.width = synthCols;
        map.height = rowsPerView[k / nLights];
        const std::uint64_t cells = map.width * map.height;
        // next never exceeds the list size, so the subtraction cannot wrap. With rows of 5 and 4,
        // 4 columns and 3 lights, the list must hold 3 · (20 + 16) = 108 numbers.
        if (cells > numbers.size() - next)
            throw std::runtime_error("Wrong synth table size");
        map.patches.assign(numbers.begin() + static_cast<std::ptrdiff_t>(next),
                           numbers.begin() + static_cast<std::ptrdiff_t>(next + cells));
        next += cells;
    }
    if (next != numbers.size())
        throw std::runtime_error("Wrong synth table size");
}

void CarPaintBTF::updateViewWeights()
{
    viewWeight.resize(viewDirs.size());
    rowsPerView.resize(viewDirs.size());
    for (std::size_t i = 0; i < viewDirs.size(); ++i) {
        const float theta = clampedAcos(viewDirs[i].z());
        // With compression a tilted view keeps fewer rows: a cosine of 0.73 turns 10 rows into
        // ceil(7.3) = 8. Call this again after a change to viewDirs, synthRows or
        // solidAngleCompression, or map heights and pixel positions no longer agree.
        viewWeight[i] = solidAngleCompression ? std::cos(theta) : 1.0f;
        // A view below the surface or not a number has no rows: its maps
        // hold no tiles and give no flakes.
        const float rows = std::ceil(static_cast<float>(synthRows) * viewWeight[i]);
        rowsPerView[i] = rows > 0.0f ? static_cast<std::uint32_t>(rows) : 0;
    }
}

void CarPaintBTF::checkLoadedData() const
{
    // Without patches (flakes skipped on loading) nothing is evaluated or
    // exported beyond the neutral textures.
    if (patches.empty())
        return;
    // Zero views would match zero maps, so they are refused separately: evaluate() reads
    // viewTheta[0] without asking.
    const std::uint64_t pairs = viewDirs.size() * lightDirs.size();
    if (viewDirs.empty() || synthMaps.size() != pairs)
        throw std::runtime_error("Flake BTF has no synthesis map for every view and light");
    if (channels == 0 || channels > maxChannels)
        throw std::runtime_error(
            (boost::format("Flake BTF has %i channels (1 to %i supported)") % channels % maxChannels).str());
    // The tiles are mirrored and transposed in place: only square patches of
    // the stated size can be read that way.
    if (patchWidth == 0 || patchWidth != patchHeight)
        throw std::runtime_error("Flake patches must be square");
    for (const HalfImage& patch : patches)
        if (patch.width() != patchWidth || patch.height() != patchHeight || patch.channels() != channels)
            throw std::runtime_error("Flake patches differ in size");
    // addTexel() uses the stored number directly as an index into patches, so every number of
    // every map is tested here once instead of per pixel.
    const auto count = static_cast<std::int64_t>(patches.size());
    for (std::size_t k = 0; k < synthMaps.size(); ++k) {
        const SynthesisMap& map = synthMaps[k];
        const std::uint64_t view = k / lightDirs.size();
        if (map.width != synthCols || map.height != rowsPerView[view] || map.patches.size() != map.width * map.height)
            throw std::runtime_error("SYNT data broken (width,height)");
        for (std::int32_t number : map.patches)
            if (number < 0 || number >= count)
                throw std::runtime_error(
                    (boost::format("Synthesis map %i names patch %i of %i") % k % number % count).str());
    }
}

void CarPaintBTF::prepareDecoding(bool buildMipLevels, utils::ProgressListener* progress)
{
    checkLoadedData();
    const auto report = [&](double fraction) {
        if (progress)
            progress->setProgress(fraction);
    };
    // Entries that are already present, such as those of a LIPL chunk, take precedence over a
    // build from the light points.
    if (lightLUT.entries.empty()) {
        std::vector<decode::HemispherePoint> points;
        for (const Point2& p : lightPoints)
            points.emplace_back(p.x(), p.y());
        decode::lerp_lut::build(lightLUT, points, nullptr);
    }
    report(0.5);

    viewTheta.resize(viewDirs.size());
    for (std::size_t i = 0; i < viewDirs.size(); ++i)
        viewTheta[i] = clampedAcos(viewDirs[i].z());

    patchStdDev.assign(patches.size(), PatchDeviation{});
    const auto count = static_cast<std::int64_t>(patches.size());
    const int threads = std::max(1, omp_get_max_threads());
    // An exception must not leave an OpenMP region, so each thread keeps its text in a slot of its
    // own, which needs no lock. The loop cannot be broken off either; the flag makes the remaining
    // iterations do nothing.
    std::vector<std::string> errors(static_cast<std::size_t>(threads));
    std::atomic<bool> failed{false};
#pragma omp parallel for num_threads(threads) schedule(static, 10)
    for (std::int64_t i = 0; i < count; ++i) {
        if (failed.load(std::memory_order_relaxed))
            continue;
        try {
            vk::CrashHandling::SafeCallImpl<vk::CrashHandling::CrashHandlerConsole>("Precompute Stddev", [&] {
                patchStdDev[static_cast<std::size_t>(i)]
                    = {static_cast<std::int32_t>(i), patchStandardDeviation(patches[static_cast<std::size_t>(i)])};
            });
        } catch (const std::exception& error) {
            failed.exchange(true);
            errors[static_cast<std::size_t>(omp_get_thread_num())] = error.what();
        } catch (...) {
            failed.exchange(true);
            errors[static_cast<std::size_t>(omp_get_thread_num())] = "Unrecognized exception type";
        }
        // Only thread 0, the one that called this method, talks to the listener. Its share comes
        // in blocks of 10, so it reports once per block.
        if (omp_get_thread_num() == 0 && i % 10 == 0)
            report(0.5 + 0.25 * static_cast<double>(i) / static_cast<double>(count));
    }
    if (failed.load())
        utils::throwCollectedErrors(std::move(errors), "Precompute Stddev");
    // Highest deviation first. Each record carries its patch index because the sort breaks the
    // match between position and patch.
    std::sort(patchStdDev.begin(), patchStdDev.end(),
              [](const PatchDeviation& a, const PatchDeviation& b) { return a.deviation > b.deviation; });

    if (buildMipLevels && !patches.empty()) {
        const auto log2Floor = [](std::uint64_t n) {
            int l = 0;
            while (n > 1) {
                n >>= 1;
                ++l;
            }
            return l;
        };
        // A patch of side 100 gets 6 levels: 50, 25, 12, 6, 3 and 1. Level l is made from level l
        // − 1, so mipLevels is sized up front and the references into it stay valid.
        const int m = std::max(log2Floor(patches[0].width()), log2Floor(patches[0].height()));
        mipLevels.assign(static_cast<std::size_t>(m), {});
        for (int l = 1; l <= m; ++l) {
            const std::vector<HalfImage>& previous = l == 1 ? patches : mipLevels[static_cast<std::size_t>(l - 2)];
            std::vector<HalfImage>& level = mipLevels[static_cast<std::size_t>(l - 1)];
            level.resize(patches.size());
            for (std::size_t p = 0; p < patches.size(); ++p)
                downsampleHalf2x2(previous[p], level[p]);
            report(0.75 + 0.25 * static_cast<double>(l) / static_cast<double>(m + 1));
        }
    }
    report(1.0);
}

float patchStandardDeviation(const HalfImage& image)
{
    // All channels are pooled into one population deviation, divided by n: the values 1 and 3 have
    // mean 2 and deviation 1.
    const std::uint64_t n = image.elementCount();
    if (n == 0)
        return 0.0f;
    const vk::half* data = image.data();
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i)
        sum += static_cast<float>(data[i]);
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double d = mean - static_cast<float>(data[i]);
        squares += d * d;
    }
    return static_cast<float>(std::sqrt(squares / static_cast<double>(n)));
}

void downsampleHalf2x2(const HalfImage& input, HalfImage& output)
{
    // An odd last row or column is dropped, so 5 × 4 becomes 2 × 2, and a side of 1 gives an empty
    // image. The output is resized before the input is read, so the two must be different images.
    const std::uint64_t w = input.width() / 2;
    const std::uint64_t h = input.height() / 2;
    const std::uint64_t c = input.channels();
    output.resize(w, h, 1, c);
    if (output.isEmpty())
        return;
    std::fill(output.data(), output.data() + output.elementCount(), vk::half(0.0f));
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            for (std::uint64_t k = 0; k < c; ++k) {
                // Each texel is scaled by 0.25 before it is added, because the plain sum of four
                // could pass 65504, the largest finite half. The sum is rounded to half after
                // every step, so the order of the four affects the last bits.
                vk::half acc(0.0f);
                for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
                    acc = vk::half(static_cast<float>(input(2 * x + dx, 2 * y + dy, 0, k)) * 0.25f
                                   + static_cast<float>(acc));
                output(x, y, 0, k) = acc;
            }
}

// True without patches and for the single 1 × 1 patch whose channels are all zero. A larger patch
// counts as flakes even if it is black.
bool CarPaintBTF::hasNoFlakes() const
{
    if (patches.empty())
        return true;
    if (patches.size() != 1)
        return false;
    const HalfImage& patch = patches[0];
    if (patch.width() != 1 || patch.height() != 1 || patch.depth() != 1 || patch.data() == nullptr)
        return false;
    for (std::uint64_t i = 0; i < patch.elementCount(); ++i)
        if (static_cast<float>(patch.data()[i]) != 0.0f)
            return false;
    return true;
}

namespace {

// The steps of evaluate, inlined into it: they run for every pixel.
inline bool tileAt(const CarPaintBTF& b, std::uint64_t x, std::uint64_t y, std::size_t view, FlakeTile& tile)
{
    const std::uint64_t rows = b.rowsPerView[view];
    // A map without tiles contributes no flakes.
    if (b.synthCols == 0 || rows == 0)
        return false;
    // Tiles are numbered row by row and repeat beyond the map. With patches of 128, 4 columns and
    // 3 rows, pixel (300, 200) lies in tile 2 + 4 · 1 = 6 at (44, 72). Tile 6 divides by 3, so the
    // position becomes (72, 44); neither mirror below applies.
    tile.tile = (x / b.patchWidth) % b.synthCols + b.synthCols * ((y / b.patchHeight) % rows);
    tile.x = x % b.patchWidth;
    tile.y = y % b.patchHeight;
    // The swap comes before the mirrors, which therefore act on the exchanged coordinates. It
    // needs square patches: otherwise x could exceed patchWidth − 1 and the unsigned subtraction
    // below would wrap.
    if (tile.tile % 3 == 0)
        std::swap(tile.x, tile.y);
    if (tile.tile % 2 == 1)
        tile.x = b.patchWidth - 1 - tile.x;
    if (tile.tile % 4 == 0)
        tile.y = b.patchHeight - 1 - tile.y;
    return true;
}

inline bool tileAtCoordinates(const CarPaintBTF& b, float u, float v, std::size_t view, FlakeTile& tile)
{
    // Non-finite coordinates read the tile at the origin.
    const float fu = std::isfinite(u) ? u - std::floor(u) : 0.0f;
    const float fv = std::isfinite(v) ? v - std::floor(v) : 0.0f;
    // Tiny negative coordinates can round up to a fraction of 1.0 and give x = synthWidth; the
    // modulo in tileAt() brings that back to the first column. The view weight shrinks y to match
    // the rows that the view kept.
    const float x = std::floor(fu * static_cast<float>(b.synthWidth));
    const float y = std::floor(fv * static_cast<float>(b.synthHeight) * b.viewWeight[view]);
    // Converting a negative float to unsigned is undefined, and a view below the surface has a
    // negative weight. With 0.0f as the first argument, max also turns NaN into 0.
    return tileAt(b, static_cast<std::uint64_t>(std::max(0.0f, x)), static_cast<std::uint64_t>(std::max(0.0f, y)), view,
                  tile);
}

inline void addTexel(const CarPaintBTF& b, float* values, float weight, const SynthesisMap& map, const FlakeTile& tile)
{
    const HalfImage& patch = b.patches[static_cast<std::size_t>(map.patches[tile.tile])];
    std::uint64_t x = tile.x;
    std::uint64_t y = tile.y;
    // These mirrors act on top of those in tileAt(), and the two sets must be read together. For
    // tile 5 of side 128, tileAt() gives 127 − x and this step returns it to x. For tile 6 only y
    // changes, here.
    const std::uint64_t quarter = tile.tile % 4;
    if (quarter == 1 || quarter == 3)
        x = b.patchWidth - 1 - x;
    if (quarter == 2 || quarter == 3)
        y = b.patchHeight - 1 - y;
    const vk::half* texel = patch.data() + (y * b.patchWidth + x) * b.channels;
    // RGB, the common case, unrolled.
    if (b.channels == 3) {
        values[0] += weight * static_cast<float>(texel[0]);
        values[1] += weight * static_cast<float>(texel[1]);
        values[2] += weight * static_cast<float>(texel[2]);
        return;
    }
    for (std::uint64_t c = 0; c < b.channels; ++c)
        values[c] += weight * static_cast<float>(texel[c]);
}

} // namespace

// This and the next two methods forward to the helpers that evaluate() uses, so both routes choose
// the same texel. On false the tile is left unwritten and must not go to fetchTexel(), which adds
// to values and expects them to be initialised.
bool CarPaintBTF::mapToTile(std::uint64_t x, std::uint64_t y, std::size_t view, FlakeTile& tile) const
{
    return tileAt(*this, x, y, view, tile);
}

bool CarPaintBTF::lookupTile(float u, float v, std::size_t view, FlakeTile& tile) const
{
    return tileAtCoordinates(*this, u, v, view, tile);
}

void CarPaintBTF::fetchTexel(float* values, float weight, const SynthesisMap& map, const FlakeTile& tile) const
{
    addTexel(*this, values, weight, map, tile);
}

// Blends up to two neighbouring view rings with up to three lights each into channels floats.
// prepareDecoding() must have run, since viewTheta is read unchecked. The output is zeroed before
// the early returns, so those give black.
void CarPaintBTF::evaluate(float* values, const Direction& view, const Direction& light, float u, float v,
                           std::optional<ymf::TextureOriginBase::value_type> origin, float binderIOR) const
{
    // Wrapping turns −v into 1 − v, so 0.25 reads at 0.75. An empty origin compares unequal and
    // leaves v alone.
    if (origin == ymf::TextureOriginBase::BOTTOM_LEFT)
        v = -v;
    std::fill(values, values + channels, 0.0f);
    if (patches.empty())
        return;

    Direction V = view;
    Direction L = light;
    if (roughScale != 1.0f) {
        Direction tV = Direction::Zero();
        Direction tL = Direction::Zero();
        utils::refractDirection(V, 1.0f, binderIOR, tV);
        utils::refractDirection(L, 1.0f, binderIOR, tL);
        const Direction a = -tV;
        const Direction b = -tL;
        const utils::HalfDiffVectors hd = utils::toHalfDiff(a, b);
        // The division happens on the half vector inside the coat while the difference vector is
        // kept. A scale of 2 reads θh = 0.4 at 0.2, so the flake pattern spreads over twice the
        // angle.
        const float thetaH = clampedAcos(hd.half.z()) / roughScale;
        const float phiH = azimuthOf(hd.half);
        const Direction h(std::cos(phiH) * std::sin(thetaH), std::sin(phiH) * std::sin(thetaH), std::cos(thetaH));
        const utils::DirectionPair pair = utils::fromHalfDiff(h, hd.difference);
        Direction outB;
        Direction outA;
        if (!refractOutOfCoat(pair.b, binderIOR, outB) || !refractOutOfCoat(pair.a, binderIOR, outA))
            return;
        V = -outA;
        L = -outB;
    }

    const float thetaV = clampedAcos(V.z());
    const float phiV = azimuthOf(V);
    const std::size_t nViews = viewTheta.size();
    const auto nLights = static_cast<std::int64_t>(lightDirs.size());
    std::size_t e = 0;
    // The scan expects the views in rising θ and stops at the first larger one. For views at 0°,
    // 15° and 30°, a θ of 20° gives e = 1, and the next view, 2, becomes the partner.
    while (e + 1 < nViews && viewTheta[e + 1] <= thetaV)
        ++e;

    const float su = u * spatialScale;
    const float sv = v * spatialScale;
    FlakeTile tile0;
    FlakeTile tile1;
    const bool hasTile0 = tileAtCoordinates(*this, su, sv, e, tile0);

    const float cosPhi = std::cos(phiV);
    const float sinPhi = std::sin(phiV);
    // Turns the light by −φV, so that the view lies at azimuth 0, as the isotropic data requires:
    // a view at 90° and a light at 120° leave 30°.
    const float lx = L.x() * cosPhi + L.y() * sinPhi;
    const float ly = L.y() * cosPhi - L.x() * sinPhi;
    const float px = 0.5f + 0.5f * lx / (1.0f + L.z());
    const float py = 0.5f + 0.5f * ly / (1.0f + L.z());

    const std::size_t k = e + 1;
    // c1 is e^(−1/2) and c2 is 1 − c1, which stretches the Gaussian to run from 1 at t = 0 to 0 at
    // t = 1. weightK therefore rises from 0 to 1 and weightE mirrors it. They do not add up to 1
    // in between: at t = 0.5 both are about 0.758.
    constexpr float c1 = 0.60653067f;
    constexpr float c2 = 0.39346933f;
    float t = 0.0f;
    float weightK = 0.0f;
    bool hasTile1 = false;
    if (k < nViews) {
        t = (thetaV - viewTheta[e]) / (viewTheta[k] - viewTheta[e]);
        hasTile1 = tileAtCoordinates(*this, su, sv, k, tile1);
        weightK = 1.0f - std::pow((std::exp(-t * t / 2.0f) - c1) / c2, 4.0f);
    } else {
        // Beyond the last view there is no partner, and t runs to the horizon instead. The last
        // view fades from full weight at its own angle to 0 at π/2.
        t = (thetaV - viewTheta[e]) / (piOverTwo - viewTheta[e]);
    }
    const float weightE = 1.0f - std::pow((std::exp(-(1.0f - t) * (1.0f - t) / 2.0f) - c1) / c2, 4.0f);

    const utils::HemisphereLerpLUT::Entry& entry1 = entryAt(lightLUT, px, py);
    const auto addView
        = [&](std::size_t j, const FlakeTile& tile, float weight, const utils::HemisphereLerpLUT::Entry& entry) {
              for (int i = 0; i < 3; ++i) {
                  const std::int64_t l = entry.indices[static_cast<std::size_t>(i)];
                  // Indices read from a LIPL chunk are range-checked only here. A skipped light
                  // takes its weight with it; the others are not scaled up.
                  if (l < 0 || l >= nLights)
                      continue;
                  addTexel(*this, values, entry.weights[static_cast<std::size_t>(i)] * weight,
                           synthMaps[j * static_cast<std::size_t>(nLights) + static_cast<std::size_t>(l)], tile);
              }
          };
    if (hasTile0) {
        if (e == 0) {
            // The first view is treated as having no azimuth, so only the light's distance from
            // the centre counts. A light at (0.5, 0.8) has r = 0.3 and is looked up at (0.8, 0.5),
            // whatever its direction around the normal.
            const float r = std::hypot(px - 0.5f, py - 0.5f);
            addView(e, tile0, weightE, entryAt(lightLUT, 0.5f + r, 0.5f));
        } else {
            addView(e, tile0, weightE, entry1);
        }
    }
    if (hasTile1)
        addView(k, tile1, weightK, entry1);
}

} // namespace KELMIRO::carpaint
