#pragma once

#include "legacy/btfdecode/CameraCalibration.h"
#include "vk/color/SpectrumArray.h"
#include "vk/image/MatrixT.h"

#include <xercesc/util/XercesDefs.hpp>

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace ymf {
class YmfBaseNode;
class YmfDocBaseNode;
class YmfDocEntry;
class YmfMaterialNode;
class YmfPerspectiveProjectionEnumerationNode;
class YmfPerspectiveProjectionNode;
class YmfProcessingInfoNode;
class YmfProjectorNode;
class YmfRegularNode;
class YmfSpectrumNode;
class YmfZypDeviceSpecNode;
} // namespace ymf

// Readers of the scanner XML header as the import into Ymf nodes takes it,
// and the small node helpers of that import. Readers never log; malformed
// content throws std::runtime_error.

namespace KELMIRO::xml2ymf {

// Colour-space name to matrix; names keep their case.
using ColorMatrices = std::map<std::string, vk::MatrixT<float, 3, 3>>;

// Attributes "x", "y", "z" ("w") when "x" is present (each read as a leading
// float, default 0), else exactly three (four) numbers of the text; otherwise
// "Broken Vec3 in XML" ("Broken Vec4 in XML").
vk::MatrixT<float, 3, 1> readVec3(const xercesc::DOMElement* element);
std::array<float, 4> readVec4(const xercesc::DOMElement* element);

// "intrinsic", "translation" and "rotation" children (with an optional
// "distortion"), else the element's text as a camera file (readCameraText).
legacy::btfdecode::CameraCalibration readCalibration(const xercesc::DOMElement* element);

// One matrix per "colormatrix" child keyed by its "space"; a later equal key
// replaces the matrix.
ColorMatrices readColorMatrices(const xercesc::DOMElement* element);

// "wavelengths" and one row per "response" child, placed at the leading
// integer of its "channel" (0 when there is none). Empty without either.
// Throws std::runtime_error, before allocating the rows, for a channel
// outside the responses given, and for a curve whose length differs from the
// wavelengths.
vk::SpectrumArray readResponseCurves(const xercesc::DOMElement* element);

// The direct children of that tag in document order.
std::list<xercesc::DOMElement*> childElements(const xercesc::DOMElement* element, const wchar_t* tag);
// A number that must end the attribute's text; 0 when it does not read.
float optionalNumberAttribute(const xercesc::DOMElement* element, const wchar_t* name);
// Equal after upper-casing, as tag names compare.
bool equalsIgnoringCase(const std::wstring& left, const std::wstring& right);

// A leading float of the text; the default when none reads.
float parseFloatOr(std::wstring_view text, float defaultValue);

// n - 1 for n >= 1; std::invalid_argument for 0.
std::uint32_t lastIndexOfCount(std::int32_t count);

// Sets the value at `path` below `root` to `text` unless it already holds a
// different non-empty text; false (and an error line) when the entry is
// missing or the values conflict.
bool matchOrSetMetaDataValue(ymf::YmfDocBaseNode* root, const std::string& path, const std::wstring& valueName,
                             const std::wstring& text);

// The current local time to the second, "YYYY-MM-DDTHH:MM:SS".
std::string localTimeStamp();

// ---- node helpers: null for a missing node, one of another class, or a
// creation the file refuses.
ymf::YmfBaseNode* createRegularEnumeration(ymf::YmfBaseNode* node, const std::string& name, bool overwrite);
ymf::YmfZypDeviceSpecNode* createZypDeviceSpec(ymf::YmfBaseNode* node, const std::string& name, bool overwrite);
ymf::YmfZypDeviceSpecNode* getZypDeviceSpec(ymf::YmfBaseNode* node, const std::string& name);
ymf::YmfProcessingInfoNode* createProcessingInfo(ymf::YmfBaseNode* node, const std::string& name, bool overwrite);
ymf::YmfMaterialNode* getOrCreateMaterial(ymf::YmfBaseNode* node, const std::string& name, bool create);
ymf::YmfPerspectiveProjectionEnumerationNode* getOrCreatePerspProjections(ymf::YmfBaseNode* node, bool create);
ymf::YmfSpectrumNode* getOrCreateSpectrum(ymf::YmfBaseNode* node, bool create);
ymf::YmfRegularNode* appendRegular(ymf::YmfBaseNode* node);
ymf::YmfProjectorNode* appendProjector(ymf::YmfBaseNode* node);
// The entry of "Transformations" whose "Angle" is exactly `angle`; created
// (with the enumeration) on request.
ymf::YmfRegularNode* transformationForAngle(ymf::YmfBaseNode* node, double angle, bool create);

// The scalar float dataset, or the default unless it holds exactly one float.
float readFloatOr(const ymf::YmfBaseNode* node, const std::string& datasetName, float defaultValue);
float read3DUnitMM(const ymf::YmfBaseNode* node, float defaultValue);
// Float datasets of the given shape, data-type tags cleared; flag 1 sets
// "ymf.flags".
void writeFloats(ymf::YmfBaseNode* node, const std::string& datasetName, const float* values, int rank,
                 const std::uint64_t* dims, bool flag = false);
void writeFloat(ymf::YmfBaseNode* node, const std::string& datasetName, float value, bool flag = false);
void writeInt(ymf::YmfBaseNode* node, const std::string& datasetName, std::int32_t value, bool flag = false);
void writeVec3(ymf::YmfBaseNode* node, const std::string& datasetName, const vk::MatrixT<float, 3, 1>& value);
// The two dimensions of "Data" when it has rank 2.
bool dataDimensions(const ymf::YmfBaseNode* node, std::uint64_t& rows, std::uint64_t& columns);

// `existing` when it holds the same content as `created` apart from its
// name, else `created`. `created` is removed when `existing` is kept.
ymf::YmfBaseNode* keepExistingIfIdentical(ymf::YmfBaseNode* collection, ymf::YmfBaseNode* existing,
                                          ymf::YmfBaseNode* created);

const std::string& deviceSpecsPlaceholder();
const std::string& materialPlaceholder();

} // namespace KELMIRO::xml2ymf
