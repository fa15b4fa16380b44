#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Builds the legacy BTF-family files byte by byte from their layouts, for
// tests, seeds and benchmarks. Every field written is a boundary a hostile
// test can cut at; named fields can be patched afterwards.
namespace KELMIRO::legacy::testing {

class ByteWriter
{
public:
    // Records the current offset under `name` (the first time only) and as a
    // boundary.
    ByteWriter& field(const std::string& name);
    ByteWriter& u8(std::uint8_t value);
    ByteWriter& u32(std::uint32_t value);
    ByteWriter& f32(float value);
    ByteWriter& f64(double value);
    ByteWriter& f16(float value);
    ByteWriter& raw(const std::string& bytes);
    ByteWriter& zeros(std::size_t count);

    const std::string& bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }
    const std::vector<std::size_t>& boundaries() const noexcept { return boundaries_; }
    std::size_t offsetOf(const std::string& name) const;
    // Overwrites the u32 at a named field.
    void patchU32(const std::string& name, std::uint32_t value);

private:
    void boundary();

    std::string bytes_;
    std::vector<std::size_t> boundaries_;
    std::map<std::string, std::size_t> names_;
};

using Direction = std::pair<float, float>;

struct ContainerLayout
{
    explicit ContainerLayout(std::string signature = {})
        : signature(std::move(signature))
    {
    }

    std::string signature;
    std::uint32_t version = 3;
    std::string xml = "<measurement/>";
    // Bytes of the header block after its fields.
    std::string extraHeaderBytes;
    // Each view with its own light list.
    std::vector<std::pair<Direction, std::vector<Direction>>> views;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t recordCount = 0;
};

// Views that all list the same lights.
std::vector<std::pair<Direction, std::vector<Direction>>> sameLights(const std::vector<Direction>& views,
                                                                     const std::vector<Direction>& lights);
// A ring of `count` directions at polar angle `theta` (radians), with the
// normal first when `withNormal` is set.
std::vector<Direction> ring(int count, float theta, bool withNormal);

void writeContainer(ByteWriter& out, const ContainerLayout& layout);

// Element (row, component) of a matrix.
using MatrixValues = std::function<float(std::uint32_t row, std::uint32_t component)>;

struct BlockLayout
{
    std::uint8_t scalarSize = 2;
    std::uint32_t components = 1;
    std::uint32_t firstRows = 1;
    std::uint32_t secondRows = 1;
    MatrixValues first = [](std::uint32_t, std::uint32_t) { return 1.0f; };
    MatrixValues second = [](std::uint32_t, std::uint32_t) { return 1.0f; };
};

void writeBlock(ByteWriter& out, const BlockLayout& block);

struct BwfLayout
{
    ContainerLayout container{"!BWF08FCR"};
    std::uint32_t storedComponents = 1;
    std::uint32_t spatialClusters = 1;
    std::uint32_t angularClusters = 1;
    std::uint32_t colorModel = 0;
    // Per band: cluster and row arrays (texel and pair order) and the blocks
    // (s * A + a). Empty arrays are filled with cluster 0 and row = index.
    struct Band
    {
        std::vector<std::uint32_t> spatialCluster, spatialRow, angularCluster, angularRow;
        std::vector<BlockLayout> blocks;
    };
    Band bands[3];
};

struct DfmfLayout
{
    ContainerLayout container{"!DFMF08FCR"};
    std::uint32_t storedComponents = 1;
    std::uint32_t decorrelation = 0;
    BlockLayout blocks[3]; // Y, U, V: first angular, second spatial
};

struct DpvfLayout
{
    ContainerLayout container{"!DPVF10FCR"};
    std::uint32_t storedComponents = 1;
    std::uint32_t decorrelation = 0;
    std::vector<BlockLayout> blocks[3]; // per band, one per view: first spatial, second angular
};

struct SvbrdfLayout
{
    ContainerLayout container{"!SVBRDFR"};
    std::uint32_t modelWord = 0;
    // All texels, row by row, each of the file's texel size.
    std::vector<float> texels;
};

// The stored model word of a legacy model id, shadow type and channel count.
std::uint32_t svbrdfModelWord(std::uint32_t modelId, std::uint32_t shadowType, std::uint32_t channels);

void writeBwf(ByteWriter& out, const BwfLayout& layout);
void writeDfmf(ByteWriter& out, const DfmfLayout& layout);
void writeDpvf(ByteWriter& out, const DpvfLayout& layout);
void writeSvbrdf(ByteWriter& out, const SvbrdfLayout& layout);

// Small valid files of every kind, one view and three lights around the
// normal, a 2 x 2 texture and two components: the seeds of the hostile tests
// and of the fuzzers.
ByteWriter smallBwf();
ByteWriter smallDfmf();
ByteWriter smallDpvf();
// A 2 x 2 SVBRDF, isotropic Ward with three channels and the PTM shadow
// model (16 floats per texel).
ByteWriter smallSvbrdf();

// An XML header asking for a render quality.
std::string renderQualityHeader(int quality);

} // namespace KELMIRO::legacy::testing
