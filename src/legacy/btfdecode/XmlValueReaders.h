#pragma once

#include "vk/color/SpectrumArray.h"
#include "vk/image/MatrixT.h"

#include <xercesc/util/XercesDefs.hpp>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// Readers of the values the scanner's XML measurement header stores in
// attributes and element texts. Numbers never depend on the process locale.

namespace KELMIRO::legacy::btfdecode {

// Orders narrow keys by their upper-case form in the classic locale.
struct CaseInsensitiveLess
{
    bool operator()(const std::string& left, const std::string& right) const;
};

// Colour-space name to colour matrix.
using ColorMatrixSet = std::map<std::string, vk::MatrixT<float, 3, 3>, CaseInsensitiveLess>;

// The dense matrix type of the BRDF sampler: row-major, (i, j) at i × N + j.
using DenseMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The whole text as an int (plain ASCII first); 0 when it does not read,
// trailing characters included.
int parseXmlInt(std::wstring_view text);

// Leading white space, one '+' not followed by a sign, then a double that
// must end the text.
std::optional<double> tryParseXmlDouble(std::wstring_view text);
std::optional<double> tryParseDouble(std::string_view text);
double parseXmlDouble(std::wstring_view text);

// Unsigned decimal digits after optional white space and '+'. The first part
// tells whether the digits reached the end; the error is invalid_argument
// without digits and result_out_of_range beyond 64 bits. `value` is written
// only without error.
std::pair<bool, std::errc> parseUInt64(std::wstring_view text, std::uint64_t& value);

// Attributes "x", "y", "z" ("w") when "x" is present, else exactly three
// (four) numbers of text. Throws std::runtime_error "Broken Vec3 in XML"
// ("Broken Vec4 in XML").
vk::MatrixT<float, 3, 1> readXmlVec3(const xercesc::DOMElement* element);
std::array<float, 4> readXmlVec4(const xercesc::DOMElement* element);

// Nine numbers of text, row by row; else "Broken 3x3 matrix in XML".
vk::MatrixT<float, 3, 3> readXmlMatrix3(const xercesc::DOMElement* element);

// One entry per "colormatrix" child keyed by its "space"; a later equal key
// (ignoring case) replaces the matrix and keeps the first spelling.
ColorMatrixSet readXmlColorMatrices(const xercesc::DOMElement* element);

// "wavelengths" and one spectrum per "response" child, placed at its
// "channel". Empty without either. Throws std::runtime_error for a channel
// outside the responses given.
vk::SpectrumArray readXmlSpectralResponse(const xercesc::DOMElement* element);

// "wavelengths" and one spectrum per child `tag` in document order; empty
// without "wavelengths".
vk::SpectrumArray readXmlSpectra(const xercesc::DOMElement* element, const std::wstring& tag);

// Sizes "M" and "N", then M × N numbers of text row by row. Malformed sizes
// throw std::invalid_argument or std::out_of_range; sizes beyond the numbers
// the text can hold throw std::runtime_error before anything is allocated.
void readXmlDenseMatrix(const xercesc::DOMElement* element, DenseMatrix& matrix);

} // namespace KELMIRO::legacy::btfdecode
