/*
 * Turns parts of a scanner XML header into vectors, camera calibrations, colour matrices and
 * spectral curves, and gives the importer small helpers that find, create, fill and compare Ymf
 * nodes. The XML half builds on the text of an element or its attributes: the vector readers feed
 * the calibration reader, and numbers in attributes go through tolerant parsers that fall back to
 * a default. The node half passes null along, so creating calls can be chained, while the write
 * helpers expect a real node. Nothing here keeps state between calls apart from a few constant
 * strings.
 */
#include "legacy/xml2ymf/XmlHeaderReaders.h"

#include "legacy/btfdecode/XmlValueReaders.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/YmfDocument.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlText.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/StringEncoding.h"
#include "utils/XmlFloatList.h"
#include "vk/base/NumberParsing.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfNodeFactory.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfScannerNodes.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <H5Tpublic.h>

#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace KELMIRO::xml2ymf {

namespace {

using base::logging::ESeverity;

std::vector<float> floatsOfText(const xercesc::DOMElement* element)
{
    // The text content of a DOM element includes that of its descendants, so numbers inside nested
    // tags land in the same list.
    std::vector<float> values;
    utils::parseFloatList(xmlToWString(element->getTextContent()), values);
    return values;
}

// Count may be at most 4, because the attribute names are looked up in a table of four. The caller
// supplies the message so that the error names the vector kind it asked for.
template <std::size_t Count>
std::array<float, Count> readVector(const xercesc::DOMElement* element, const char* brokenMessage)
{
    static constexpr const wchar_t* names[] = {L"x", L"y", L"z", L"w"};
    std::array<float, Count> result{};
    // The presence of "x" alone picks the form. With x="1" z="3" and Count 3 the result is 1, 0,
    // 3, and the element's text is not looked at.
    if (xmlHasAttribute(element, L"x")) {
        for (std::size_t i = 0; i < Count; ++i)
            result[i] = parseFloatOr(xmlGetAttributeOr(element, names[i], L""), 0.0f);
        return result;
    }
    const std::vector<float> values = floatsOfText(element);
    // Too many numbers are refused as well as too few, which also keeps the copy below within the
    // bounds of the fixed array.
    if (values.size() != Count)
        throw std::runtime_error(brokenMessage);
    std::copy(values.begin(), values.end(), result.begin());
    return result;
}

} // namespace

vk::MatrixT<float, 3, 1> readVec3(const xercesc::DOMElement* element)
{
    const auto values = readVector<3>(element, "Broken Vec3 in XML");
    return {values[0], values[1], values[2]};
}

std::array<float, 4> readVec4(const xercesc::DOMElement* element)
{
    return readVector<4>(element, "Broken Vec4 in XML");
}

// Chooses between two notations of a camera. A missing "distortion" does not matter to the choice,
// but if one of the other three children is missing, the ones present are not read as elements and
// their text becomes part of the camera file text.
legacy::btfdecode::CameraCalibration readCalibration(const xercesc::DOMElement* element)
{
    legacy::btfdecode::CameraCalibration calibration;
    const xercesc::DOMElement* intrinsic = xmlGetChildElement(element, L"intrinsic");
    const xercesc::DOMElement* distortion = xmlGetChildElement(element, L"distortion");
    const xercesc::DOMElement* translation = xmlGetChildElement(element, L"translation");
    const xercesc::DOMElement* rotation = xmlGetChildElement(element, L"rotation");
    if (intrinsic != nullptr && translation != nullptr && rotation != nullptr) {
        calibration.intrinsic = legacy::btfdecode::readXmlMatrix3(intrinsic);
        calibration.setTranslation(readVec3(translation));
        calibration.setRotation(readVec3(rotation));
        // A camera without distortion gets four zeros here, so the field has a defined value in
        // this branch.
        calibration.distortion = distortion != nullptr ? readVec4(distortion) : std::array<float, 4>{};
        return calibration;
    }
    // Only ASCII numbers count in a camera file; the text is taken as UTF-8
    // that never fails so that any other character in it stays harmless.
    std::istringstream stream(
        utils::toNarrowString(xmlToWString(element->getTextContent()), utils::StringEncoding::AnsiCodePage));
    // A new stream takes the global locale, under which a decimal comma could be expected. The
    // classic locale makes "0.1" read the same on each machine.
    stream.imbue(std::locale::classic());
    legacy::btfdecode::readCameraText(calibration, stream);
    return calibration;
}

// A child whose matrix does not read ends the call with an exception, so the caller gets a
// complete map or none.
ColorMatrices readColorMatrices(const xercesc::DOMElement* element)
{
    ColorMatrices matrices;
    XmlElementList children;
    xmlGetChildElements(element, children, L"colormatrix");
    for (const xercesc::DOMElement* child : children)
        matrices[utils::toLatin1Strict(xmlGetAttributeOr(child, L"space", L""))] =
            legacy::btfdecode::readXmlMatrix3(child);
    return matrices;
}

// Works in two passes over the same list: the first turns channels into row numbers and checks
// them, the second reads the curves and stores them. Both must walk the list in the same order, as
// rows[i] belongs to the i-th response.
vk::SpectrumArray readResponseCurves(const xercesc::DOMElement* element)
{
    vk::SpectrumArray result;
    const xercesc::DOMElement* wavelengths = xmlGetChildElement(element, L"wavelengths");
    XmlElementList responses;
    xmlGetChildElements(element, responses, L"response");
    if (wavelengths == nullptr || responses.empty())
        return result;

    const Eigen::VectorXf lambda = utils::readXmlFloatVector(wavelengths);
    // The number of responses, not the highest channel, fixes the number of rows. Three responses
    // allow channels 0 to 2, even when two of them name the same row.
    const auto count = static_cast<long long>(responses.size());
    // Checked before the rows are made: a channel from the file indexes them.
    std::vector<Eigen::Index> rows;
    for (const xercesc::DOMElement* response : responses) {
        long long channel = 0;
        // Trailing text is accepted, so "1abc" gives 1. A channel that does not parse, including
        // one too large for long long, falls back to row 0 and does not reach the range error
        // below.
        if (vk::fromString<long long>(utils::toPlainAscii(xmlGetAttributeOr(response, L"channel", L"0")), channel)
                .second != std::errc{})
            channel = 0;
        if (channel < 0 || channel >= count)
            throw std::runtime_error("Spectral response channel " + std::to_string(channel) + " outside 0 to " +
                                     std::to_string(count - 1) + " in XML");
        rows.push_back(static_cast<Eigen::Index>(channel));
    }
    result.resize(lambda.size(), static_cast<Eigen::Index>(count));
    result.wavelengths() = lambda;
    std::size_t i = 0;
    for (const xercesc::DOMElement* response : responses) {
        const Eigen::VectorXf values = utils::readXmlFloatVector(response);
        // The length is checked before the assignment because a row of the array has exactly one
        // slot per wavelength.
        if (values.size() != lambda.size())
            throw std::runtime_error("Spectral response channel " + std::to_string(rows[i]) + " holds " +
                                     std::to_string(values.size()) + " values for " +
                                     std::to_string(lambda.size()) + " wavelengths in XML");
        // The index moves on only after the row is stored, so the error message above still names
        // the current channel. When two responses share a row, the later one overwrites the
        // earlier.
        result.values().row(rows[i++]) = values.transpose();
    }
    return result;
}

std::list<xercesc::DOMElement*> childElements(const xercesc::DOMElement* element, const wchar_t* tag)
{
    XmlElementList list;
    xmlGetChildElements(element, list, tag);
    return list;
}

float optionalNumberAttribute(const xercesc::DOMElement* element, const wchar_t* name)
{
    // Parsed as a double and then narrowed to float. Unlike parseFloatOr, text after the number
    // makes the whole attribute count as unreadable, which gives 0.
    return static_cast<float>(legacy::btfdecode::tryParseXmlDouble(xmlGetAttributeOr(element, name, L"")).value_or(0.0));
}

bool equalsIgnoringCase(const std::wstring& left, const std::wstring& right)
{
    // Goes through the tag comparison so that values and tag names follow the same case rules.
    return xmlTagMatches(left, right);
}

// Non-finite input such as "nan" or "-inf" counts as unreadable and yields the default, so such
// text cannot bring a NaN or infinity into the result.
float parseFloatOr(std::wstring_view text, float defaultValue)
{
    float value = defaultValue;
    // Text after the number does not count against it.
    if (vk::finiteFromString(text, value).second != std::errc{})
        return defaultValue;
    return value;
}

std::uint32_t lastIndexOfCount(std::int32_t count)
{
    // Without this check a count of 0 would wrap around to 4294967295. A count of 640 gives 639.
    if (count == 0)
        throw std::invalid_argument("set cardinality of closed interval must not be less than 1");
    return static_cast<std::uint32_t>(count) - 1u;
}

bool matchOrSetMetaDataValue(ymf::YmfDocBaseNode* root, const std::string& path, const std::wstring& valueName,
                             const std::wstring& text)
{
    // A null root, an unknown path and a node of another class all end up as a null entry and are
    // reported the same way.
    auto* entry = dynamic_cast<ymf::YmfDocEntry*>(root != nullptr ? root->findByPath(path) : nullptr);
    if (entry == nullptr) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::error) << "MetaData-Node " << path << " not found";
        return false;
    }
    std::wstring stored;
    ymf::docValueToWString(entry->getValue(valueName), stored);
    // Dates are compared as written: the same day written differently is a
    // conflict, since nothing says which form the header meant.
    if (!stored.empty() && stored != text) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::error) << "xml import aborted: timestamps do not match";
        return false;
    }
    // Reached when the stored text is empty or already equal to the new one, so repeating a call
    // with the same text succeeds again.
    entry->setValue(valueName, ymf::YmfDocValue(text), 0, false);
    return true;
}

std::string localTimeStamp()
{
    // The clock has a resolution of one second, so the text carries no fraction. It carries no
    // time zone offset either.
    return boost::posix_time::to_iso_extended_string(boost::posix_time::second_clock::local_time());
}

ymf::YmfBaseNode* createRegularEnumeration(ymf::YmfBaseNode* node, const std::string& name, bool overwrite)
{
    if (node == nullptr)
        return nullptr;
    return node->createChild<ymf::YmfRegularEnumerationNode>(name, overwrite);
}

ymf::YmfZypDeviceSpecNode* createZypDeviceSpec(ymf::YmfBaseNode* node, const std::string& name, bool overwrite)
{
    if (node == nullptr)
        return nullptr;
    return node->createChild<ymf::YmfZypDeviceSpecNode>(name, overwrite);
}

ymf::YmfZypDeviceSpecNode* getZypDeviceSpec(ymf::YmfBaseNode* node, const std::string& name)
{
    // The cast makes a child of another class look like a missing one.
    return node != nullptr ? dynamic_cast<ymf::YmfZypDeviceSpecNode*>(node->getChild(name)) : nullptr;
}

ymf::YmfProcessingInfoNode* createProcessingInfo(ymf::YmfBaseNode* node, const std::string& name, bool overwrite)
{
    if (node == nullptr)
        return nullptr;
    return node->createChild<ymf::YmfProcessingInfoNode>(name, overwrite);
}

ymf::YmfMaterialNode* getOrCreateMaterial(ymf::YmfBaseNode* node, const std::string& name, bool create)
{
    if (node == nullptr)
        return nullptr;
    // A child of that name but of another class counts as absent, so with create set the call goes
    // on to the creation below, which passes true for its overwrite argument.
    if (auto* material = dynamic_cast<ymf::YmfMaterialNode*>(node->getChild(name)))
        return material;
    return create ? node->createChild<ymf::YmfMaterialNode>(name, true) : nullptr;
}

ymf::YmfPerspectiveProjectionEnumerationNode* getOrCreatePerspProjections(ymf::YmfBaseNode* node, bool create)
{
    if (node == nullptr)
        return nullptr;
    static const std::string name = "com.vemko.PerspProjections";
    if (auto* projections = dynamic_cast<ymf::YmfPerspectiveProjectionEnumerationNode*>(node->getChild(name)))
        return projections;
    if (!create)
        return nullptr;
    // The node is created under the type name of the generic enumeration template, then cast to
    // the concrete class. The result is null if the created node is not of that class.
    return dynamic_cast<ymf::YmfPerspectiveProjectionEnumerationNode*>(
        node->createChild(name, ymf::YmfEnumerationNode<ymf::YmfPerspectiveProjectionNode, ymf::YmfBaseNode>::typeName(),
                          true));
}

ymf::YmfSpectrumNode* getOrCreateSpectrum(ymf::YmfBaseNode* node, bool create)
{
    if (node == nullptr)
        return nullptr;
    if (auto* spectrum = dynamic_cast<ymf::YmfSpectrumNode*>(node->getChild("Spectrum")))
        return spectrum;
    return create ? node->createChild<ymf::YmfSpectrumNode>("Spectrum", true) : nullptr;
}

ymf::YmfRegularNode* appendRegular(ymf::YmfBaseNode* node)
{
    if (node == nullptr)
        return nullptr;
    // The name is the current number of children, so entries are called "0", "1", "2" and so on.
    // This relies on the siblings being named without gaps: with "0" and "2" left, the next name
    // would be "2" again.
    return node->createChild<ymf::YmfRegularNode>(ymf::indexToString(node->numChildren()), false);
}

ymf::YmfProjectorNode* appendProjector(ymf::YmfBaseNode* node)
{
    if (node == nullptr)
        return nullptr;
    return node->createChild<ymf::YmfProjectorNode>(ymf::indexToString(node->numChildren()), false);
}

// Searches the entries by index name and compares their angles with no tolerance, so callers must
// pass the very same double to find an entry again. 10.0 and a value computed as 9.999999999 are
// two different transformations.
ymf::YmfRegularNode* transformationForAngle(ymf::YmfBaseNode* node, double angle, bool create)
{
    if (node == nullptr)
        return nullptr;
    ymf::YmfRegularEnumerationNode* transformations = ymf::getRegularEnumeration(*node, "Transformations", create);
    if (transformations == nullptr)
        return nullptr;
    const std::uint64_t count = transformations->numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto* entry = dynamic_cast<ymf::YmfRegularNode*>(transformations->getChild(ymf::indexToString(i)));
        double stored = 0.0;
        // An entry that is missing, of another class or without a readable angle is skipped and
        // does not stop the search.
        if (entry != nullptr && entry->readDataset("Angle", &stored, 1, H5T_NATIVE_DOUBLE) && stored == angle)
            return entry;
    }
    if (!create)
        return nullptr;
    ymf::YmfRegularNode* entry = appendRegular(transformations);
    if (entry != nullptr) {
        // Written as a scalar double, the same type the search reads, so the value comes back bit
        // for bit and the exact comparison can succeed.
        entry->writeDataset("Angle", &angle, H5T_NATIVE_DOUBLE, sizeof(double), 0, nullptr);
        entry->clearDatatypeTags("Angle");
    }
    return entry;
}

float readFloatOr(const ymf::YmfBaseNode* node, const std::string& datasetName, float defaultValue)
{
    // Read into a local so that a failed read cannot leak a partial value; the default is returned
    // instead.
    float value = 0.0f;
    if (node == nullptr || !node->hasDataset(datasetName) ||
        !node->readDataset(datasetName, &value, 1, H5T_NATIVE_FLOAT))
        return defaultValue;
    return value;
}

float read3DUnitMM(const ymf::YmfBaseNode* node, float defaultValue)
{
    return readFloatOr(node, "3DUnitMM", defaultValue);
}

void writeFloats(ymf::YmfBaseNode* node, const std::string& datasetName, const float* values, int rank,
                 const std::uint64_t* dims, bool flag)
{
    // Copies the extents into HDF5's own size type. Rank 0 means a scalar: the shape is then empty
    // and dims may be null, as writeFloat uses it.
    std::vector<hsize_t> shape(dims, dims + rank);
    node->writeDataset(datasetName, values, H5T_NATIVE_FLOAT, sizeof(float), rank, shape.data());
    node->clearDatatypeTags(datasetName);
    // The flag is attached to a dataset by name, so it is set after the dataset has been written.
    if (flag)
        node->setFlags(datasetName, 1);
}

void writeFloat(ymf::YmfBaseNode* node, const std::string& datasetName, float value, bool flag)
{
    writeFloats(node, datasetName, &value, 0, nullptr, flag);
}

void writeInt(ymf::YmfBaseNode* node, const std::string& datasetName, std::int32_t value, bool flag)
{
    node->writeDataset(datasetName, &value, H5T_NATIVE_INT32, sizeof(value), 0, nullptr);
    node->clearDatatypeTags(datasetName);
    if (flag)
        node->setFlags(datasetName, 1);
}

void writeVec3(ymf::YmfBaseNode* node, const std::string& datasetName, const vk::MatrixT<float, 3, 1>& value)
{
    const std::uint64_t three = 3;
    writeFloats(node, datasetName, value.data(), 1, &three);
}

bool dataDimensions(const ymf::YmfBaseNode* node, std::uint64_t& rows, std::uint64_t& columns)
{
    hsize_t dims[2] = {0, 0};
    // The rank is tested first because the buffer has room for two extents only. On failure the
    // two output arguments keep their earlier values.
    if (node == nullptr || node->datasetRank("Data") != 2 || !node->readDatasetDims("Data", 2, dims))
        return false;
    rows = dims[0];
    columns = dims[1];
    return true;
}

// Compares the two nodes as documents and drops the new one if it adds nothing. The new node must
// be a child of the collection. Callers must go on with the returned node, since the one they
// passed as created may have been removed.
ymf::YmfBaseNode* keepExistingIfIdentical(ymf::YmfBaseNode* collection, ymf::YmfBaseNode* existing,
                                          ymf::YmfBaseNode* created)
{
    if (existing == nullptr || created == nullptr)
        return created;
    const ymf::YmfDocument stored(existing, nullptr, false);
    const ymf::YmfDocument written(created, nullptr, false);
    if (stored.getRoot() == nullptr || written.getRoot() == nullptr)
        return created;
    // Siblings in one collection have different names, so the name is made equal before the
    // comparison; otherwise it would count as a difference in content.
    written.getRoot()->name = stored.getRoot()->name;
    if (!ymf::docNodesEqual(stored.getRoot(), written.getRoot(), true))
        return created;
    collection->removeChild(created->getName());
    return existing;
}

const std::string& deviceSpecsPlaceholder()
{
    // A function-local static is built on first use and lives until the program ends, so callers
    // may keep the reference.
    static const std::string text = "$(DEVICESPECS)";
    return text;
}

const std::string& materialPlaceholder()
{
    static const std::string text = "$(MATERIAL)";
    return text;
}

} // namespace KELMIRO::xml2ymf
