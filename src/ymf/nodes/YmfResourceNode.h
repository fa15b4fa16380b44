#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfNodeKinds.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vk {
template <class T>
class Image;
}

namespace KELMIRO::utils {
template <class T>
class Texture;
}

namespace ymf {

class YmfColorSpecNode;
class YmfRepresentationInfoNode;
class YmfRepresentationNode;
class YmfResourceLookupOperatorNode;

// The abstract resource: data, uniform values, colours, mip-maps and the
// resource containers. Has no type name of its own.
//
// A nested resource takes its physical size, texture origin, type, layout
// and colour specification from the nearest enclosing resource that stores
// one. Files of stored major version 0 kept some of these in the metadata of
// the representation that uses the resource; the readers fall back to those
// places unless `noLegacy` asks them not to.
//
// Readers answer false, 0, an empty value or the caller's default for
// anything missing or mis-shaped; they do not throw. Writers answer false
// when nothing or not all was written (a read-only file included).
class YmfResourceNode : public YmfRegularNode
{
public:
    const std::string& getTypeName() const override = 0;

    bool isResource() const override { return true; }

    // ---- resource operations, per class --------------------------------
    // Whether the resource is an image-like field over the surface.
    virtual bool isSpatial() const = 0;
    virtual std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const;
    virtual std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const;
    virtual float widthMM(float defaultValue, bool noLegacy) const;
    virtual float heightMM(float defaultValue, bool noLegacy) const;
    // Scalar floats "WidthMM" / "HeightMM"; false for classes without a size.
    virtual bool setWidthMM(float value);
    virtual bool setHeightMM(float value);
    // Empty for classes without an origin.
    virtual TextureOrigin getTextureOrigin(const TextureOrigin& defaultValue, bool noLegacy) const;
    // The empty value removes "TextureOrigin".
    virtual bool setTextureOrigin(const TextureOrigin& origin);
    virtual bool readUniformColor(float values[3]) const;
    virtual bool readSpectrum(std::vector<float>& wavelengths, std::vector<float>& values) const;
    virtual bool readWavelengths(std::vector<float>& wavelengths) const;
    virtual bool isSpectral() const;
    virtual int dataRank() const;
    // 0 when the index is out of range.
    virtual std::uint64_t dimension(int index) const;
    // One level; foldExtraAxes folds every axis but "V" and "U" into the
    // channels. The image is left as it was when nothing can be read.
    virtual bool readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const;
    virtual bool readScalar(float* value) const;
    virtual bool readValues(std::vector<float>& values) const;
    // Every level, each as a texture.
    virtual bool readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const;
    virtual ResourceKind resourceKind() const = 0;
    virtual bool isStoredAsHalf() const;

    // ---- colour specification --------------------------------------------
    // The colour specification linked from this resource or an enclosing
    // one; without one and unless ownOnly is set, the one that the legacy
    // representation info names.
    YmfColorSpecNode* getColorSpec(bool ownOnly) const;
    // The "ColorSpec" link, else the older "RColorSpec" name in the file's
    // "com.vemko.ColorSpecs", of this resource or the nearest enclosing one.
    YmfColorSpecNode* findColorSpecLink() const;
    // The colour specification that a node's "RColorSpec" names in the
    // file's "com.vemko.ColorSpecs"; used on representation-info nodes.
    static YmfColorSpecNode* findLegacyColorSpec(const YmfBaseNode* node);
    // Whether spectral values can be had: always for other types than
    // "Color", without a colour specification or with a spectral one; a
    // non-spectral one needs a non-empty "ToSpectralMatrix".
    bool canProvideSpectra(bool assumeYes) const;

    // ---- type and layout -------------------------------------------------
    resource::ResourceType getType(const resource::ResourceType& defaultValue, bool noLegacy) const;
    // The empty type removes "Type" (and with withLayout "Layout"); any other
    // is written, with withLayout together with the type's default layout
    // (on spatial resources only).
    bool setType(const resource::ResourceType& type, bool withLayout);
    // The axis names of "Data" stored on this resource or an enclosing one;
    // unless ownOnly is set, legacy files also offer their "Dimensions".
    bool getLayout(std::vector<std::wstring>& names, bool ownOnly) const;
    // An empty list removes "Layout"; other lists are stored on spatial
    // resources only.
    bool setLayout(const std::vector<std::wstring>& names);
    // The extent of the first "Data" axis that the layout names so.
    bool axisSizeByName(const std::wstring& name, std::uint32_t& size) const;
    // The stored axes in the order they are read into an image: row axis,
    // column axis, then the others in ascending order.
    bool getAxisOrder(std::vector<int>& order) const;
    // As getAxisOrder; extraDims receives the extents of the axes after the
    // first two when there are four or more.
    bool getAxisOrderAndExtraDims(std::vector<int>& order, std::vector<std::uint64_t>& extraDims) const;
    // readTextures with folding, and the order to store them back with
    // writeImagesWithAxes.
    bool readTexturesWithAxes(std::vector<KELMIRO::utils::Texture<float>>& textures, std::vector<int>& order,
                              std::vector<std::uint64_t>& extraDims) const;

    // ---- users of the resource -------------------------------------------
    YmfRepresentationInfoNode* findLegacyRepresentationInfo() const;
    // Every lookup operator of the material (else of the file) once per
    // location that resolves to this resource.
    void findReferencingLookupOperators(std::vector<YmfResourceLookupOperatorNode*>& operators) const;
    // The representations of the file's materials that read this resource.
    void findUsingRepresentations(std::vector<YmfRepresentationNode*>& representations) const;
    // The names from below the outermost enclosing resource ("A/B"); empty
    // for a resource that is not inside another.
    std::string getResourcePath() const;

    // ---- writers -----------------------------------------------------------
    // A writer that needs another class than this node's (a data node, a
    // uniform or a mip-map) replaces this node under its parent by an empty
    // node of that class and writes into it; this object then no longer
    // stands for a node of the file, and callers look the resource up again
    // by name. A reused mip-map loses its levels first.

    // "Data" of a data node with the given extents (none: a scalar); as half
    // floats on request, which needs extents.
    bool writeData(const float* values, const std::vector<std::uint64_t>& dims, bool asHalf);
    bool writeUniformScalar(float value);
    // An empty list removes "Data".
    bool writeUniformValues(const std::vector<float>& values);
    // "Data" [height, width, channels] (with the depth in front when above
    // 1); with asMipMap an image of more than one pixel becomes a mip-map of
    // its successively halved levels.
    bool writeImage(const vk::Image<float>& image, bool asMipMap, bool asHalf);
    // One image as data (a single pixel as a uniform unless forceData is
    // set), several as the levels of a mip-map. An empty list is refused.
    bool writeImages(const std::vector<KELMIRO::utils::Texture<float>>& images, bool forceData, bool asHalf);
    // Stores an image that readTexturesWithAxes read, back in the stored
    // axis order; refused when extraDims do not make up the channels.
    bool writeImageWithAxes(const vk::Image<float>& image, const std::vector<int>& order,
                            const std::vector<std::uint64_t>& extraDims, bool asHalf);
    bool writeImagesWithAxes(const std::vector<KELMIRO::utils::Texture<float>>& images, const std::vector<int>& order,
                             const std::vector<std::uint64_t>& extraDims, bool asHalf);
    // Image data on this node itself, whatever its class: "Data" of 32-bit
    // floats [height, width, channels] (the fill value zero without data),
    // its datatype tags cleared and its "ymf.flags" set to `flags`; the
    // physical size through setWidthMM and setHeightMM; with a colour
    // specification the link "ColorSpec" to it. False, writing nothing, when
    // the extents overflow 64 bits or the file is read-only; false too when
    // a part could not be written (a class without a physical size, say).
    bool writeImageData(const float* data, std::uint64_t width, std::uint64_t height, float physicalWidth,
                        float physicalHeight, std::uint64_t channels, const YmfColorSpecNode* colorSpec,
                        std::int32_t flags);

protected:
    // Shared answers of the data-like classes.
    bool colourConditionHolds(YmfColorSpecNode** spec = nullptr) const;
    bool readSpecWavelengths(std::vector<float>& wavelengths) const;
    // "WidthPixel" / "HeightPixel" of this node or the nearest enclosing
    // resource that stores it.
    bool findPixelSizeByWalk(const std::string& datasetName, std::uint32_t& value) const;
    // The walk, then the legacy representation info, then the default.
    std::uint32_t storedPixelSize(const std::string& datasetName, std::uint32_t defaultValue, bool noLegacy) const;
    bool findSizeMMByWalk(const YmfResourceNode* start, const std::string& datasetName, float& value) const;
    // Whether the legacy fallbacks apply: noLegacy clear and a file of
    // stored major version 0.
    bool legacyGateOpen(bool noLegacy) const;
    // The legacy value of a size dataset on the representation info: true
    // when the search ends here (the info exists), value then being the
    // stored one or the default.
    bool legacyInfoPixels(bool noLegacy, const std::string& datasetName, std::uint32_t defaultValue,
                          std::uint32_t& value) const;
    bool legacyInfoMM(bool noLegacy, const std::string& datasetName, float defaultValue, float& value) const;
    bool writeSizeMM(const std::string& datasetName, float value);
};

// A one-dimensional float dataset (a non-empty scalar counts as one), half
// floats widened; the vector is resized to its element count. False, and the
// vector unchanged, when it is absent, empty or of another rank.
bool readFloatArray(const YmfBaseNode* node, const std::string& datasetName, std::vector<float>& values);

} // namespace ymf
