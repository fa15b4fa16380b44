#pragma once

#include "translucency/Curve.h"

#include <filesystem>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace vk {
template <typename T> class Image;
} // namespace vk

namespace KELMIRO::translucency {

class Light;
class SceneObjectCreator;
class BackingDefinition;
class SampleGeometryDefinition;
class MultiThicknessChipDefinition;
struct SpectralConfig;
class TranslucentMaterial;

// Debug output of a fitting object: written only when the folder is set and
// the level positive; each parent hands its children a sub-folder and one
// level less, so the level bounds how deep the tree writes.
class ProcessingBase
{
public:
    // Creates the folder and its missing parents when enabled.
    virtual void setDebugOutput(const std::filesystem::path& folder, int level);

    // Only while enabled: the child writes into folder / name (folder for an
    // empty name) with one level less.
    void forwardDebugOutput(ProcessingBase& child, const std::string& name) const;
    // Only while enabled: a half-float OpenEXR file folder / name. Throws
    // std::runtime_error "Cannot open file <path> for writing" when it
    // cannot be written.
    void writeDebugImage(const vk::Image<float>& image, const std::string& name) const;

    bool isDebugEnabled() const noexcept { return debugEnabled; }
    const std::filesystem::path& getDebugFolder() const noexcept { return debugFolder; }
    int getDebugLevel() const noexcept { return debugLevel; }

protected:
    ProcessingBase() = default;
    ProcessingBase(const ProcessingBase&) = default;
    ProcessingBase& operator=(const ProcessingBase&) = default;
    // Objects are destroyed through their most-derived type.
    ~ProcessingBase() = default;

    std::filesystem::path debugFolder;
    bool debugEnabled = false;
    int debugLevel = 0;
};

// Base of the fitting objects and scope of the measured data they share.
class FittingBase : public ProcessingBase
{
public:
    // The light of a measured configuration, turned into a render light for
    // a spectral configuration.
    class DataLightSource
    {
    public:
        virtual ~DataLightSource() = default;
        virtual std::shared_ptr<Light> createLight(const SpectralConfig& config) const = 0;
        virtual bool isTransmission() const = 0;
    };

    // Defined in FittingDataSet.h.
    class DataSet;

protected:
    FittingBase() = default;
    FittingBase(const FittingBase&) = default;
    FittingBase& operator=(const FittingBase&) = default;
    ~FittingBase() = default;
};

// Debug writers. Each creates or truncates its text file; numbers are
// written in general notation with the given significant digits.
// writeFloatList, writeDoubleList and writeMaterialParameters throw
// std::runtime_error "Cannot open file <path> for writing", writeCurves
// "Cannot open file <path>".
void writeFloatList(const std::vector<float>& values, const std::filesystem::path& path, int precision = 6);
void writeDoubleList(const std::vector<double>& values, const std::filesystem::path& path, int precision = 6);
// Per curve a header line (the spot count once per channel), then per spot
// writeSpot and its values.
void writeCurves(const std::vector<Curve>& curves, const std::filesystem::path& path);
// Corners, height and weight separated as "x0 y0\tx1 y1\t...\theight\tweight".
void writeSpot(std::ostream& stream, const Spot& spot);
// One "sigmaA sigmaS" line per channel that both coefficients have.
void writeMaterialParameters(const TranslucentMaterial& material, const std::filesystem::path& path, int precision = 6);

} // namespace KELMIRO::translucency
