#pragma once

#include "ymf/nodes/YmfRepresentationNode.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Representations that hold measured or tabulated data of their own.

namespace ymf {

class YmfTabulatedBrdfNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::TabulatedBrdf; }

    // The "Type" of a tabulated BRDF or a flakes BTF node by name; the
    // default when absent, the empty value for an empty text.
    static TabulatedBrdfType tabulatedBrdfType(const YmfBaseNode& node, const TabulatedBrdfType& defaultValue = {});
};

class YmfFlakesBtfNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::FlakesBtf; }
};

// The flakes of a car paint: texture patches ("Patches": patch count x
// patch height x patch width x channels, each element the bit pattern of a
// half float), the light and view directions ("Lights", "Views": n x 3) and
// the synthesis size ("SynthSize", "PatchesWidthMM", "PatchesHeightMM").
class YmfCarpaintFlakesNode : public YmfRepresentationNode
{
public:
    using Direction = std::array<float, 3>;

    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Other; }

    // The extents of a four-dimensional "Patches"; 0 without one.
    std::uint64_t numPatches() const;
    std::uint64_t patchHeight() const;
    std::uint64_t patchWidth() const;
    std::uint64_t patchChannels() const;

    // Allocates "Patches" without data. Chunks hold about chunkElements
    // values, filled from the last axis to the first; 0 means one patch per
    // chunk. False when nothing was created (a read-only file).
    bool createPatches(std::uint64_t count, std::uint64_t height, std::uint64_t width, std::uint64_t channels,
                       std::uint64_t chunkElements);
    // Patches first .. first + n - 1 from or into `data`, which holds n whole
    // patches. False without "Patches" (writing also logs a warning), when
    // it is not four-dimensional, or when the range leaves it.
    bool writePatches(std::uint64_t first, std::uint64_t n, const std::uint16_t* data);
    bool readPatches(std::uint64_t first, std::uint64_t n, std::uint16_t* data) const;

    // One direction per row; false when the dataset is absent or its element
    // count is no multiple of three.
    bool readLights(std::vector<Direction>& lights) const;
    bool readViews(std::vector<Direction>& views) const;
    // Written as n x 3 floats; false when the write was refused.
    bool writeLights(const std::vector<Direction>& lights);
    bool writeViews(const std::vector<Direction>& views);
};

// Stored as "com.vemko.Volumetric".
class YmfVolumetricRepresentationNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Volumetric; }
    bool defaultRepresentationClass(RepresentationClass& out) const override;

    // "PhaseFunction" by name (empty text: the empty value); when absent the
    // given default, or "HenyeyGreenstein" when none is given.
    PhaseFunction phaseFunction(const PhaseFunction& defaultValue = {}) const;
};

class YmfSparseRepresentationNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Other; }
};

} // namespace ymf
