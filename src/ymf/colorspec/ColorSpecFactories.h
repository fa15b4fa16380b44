#pragma once

#include "utils/ChromaticitiesToXYZMatrix.h"
#include "vk/image/MatrixT.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace ymf::resource {

class ColorSpec;
class NonSpectralColorSpec;

// A linear RGB space by its matrix to CIE XYZ (column-vector form). With
// asColorSpace the matrix is first turned into primaries and a white point
// and the specification is named after that space when the library knows it
// (throws std::invalid_argument when the matrix gives no chromaticities);
// otherwise the matrix is the projection's linear transform and `name` the
// name.
boost::shared_ptr<const ColorSpec> makeColorSpecFromMatrix(const vk::MatrixT<float, 3, 3>& toXYZ, bool asColorSpace,
                                                           const std::string& name);

// Projected by the space's chromaticities (keepMatrix also hands over its
// matrix), named after the space when the library knows it, else
// `fallbackName`.
boost::shared_ptr<const ColorSpec> makeColorSpecFromColorSpace(const KELMIRO::utils::TrichromaticColorSpace& space,
                                                               bool keepMatrix, const std::string& fallbackName);

// makeColorSpecFromColorSpace of the space without its matrix, named
// "custom" when the library has no name for it.
boost::shared_ptr<const ColorSpec> makeCustomColorSpec(const vk::ColorSpace& space);

// The shared constants "sRGB,E" (linear sRGB with equal-energy white, the
// fallback of all resource code) and "XYZ,E", made once on first use.
const boost::shared_ptr<const ColorSpec>& colorSpecSRGB_E();
const boost::shared_ptr<const NonSpectralColorSpec>& nonSpectralColorSpecSRGB_E();
const boost::shared_ptr<const ColorSpec>& colorSpecXYZ_E();
const boost::shared_ptr<const NonSpectralColorSpec>& nonSpectralColorSpecXYZ_E();

// m becomes m then n as storage-order product: m[3i + j] = Σk m[3i + k] ·
// n[3k + j] over the nine floats as stored, in single precision. As
// column-vector matrices that is n · m: first m, then n.
void multiplyInStorageOrder(vk::MatrixT<float, 3, 3>& m, const vk::MatrixT<float, 3, 3>& n);

} // namespace ymf::resource
