#pragma once

#include "legacy/testing/LegacyFileWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Builds CPAC car-paint files byte by byte from their chunk layouts, for
// tests, seeds and the importers' tests. Fields are named "<chunk> <field>"
// (for example "HEAD size", "SMPL view count", "PTCH size") so a test can
// forge them afterwards; u64 fields have a second name ending in " high" for
// their upper half.
namespace KELMIRO::legacy::testing {

// A direction as its stereographic point (u, v).
using CpacPoint = std::pair<float, float>;

struct CpacLayout
{
    std::int32_t patchSide = 2;
    std::int32_t channels = 3;
    std::string xml = "<measurement/>";
    std::uint32_t synthWidth = 4;
    std::uint32_t synthHeight = 6;
    // 4: no solid-angle compression.
    std::uint32_t compression = 4;
    std::string brdfText = "CARPAINT(1)\n3,(1.5,0.2,1,0.1,0.04),(-1,2,2,2),"
                           "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24)";
    std::vector<CpacPoint> views{{0.5f, 0.5f}, {0.7f, 0.5f}};
    std::vector<CpacPoint> lights{{0.5f, 0.5f}, {0.6f, 0.5f}, {0.5f, 0.6f}};
    std::uint32_t patchCount = 3;
    // Light interpolation table resolution; every cell holds lights 0, 1, 2.
    std::uint32_t tableResolution = 4;
    std::vector<std::pair<std::string, float>> edits;
    // Chunks in file order; any identifier not listed below is written as an
    // empty-bodied chunk of that name ("XTRA").
    std::vector<std::string> chunks{"HEAD", "META", "BRDF", "SMPL", "SYNT", "PTCH", "LIPL", "EDIT"};
};

// The synthesis rows of a view as the reader derives them.
std::uint32_t cpacRowsOfView(const CpacLayout& layout, const CpacPoint& view);

// Magic, payload size and the chunks; the payload size is patched to the
// chunks written.
void writeCpac(ByteWriter& out, const CpacLayout& layout);
// One chunk: identifier, u64 body size (patched to the body written by
// `body`), body.
void writeCpacChunk(ByteWriter& out, const std::string& id, const std::function<void(ByteWriter&)>& body);

// The small valid file of the default layout with two edits.
ByteWriter smallCpac();

} // namespace KELMIRO::legacy::testing
