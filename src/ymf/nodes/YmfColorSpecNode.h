#pragma once

#include "ymf/colorspec/ColorSpecEnumerations.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfVersionedRegularNode.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace ymf {

class YmfSpectralSpecNode;
class YmfSpectrumArrayNode;
class YmfSpectrumNode;

// A colour specification stored in the file's "com.vemko.ColorSpecs". The
// values a specification writes and their meaning belong to the colour
// specifications; this node keeps them in its layout.
//
// The `invalidate` flag of the modifying operations first drops the file's
// cached specification of this node (see uncache), also when nothing is
// written afterwards. The modifying operations answer whether everything
// they were asked to store is stored: false when a write was refused on a
// read-only file or a child could not be had.
class YmfColorSpecNode : public YmfVersionedRegularNode
{
public:
    // x, y
    using Chromaticity = std::array<float, 2>;
    // Row-major 3 x 3.
    using ColorMatrix = std::array<float, 9>;

    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // Drops the specification that the node's file caches for this node's
    // path, so that the next reader reads the node again.
    void uncache();

    // The stored "Type": the given default when it is absent ("NonSpectral"
    // for an empty default), the empty value for an empty text.
    resource::ColorSpecType readType(const resource::ColorSpecType& defaultType = {}) const;
    // The type with the rules of files older than 1.6.1, which stored no
    // trustworthy "Type": there only a 1.6.0 node with wavelengths is
    // spectral.
    resource::ColorSpecType getType() const;
    // 1.6.1 for a stored "Type" of "Spectral", else 1.0.0; the storage sets
    // the node's "Version" to it after writing.
    YmfVersion requiredFileVersion() const;

    // Without overwrite an existing matrix of the name stays and false is
    // answered.
    bool setColorMatrix(const std::string& name, const ColorMatrix& values, bool overwrite, bool invalidate);
    // Every matrix of nine values, by name; false when there is none.
    bool readColorMatrices(std::map<std::string, ColorMatrix>& matrices) const;

    bool setPrimaries(const Chromaticity& red, const Chromaticity& green, const Chromaticity& blue, bool invalidate);
    bool setWhitePoint(const Chromaticity& white, bool invalidate);
    bool readRedPrimary(Chromaticity& red) const;
    bool readGreenPrimary(Chromaticity& green) const;
    bool readBluePrimary(Chromaticity& blue) const;
    bool readWhitePoint(Chromaticity& white) const;
    // Resizes to three pairs and reads red, green and blue into them, up to
    // the first that is missing.
    bool readPrimaries(std::vector<Chromaticity>& primaries) const;

    // An empty value removes the stored one and creates nothing.
    bool setIlluminant(const resource::CIEIlluminant& illuminant, bool invalidate);
    bool setTristimulusMethod(const resource::TristimulusMethod& method, bool invalidate);
    bool setObserver(const resource::CIEObserver& observer, bool invalidate);
    // The empty value when nothing or an empty text is stored.
    resource::CIEIlluminant getIlluminant() const;
    resource::TristimulusMethod getTristimulusMethod() const;
    resource::CIEObserver getObserver() const;

    // "com.vemko.SpectralSpec", or "SpectralSpec" in older files (kept under
    // that name); created as the former on request.
    YmfSpectralSpecNode* getSpectralSpec(bool create, bool invalidate);
    YmfSpectralSpecNode* findSpectralSpec() const;
    YmfSpectrumArrayNode* getToSpectralMatrix(bool create, bool invalidate);
    YmfSpectrumArrayNode* findToSpectralMatrix() const;
};

// The spectral projection of a colour specification: the spectral responses
// of its channels and the spectrum of the light they are weighted with.
class YmfSpectralSpecNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    YmfSpectrumArrayNode* getSpectralResponse(bool create);
    YmfSpectrumNode* getLightSpectrum(bool create);
};

} // namespace ymf
