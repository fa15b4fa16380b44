/*
 * Turns layout structs into the bytes of the container formats, field by field, through a
 * ByteWriter. writeContainer emits the head that the formats share, and each format writer appends
 * its own words, index arrays, blocks or texels behind it. Every value written also notes the
 * offset at which it starts, and named fields can be looked up or patched later. The small
 * builders fill a layout with fixed numbers that have to agree with each other, then run the
 * matching writer. The writers do not cross-check a layout, so inconsistent counts reach the bytes
 * as given.
 */
#include "legacy/testing/LegacyFileWriter.h"

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::legacy::testing {

namespace {

// Copies the object's own bytes, so numbers land in the byte order of the machine. T must be
// trivially copyable.
template <class T>
void append(std::string& bytes, T value)
{
    char buffer[sizeof(T)];
    std::memcpy(buffer, &value, sizeof(T));
    bytes.append(buffer, sizeof(T));
}

// Elements go out row by row: with two components, element (1, 0) is the third. Only sizes 2 and 4
// are tested for; any other size is written as doubles, which agrees with the stored size only for
// 8.
void writeMatrix(ByteWriter& out, std::uint8_t scalarSize, std::uint32_t rows, std::uint32_t components,
                 const MatrixValues& values)
{
    // One boundary for the whole matrix: cutting inside it is covered by the
    // cut before its last byte.
    std::string bytes;
    bytes.reserve(std::size_t{rows} * components * scalarSize);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t k = 0; k < components; ++k) {
            const float value = values(r, k);
            if (scalarSize == 2)
                append(bytes, Imath::half(value).bits());
            else if (scalarSize == 4)
                append(bytes, value);
            else
                append(bytes, static_cast<double>(value));
        }
    }
    out.raw(bytes);
}

// Always writes exactly `count` entries: a shorter list is padded and a longer one cut off. With
// {5} and a count of 3, a row array becomes 5, 1, 2 and a cluster array 5, 0, 0.
void writeIndexArray(ByteWriter& out, const std::vector<std::uint32_t>& given, std::uint64_t count, bool rowIndex,
                     const std::string& name)
{
    out.field(name);
    for (std::uint64_t i = 0; i < count; ++i)
        out.u32(i < given.size() ? given[i] : (rowIndex ? static_cast<std::uint32_t>(i) : 0u));
}

} // namespace

ByteWriter& ByteWriter::field(const std::string& name)
{
    // emplace leaves a known name alone, so a name repeated per band or block, such as "block",
    // keeps the offset of its first use.
    names_.emplace(name, bytes_.size());
    return *this;
}

void ByteWriter::boundary()
{
    // Has to run before the bytes are appended, so that the offset marks the start of the value
    // and a cut there drops the value whole.
    boundaries_.push_back(bytes_.size());
}

ByteWriter& ByteWriter::u8(std::uint8_t value)
{
    boundary();
    append(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t value)
{
    boundary();
    append(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::f32(float value)
{
    boundary();
    append(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::f64(double value)
{
    boundary();
    append(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::f16(float value)
{
    boundary();
    append(bytes_, Imath::half(value).bits());
    return *this;
}

ByteWriter& ByteWriter::raw(const std::string& bytes)
{
    // One boundary covers the whole string. An empty string adds no bytes but still records the
    // offset, which the next write then records again.
    boundary();
    bytes_ += bytes;
    return *this;
}

ByteWriter& ByteWriter::zeros(std::size_t count)
{
    return raw(std::string(count, '\0'));
}

std::size_t ByteWriter::offsetOf(const std::string& name) const
{
    const auto found = names_.find(name);
    if (found == names_.end())
        throw std::out_of_range("no field " + name);
    return found->second;
}

void ByteWriter::patchU32(const std::string& name, std::uint32_t value)
{
    // Replaces bytes in place, so sizes and boundaries stay as they are. The name must stand for a
    // u32 that has already been written, since four bytes are replaced whatever the field holds.
    std::memcpy(bytes_.data() + offsetOf(name), &value, sizeof(value));
}

std::vector<std::pair<Direction, std::vector<Direction>>> sameLights(const std::vector<Direction>& views,
                                                                     const std::vector<Direction>& lights)
{
    std::vector<std::pair<Direction, std::vector<Direction>>> result;
    for (const Direction& view : views)
        result.emplace_back(view, lights);
    return result;
}

std::vector<Direction> ring(int count, float theta, bool withNormal)
{
    std::vector<Direction> result;
    if (withNormal)
        result.emplace_back(0.0f, 0.0f);
    // Steps evenly from azimuth 0 and leaves out the full turn, which would repeat the first
    // direction: a count of 4 gives 0, pi/2, pi and 3 pi/2.
    for (int i = 0; i < count; ++i)
        result.emplace_back(theta, 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(count));
    return result;
}

void writeContainer(ByteWriter& out, const ContainerLayout& layout)
{
    out.field("signature").raw(layout.signature);
    // The size counts its own word but not the signature: 4 (size) + 4 (version) + 240 (zeros) + 4
    // (pixels per mm) + 12 (three floats) = 264. A field added to the header below must be added
    // here too.
    std::uint32_t headerSize = 264;
    if (layout.version >= 2)
        headerSize += 4;
    // The length word and the text both count. The default layout, version 3 with the 14
    // characters of "<measurement/>", gives 264 + 4 + 4 + 14 = 286.
    if (layout.version >= 3)
        headerSize += 4 + static_cast<std::uint32_t>(layout.xml.size());
    headerSize += static_cast<std::uint32_t>(layout.extraHeaderBytes.size());
    out.field("header size").u32(headerSize);
    out.field("version").u32(layout.version);
    out.zeros(80).zeros(80).zeros(80);
    out.field("pixels per mm").f32(9.75f);
    out.f32(1.0f).f32(2.0f).f32(3.0f);
    if (layout.version >= 2)
        out.field("version-2 word").u32(7);
    if (layout.version >= 3) {
        out.field("xml length").u32(static_cast<std::uint32_t>(layout.xml.size()));
        if (!layout.xml.empty())
            out.raw(layout.xml);
    }
    if (!layout.extraHeaderBytes.empty())
        out.raw(layout.extraHeaderBytes);
    out.field("view count").u32(static_cast<std::uint32_t>(layout.views.size()));
    for (const auto& [view, lights] : layout.views) {
        out.f32(view.first).f32(view.second);
        out.field("light count").u32(static_cast<std::uint32_t>(lights.size()));
        for (const Direction& light : lights)
            out.f32(light.first).f32(light.second);
    }
    out.field("width").u32(layout.width);
    out.field("height").u32(layout.height);
    out.field("record count").u32(layout.recordCount);
    // Records take 12 bytes and differ from each other: the first is eight bytes of value 1 and
    // the float 0.5, the second eight bytes of value 2 and 1.5.
    for (std::uint32_t r = 0; r < layout.recordCount; ++r)
        out.raw(std::string(8, static_cast<char>(r + 1))).f32(static_cast<float>(r) + 0.5f);
}

void writeBlock(ByteWriter& out, const BlockLayout& block)
{
    out.field("block").u8(block.scalarSize);
    out.field("block components").u32(block.components);
    out.field("block rows1").u32(block.firstRows);
    out.field("block rows2").u32(block.secondRows);
    // A single row of 1, 2, 3 and so on, one value per component, precedes the two matrices. It is
    // generated here and cannot be set through the layout.
    writeMatrix(out, block.scalarSize, 1, block.components, [](std::uint32_t, std::uint32_t k) {
        return static_cast<float>(k + 1);
    });
    writeMatrix(out, block.scalarSize, block.firstRows, block.components, block.first);
    writeMatrix(out, block.scalarSize, block.secondRows, block.components, block.second);
}

void writeBwf(ByteWriter& out, const BwfLayout& layout)
{
    writeContainer(out, layout.container);
    out.field("stored components").u32(layout.storedComponents);
    out.field("spatial clusters").u32(layout.spatialClusters);
    out.field("angular clusters").u32(layout.angularClusters);
    out.field("colour model").u32(layout.colorModel);
    out.u32(0).u32(0).u32(0);
    // Widened before multiplying, because 65536 x 65536 would wrap to 0 in 32 bits.
    const std::uint64_t texels = std::uint64_t{layout.container.width} * layout.container.height;
    std::uint64_t lights = 0;
    // The first view that lists any lights sets the number for all views, so the pair count only
    // fits layouts whose views list equally many.
    for (const auto& view : layout.container.views) {
        if (!view.second.empty()) {
            lights = view.second.size();
            break;
        }
    }
    const std::uint64_t pairs = layout.container.views.size() * lights;
    for (const BwfLayout::Band& band : layout.bands) {
        writeIndexArray(out, band.spatialCluster, texels, false, "spatial clusters array");
        writeIndexArray(out, band.spatialRow, texels, true, "spatial rows array");
        writeIndexArray(out, band.angularCluster, pairs, false, "angular clusters array");
        writeIndexArray(out, band.angularRow, pairs, true, "angular rows array");
        for (const BlockLayout& block : band.blocks)
            writeBlock(out, block);
    }
}

void writeDfmf(ByteWriter& out, const DfmfLayout& layout)
{
    writeContainer(out, layout.container);
    out.field("stored components").u32(layout.storedComponents);
    out.field("decorrelation").u32(layout.decorrelation);
    // 48 zero bytes in two writes, which puts a boundary after the first 12.
    out.zeros(12).zeros(36);
    for (const BlockLayout& block : layout.blocks)
        writeBlock(out, block);
}

void writeDpvf(ByteWriter& out, const DpvfLayout& layout)
{
    writeContainer(out, layout.container);
    out.field("stored components").u32(layout.storedComponents);
    out.field("decorrelation").u32(layout.decorrelation);
    out.zeros(12).zeros(36);
    out.u32(0).u32(0);
    // The number of blocks per band is not written, so the layout has to hold one for each view of
    // the container.
    for (const auto& band : layout.blocks) {
        for (const BlockLayout& block : band)
            writeBlock(out, block);
    }
}

namespace {

ContainerLayout smallContainer(const std::string& signature)
{
    ContainerLayout container{signature};
    container.xml = renderQualityHeader(1);
    container.views = sameLights({{0.0f, 0.0f}}, ring(3, 0.8f, false));
    container.width = 2;
    container.height = 2;
    container.recordCount = 1;
    return container;
}

float smallValue(std::uint32_t row, std::uint32_t component)
{
    // Multiples of 1/8 in this range are exact in half precision, so nothing is rounded on
    // writing: (2, 1) gives 0.75 - 0.125 = 0.625.
    return 0.25f * static_cast<float>(row + 1) - 0.125f * static_cast<float>(component);
}

} // namespace

ByteWriter smallBwf()
{
    BwfLayout layout;
    layout.container = smallContainer("!BWF08FCR");
    layout.storedComponents = 2;
    layout.spatialClusters = 2;
    layout.angularClusters = 1;
    for (auto& band : layout.bands) {
        // Two clusters of two texels each, hence the 2 second rows below. The angular arrays stay
        // empty, so writeBwf fills in cluster 0 and rows 0 to 2 for one view times three lights,
        // hence the 3 first rows.
        band.spatialCluster = {0, 0, 1, 1};
        band.spatialRow = {0, 1, 0, 1};
        // One block per combination of clusters: 2 spatial x 1 angular.
        for (int b = 0; b < 2; ++b)
            band.blocks.push_back({2, 2, 3, 2, smallValue, smallValue});
    }
    ByteWriter out;
    writeBwf(out, layout);
    return out;
}

ByteWriter smallDfmf()
{
    DfmfLayout layout;
    layout.container = smallContainer("!DFMF08FCR");
    layout.storedComponents = 2;
    layout.decorrelation = 1;
    // 3 angular rows for one view times three lights, then 4 spatial rows for the 2 x 2 texels.
    for (auto& block : layout.blocks)
        block = {2, 2, 3, 4, smallValue, smallValue};
    ByteWriter out;
    writeDfmf(out, layout);
    return out;
}

ByteWriter smallDpvf()
{
    DpvfLayout layout;
    layout.container = smallContainer("!DPVF10FCR");
    layout.storedComponents = 2;
    layout.decorrelation = 3;
    // The row counts are swapped against smallDfmf because the spatial matrix comes first here.
    // One view means one block per band.
    for (auto& band : layout.blocks)
        band.push_back({2, 2, 4, 3, smallValue, smallValue});
    ByteWriter out;
    writeDpvf(out, layout);
    return out;
}

std::string renderQualityHeader(int quality)
{
    return "<measurement><renderquality default=\"" + std::to_string(quality) + "\"/></measurement>";
}

std::uint32_t svbrdfModelWord(std::uint32_t modelId, std::uint32_t shadowType, std::uint32_t channels)
{
    // Packs the shadow type from bit 12 and the channels from bit 16, with the id stored less 6.
    // Ids below 6 would borrow from the upper fields, and a shadow type of 16 or more would run
    // into the channels. For 6, 1, 3 the result is 0x31000.
    return modelId + (shadowType << 12) + (channels << 16) - 6u;
}

void writeSvbrdf(ByteWriter& out, const SvbrdfLayout& layout)
{
    writeContainer(out, layout.container);
    out.field("model word").u32(layout.modelWord);
    out.field("texels");
    for (const float value : layout.texels)
        out.f32(value);
}

ByteWriter smallSvbrdf()
{
    SvbrdfLayout layout;
    layout.container = smallContainer("!SVBRDFR");
    layout.modelWord = svbrdfModelWord(6, 1, 3);
    // Four texels to match the 2 x 2 container, 64 floats in all. Only the fourth value changes,
    // from 0.2 to 0.5, which tells the texels apart.
    for (int texel = 0; texel < 4; ++texel) {
        const float values[16] = {0.0f, 0.0f, 1.0f, 0.2f + 0.1f * texel, 0.3f, 0.4f, 0.5f, 0.5f, 0.5f, 0.3f,
                                  0.1f, 0.0f, 0.0f, 0.0f, 0.0f, -0.2f};
        layout.texels.insert(layout.texels.end(), values, values + 16);
    }
    ByteWriter out;
    writeSvbrdf(out, layout);
    return out;
}

} // namespace KELMIRO::legacy::testing
