/*
 * Turns a CpacLayout into a complete file image in a ByteWriter. writeCpac walks the layout's
 * chunk list, and writeCpacChunk frames the body that the matching writer appends. Sizes stand
 * before the data they measure, so they are written as 0 and patched once the data is there. The
 * body writers take their counts from the same layout, which keeps the chunks consistent with each
 * other, and named fields let callers change single values afterwards.
 */
#include "legacy/testing/CpacFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KELMIRO::legacy::testing {

namespace {

// Binds all names to the same low word and their " high" forms to the upper word that follows. A
// chunk size thus gets a readable name and a unique one for the same bytes.
void u64(ByteWriter& out, const std::vector<std::string>& names, std::uint64_t value)
{
    for (const std::string& name : names)
        out.field(name);
    out.u32(static_cast<std::uint32_t>(value));
    for (const std::string& name : names)
        out.field(name + " high");
    out.u32(static_cast<std::uint32_t>(value >> 32));
}

void patchU64(ByteWriter& out, const std::string& name, std::uint64_t value)
{
    out.patchU32(name, static_cast<std::uint32_t>(value));
    out.patchU32(name + " high", static_cast<std::uint32_t>(value >> 32));
}

// Copies the bits unchanged, so a negative patch side reaches the file as it is: -1 becomes
// 0xFFFFFFFF.
void i32(ByteWriter& out, std::int32_t value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    out.u32(bits);
}

// Height of the direction on the unit sphere. The point (0.5, 0.5) is the centre and gives 1;
// (0.7, 0.5) has x = 0.4 and r2 = 0.16, so 0.84 / 1.16, about 0.72. Points outside the unit circle
// give a negative height.
float viewZ(const CpacPoint& point)
{
    const float x = 2.0f * point.first - 1.0f;
    const float y = 2.0f * point.second - 1.0f;
    const float r2 = x * x + y * y;
    return (1.0f - r2) / (1.0f + r2);
}

void writeHead(ByteWriter& out, const CpacLayout& layout)
{
    out.zeros(12);
    out.field("HEAD patch side");
    i32(out, layout.patchSide);
    out.field("HEAD channels");
    i32(out, layout.channels);
    out.zeros(16);
}

void writeMeta(ByteWriter& out, const CpacLayout& layout)
{
    const auto xmlLength = static_cast<std::uint32_t>(layout.xml.size());
    // 272 counts the bytes from this size field through the xml length: 4 + 4 + 240 + 4 + 12 + 4 +
    // 4. The three synth words after the xml are not included, so a new field before the xml must
    // raise this number.
    out.field("META header size").u32(272 + xmlLength);
    out.field("META version").u32(3);
    out.zeros(80).zeros(80).zeros(80);
    out.field("META pixels per mm").f32(12.5f);
    out.f32(1.0f).f32(1.0f).f32(1.0f);
    out.u32(0);
    out.field("META xml length").u32(xmlLength);
    if (!layout.xml.empty())
        out.raw(layout.xml);
    out.field("META synth width").u32(layout.synthWidth);
    out.field("META synth height").u32(layout.synthHeight);
    out.field("META compression").u32(layout.compression);
}

void writeSamples(ByteWriter& out, const CpacLayout& layout)
{
    out.field("SMPL view count").u32(static_cast<std::uint32_t>(layout.views.size()));
    out.field("SMPL light count").u32(static_cast<std::uint32_t>(layout.lights.size()));
    out.field("SMPL isotropic").u32(1);
    for (const CpacPoint& p : layout.views)
        out.f32(p.first).f32(p.second);
    for (const CpacPoint& p : layout.lights)
        out.f32(p.first).f32(p.second);
}

void writeSynth(ByteWriter& out, const CpacLayout& layout)
{
    const auto pairs = static_cast<std::uint32_t>(layout.views.size() * layout.lights.size());
    out.field("SYNT count").u32(pairs);
    // A zero or negative side gives no columns, avoiding a division by zero and a negative side
    // turned into a huge unsigned one.
    const std::uint32_t columns
        = layout.patchSide > 0 ? layout.synthWidth / static_cast<std::uint32_t>(layout.patchSide) : 0;
    std::uint32_t next = 0;
    for (std::uint32_t v = 0; v < layout.views.size(); ++v) {
        const std::uint32_t rows = cpacRowsOfView(layout, layout.views[v]);
        for (std::uint32_t l = 0; l < layout.lights.size(); ++l) {
            out.field("SYNT view index").u32(v);
            out.field("SYNT light index").u32(l);
            out.field("SYNT width").u32(columns);
            out.field("SYNT height").u32(rows);
            // The counter runs on across pairs and wraps at patchCount, so indices stay valid: the
            // default layout writes 0, 1, 2, 0, 1, 2 for its first pair. With no patches it writes
            // 0 rather than taking a remainder by zero.
            for (std::uint32_t i = 0; i < columns * rows; ++i)
                out.u32(layout.patchCount == 0 ? 0 : next++ % layout.patchCount);
        }
    }
}

void writePatches(ByteWriter& out, const CpacLayout& layout)
{
    // Negative values are raised to 0 before the cast, which would otherwise turn them into an
    // enormous sample count.
    const std::uint64_t side = static_cast<std::uint64_t>(std::max(layout.patchSide, 0));
    const std::uint64_t channels = static_cast<std::uint64_t>(std::max(layout.channels, 0));
    for (std::uint32_t p = 0; p < layout.patchCount; ++p) {
        out.field("PTCH patch");
        // A repeatable pattern from -0.1 to 0.39 that varies with patch and sample and includes
        // negative values. Patch 1, sample 2 gives 13 % 50, hence 0.03.
        for (std::uint64_t i = 0; i < side * side * channels; ++i)
            out.f16(0.01f * static_cast<float>((p * 7 + i * 3) % 50) - 0.1f);
    }
}

void writeLightTable(ByteWriter& out, const CpacLayout& layout)
{
    const std::uint32_t n = layout.tableResolution;
    // The cells are counted first because the count precedes the entries. Only centres inside the
    // unit circle count: for n = 4 they lie at -0.75, -0.25, 0.25 and 0.75, the four corners have
    // r2 = 1.125 and drop out, and 12 cells remain.
    std::uint64_t cells = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float y = ((static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 0.5f) * 2.0f;
        for (std::uint32_t j = 0; j < n; ++j) {
            const float x = ((static_cast<float>(j) + 0.5f) / static_cast<float>(n) - 0.5f) * 2.0f;
            if ((1.0f - x * x - y * y) / (x * x + y * y + 1.0f) > 0.0f)
                ++cells;
        }
    }
    out.field("LIPL version").u32(1);
    out.field("LIPL resolution").u32(n);
    u64(out, {"LIPL count"}, cells);
    for (std::uint64_t c = 0; c < cells; ++c) {
        out.field("LIPL entry");
        // The indices are fixed, so they are in range only if the layout has at least three
        // lights. The weights below add up to 1.
        i32(out, 0);
        i32(out, 1);
        i32(out, 2);
        out.f32(0.5f).f32(0.3f).f32(0.2f);
    }
}

void writeEdits(ByteWriter& out, const CpacLayout& layout)
{
    out.field("EDIT version").u32(1);
    // No entry count is written, so only the chunk size tells where the edits end.
    for (const auto& [name, value] : layout.edits) {
        out.field("EDIT name length").u32(static_cast<std::uint32_t>(name.size()));
        if (!name.empty())
            out.raw(name);
        out.f32(value);
    }
}

} // namespace

std::uint32_t cpacRowsOfView(const CpacLayout& layout, const CpacPoint& view)
{
    if (layout.patchSide <= 0)
        return 0;
    const auto rows = static_cast<float>(layout.synthHeight / static_cast<std::uint32_t>(layout.patchSide));
    // The clamp keeps acos within its domain. The rounding of acos and cos matters because ceil
    // can turn a tiny difference into a whole row, so simplifying this to viewZ could change the
    // count.
    const float c = layout.compression == 4 ? 1.0f : std::cos(std::acos(std::clamp(viewZ(view), -1.0f, 1.0f)));
    const float count = std::ceil(rows * c);
    // Views below the horizon give a count of zero or less and get no rows; converting a negative
    // float to unsigned would be undefined.
    return count > 0.0f ? static_cast<std::uint32_t>(count) : 0;
}

void writeCpacChunk(ByteWriter& out, const std::string& id, const std::function<void(ByteWriter&)>& body)
{
    out.field(id + " chunk").raw(id);
    // Names keep their first offset only; the offset makes this chunk's own.
    const std::string sizeName = "#size@" + std::to_string(out.size());
    u64(out, {id + " size", sizeName}, 0);
    // Taken after the size field, so the patched size covers the body alone, without identifier or
    // size.
    const std::size_t start = out.size();
    body(out);
    patchU64(out, sizeName, out.size() - start);
}

void writeCpac(ByteWriter& out, const CpacLayout& layout)
{
    out.field("magic").raw("CPAC");
    u64(out, {"payload size"}, 0);
    // Starts after the magic and the size field, so the payload is 12 bytes shorter than the file
    // when the writer began empty.
    const std::size_t start = out.size();
    for (const std::string& id : layout.chunks) {
        // The body runs before writeCpacChunk returns, so capturing id and layout by reference is
        // fine. An identifier without a branch appends nothing and keeps size 0.
        writeCpacChunk(out, id, [&](ByteWriter& body) {
            if (id == "HEAD")
                writeHead(body, layout);
            else if (id == "META")
                writeMeta(body, layout);
            else if (id == "BRDF")
                body.raw(layout.brdfText);
            else if (id == "SMPL")
                writeSamples(body, layout);
            else if (id == "SYNT")
                writeSynth(body, layout);
            else if (id == "PTCH")
                writePatches(body, layout);
            else if (id == "LIPL")
                writeLightTable(body, layout);
            else if (id == "EDIT")
                writeEdits(body, layout);
        });
    }
    patchU64(out, "payload size", out.size() - start);
}

ByteWriter smallCpac()
{
    CpacLayout layout;
    // With these two edits the EDIT body is 36 bytes: 4 for the version, 19 for the 11-letter name
    // and 13 for the 5-letter one.
    layout.edits = {{"Flake_Scale", 2.0f}, {"Gloss", 3.0f}};
    ByteWriter out;
    writeCpac(out, layout);
    return out;
}

} // namespace KELMIRO::legacy::testing
