#pragma once

#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfColorSpecCacheEntry.h"

#include <boost/shared_ptr.hpp>

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <string>

namespace vk {
class ColorTransform;
class SpectrumArray;
} // namespace vk

namespace ymf {
class YmfBaseNode;
class YmfColorSpecNode;
class YmfFile;
} // namespace ymf

namespace ymf::resource {

class YmfMaterialItem;

class SpectralProjectionSpec;

// What the channels of a colour value or of a resource mean: a non-spectral
// colour space or spectral samples. Specifications are immutable once made
// and are always held through boost::shared_ptr to const (made with
// boost::make_shared), so that a file's colour-spec cache can hand the same
// object to every reader and any thread may use them; an operation that
// would change one returns a new one. The name takes no part in any
// comparison.
class ColorSpec : public YmfColorSpecCacheEntry
{
public:
    explicit ColorSpec(std::string name);
    ~ColorSpec() override = 0;

    const std::string& getName() const noexcept { return name; }

    virtual bool isValid() const = 0;
    // fromExampleSpectra: a reconstruction derived without example spectra
    // does not count.
    virtual bool hasSpectralReconstruction(bool fromExampleSpectra) const = 0;
    virtual bool isSpectral() const = 0;
    // Whether channel values of a non-negative spectrum can be negative.
    virtual bool allowsNegativeValues() const = 0;
    virtual std::size_t channelCount() const = 0;
    // On refusal the reason replaces *reason when one is passed.
    virtual bool isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const = 0;
    // Sets the lowest version the kind can be stored in and answers whether
    // this specification can be stored there.
    virtual bool minimumVersion(YmfVersion& version) const = 0;
    // This specification with a spectral reconstruction learnt from the
    // example spectra (may hold none) by the solver of `mode`, or itself when
    // it needs none; force rebuilds it from given examples. Throws
    // boost::bad_weak_ptr when it is its own result and no shared pointer
    // owns it, std::invalid_argument for a mode outside 0 to 5 when a
    // reconstruction is built.
    virtual boost::shared_ptr<const ColorSpec> withSpectralReconstruction(const vk::SpectrumArray& exampleSpectra,
                                                                          int mode, bool force) const = 0;
    // Same stored description / same meaning / same meaning within numeric
    // tolerances.
    virtual bool isEqual(const ColorSpec& other) const = 0;
    virtual bool isEquivalent(const ColorSpec& other) const = 0;
    virtual bool isFuzzyEqual(const ColorSpec& other) const = 0;

    // Colour transforms; an empty pointer when there is none. None of them
    // throws or logs. `wavelengthMode` says how a spectral grid meets a
    // projection's curves: 0 curves resampled onto the grid, 1 both onto
    // their common wavelengths, 2 onto a 1 nm grid over their overlap.
    // `reconstructionMode` non-zero lets a conversion that needs a spectral
    // reconstruction this specification lacks use its default one, derived
    // with that mode.
    //
    // From these channels to those of the projection.
    virtual std::shared_ptr<const vk::ColorTransform> transformToProjection(const SpectralProjectionSpec& target,
                                                                            int wavelengthMode) const = 0;
    // From these channels to those of the target.
    virtual std::shared_ptr<const vk::ColorTransform> transformTo(const ColorSpec& target, int wavelengthMode,
                                                                  int reconstructionMode) const = 0;
    // From spectra sampled at the wavelengths to these channels.
    virtual std::shared_ptr<const vk::ColorTransform> fromSpectral(const Eigen::VectorXf& wavelengths,
                                                                   int wavelengthMode) const = 0;
    // From these channels to spectra at the wavelengths.
    virtual std::shared_ptr<const vk::ColorTransform> toSpectral(const Eigen::VectorXf& wavelengths) const = 0;

    // Writes the specification into a colour-spec node; false when a
    // non-spectral one cannot write its projection or reconstruction.
    virtual bool write(YmfColorSpecNode* node) const = 0;

    // The node of the file's "com.vemko.ColorSpecs" that holds this
    // specification: the node it was last written to or read from in this
    // file, else a node of its name (or the name with "_1", "_2", ...) that
    // holds an equivalent one (rewritten unless equal), else a new one; never
    // a node of a version above `version`. Null without file, when the
    // version cannot store it (logged as a warning) or when writing fails.
    // Throws boost::bad_weak_ptr when no shared pointer owns the
    // specification. Defined with the storage readers.
    YmfColorSpecNode* writeToFile(YmfFile* file, const YmfVersion& version) const;

    // withSpectralReconstruction without examples and without force.
    boost::shared_ptr<const ColorSpec> withDefaultSpectralReconstruction(int mode) const;
    // With the examples a material node keeps as "ExampleReflectanceSpectra"
    // (none when the node or the child is absent), mode 1.
    boost::shared_ptr<const ColorSpec> withSpectralReconstructionFromNode(const YmfBaseNode* materialNode,
                                                                          bool force) const;
    // With the example spectra of a material item (none without one), mode
    // 1. Defined with the material item.
    boost::shared_ptr<const ColorSpec> withSpectralReconstructionFromMaterial(const YmfMaterialItem* material,
                                                                              bool force) const;

    // 1.6.1 for a spectral specification, 1.0.0 otherwise.
    YmfVersion requiredFileVersion() const;

private:
    std::string name;
};

} // namespace ymf::resource
