/*
 * Turns the measurement part of a scanner's XML header into one processing-information node.
 * importProcessingInfo creates the node and fills it step by step: the rectangle comes first
 * because its totals are the divisors for the pixel size, then the target points, the turntable
 * and the white-balance corners. The caller's link writer runs last, and only the finished node is
 * compared with an older one of the same name. A wrong number of points or corners throws, while a
 * bad turntable pose is logged and the import goes on.
 */
#include "legacy/xml2ymf/ProcessingInfoImport.h"

#include "legacy/btfdecode/XmlValueReaders.h"
#include "legacy/btfdecode/detail/XmlAttributes.h"
#include "legacy/xml2ymf/XmlHeaderReaders.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlText.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/StringEncoding.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfScannerNodes.h"

#include <boost/format.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <H5Tpublic.h>

#include <locale>
#include <sstream>
#include <stdexcept>

namespace KELMIRO::xml2ymf {

namespace {

using base::logging::ESeverity;
using legacy::btfdecode::detail::intAttribute;
using legacy::btfdecode::detail::numberAttribute;

using Element = const xercesc::DOMElement*;

// The scanner's full sensor width, assumed where the header gives no usable
// image size.
constexpr std::uint32_t kDefaultTotal = 2048;
// 105/1024 mm per pixel: the scanner's usual resolution.
constexpr float kDefaultPixelSize = 0.1025390625f;

// Text that does not parse counts as 0 instead of throwing, so a malformed turntable angle or
// corner coordinate does not stop the import.
double optionalNumber(const std::wstring& text)
{
    return legacy::btfdecode::tryParseXmlDouble(text).value_or(0.0);
}

// Rank 0 with null dimensions stores a single scalar. The tags are cleared by dataset name, so the
// write has to come first.
void writeUInt(ymf::YmfBaseNode* node, const std::string& name, std::uint32_t value)
{
    node->writeDataset(name, &value, H5T_NATIVE_UINT32, sizeof(value), 0, nullptr);
    node->clearDatatypeTags(name);
}

// Sensor extent in pixels, used as the divisor for the pixel size. The defaults stand only when
// the header has no <rect>; writeRoi replaces both values when there is one.
struct Totals
{
    std::uint32_t horizontal = kDefaultTotal;
    std::uint32_t vertical = kDefaultTotal;
};

// Stores the rectangle as its top-left corner plus a size computed from the opposite corner: left
// 100 and right 1100 give a Width of 1000. The totals are returned as read from the header and can
// be 0, so usableTotal has to be applied before dividing by them.
Totals writeRoi(ymf::YmfProcessingInfoNode* info, Element rect)
{
    ymf::YmfRoiNode* roi = info->getRoi(true);
    if (roi == nullptr)
        throw std::runtime_error("ymf node creation failed");
    const std::int32_t top = intAttribute(rect, L"top");
    const std::int32_t left = intAttribute(rect, L"left");
    // Differences in 64 bits: the corners come from the file.
    writeInt(roi, "Top", top);
    writeInt(roi, "Left", left);
    writeInt(roi, "Height", static_cast<std::int32_t>(std::int64_t{intAttribute(rect, L"bottom")} - top));
    writeInt(roi, "Width", static_cast<std::int32_t>(std::int64_t{intAttribute(rect, L"right")} - left));
    writeFloat(roi, "Angle", numberAttribute(rect, L"angle"));
    writeUInt(roi, "BlendArea", static_cast<std::uint32_t>(intAttribute(rect, L"blendarea")));
    Totals totals;
    // A single "total" describes a square sensor and takes precedence; "totalhor" and "totalver"
    // are read only when it is absent.
    if (xmlHasAttribute(rect, L"total")) {
        totals.horizontal = totals.vertical = static_cast<std::uint32_t>(intAttribute(rect, L"total"));
    } else {
        totals.horizontal = static_cast<std::uint32_t>(intAttribute(rect, L"totalhor"));
        totals.vertical = static_cast<std::uint32_t>(intAttribute(rect, L"totalver"));
    }
    writeUInt(roi, "TotalHorizontal", totals.horizontal);
    writeUInt(roi, "TotalVertical", totals.vertical);
    writeFloat(roi, "ZOffset", numberAttribute(rect, L"down"));
    return totals;
}

// Both child elements are looked up before the entry for the angle is requested, so a pose that
// lacks one of them throws without touching the turntable node. writeTurnTable catches what is
// thrown here.
void writeTurnTablePose(ymf::YmfBaseNode* turnTable, Element pose, double angle)
{
    Element rotation = xmlGetChildElement(pose, L"rotation");
    if (rotation == nullptr)
        throw std::runtime_error("tag <rotation> not found");
    Element translation = xmlGetChildElement(pose, L"translation");
    if (translation == nullptr)
        throw std::runtime_error("tag <translation> not found");
    auto vector = [](Element element) {
        return vk::MatrixT<float, 3, 1>(optionalNumberAttribute(element, L"x"), optionalNumberAttribute(element, L"y"),
                                        optionalNumberAttribute(element, L"z"));
    };
    ymf::YmfRegularNode* entry = transformationForAngle(turnTable, angle, true);
    if (entry == nullptr)
        throw std::runtime_error("ymf node creation failed");
    writeVec3(entry, "Rotation", vector(rotation));
    writeVec3(entry, "Translation", vector(translation));
}

void writeTurnTable(ymf::YmfProcessingInfoNode* info, Element root)
{
    ymf::YmfTurnTableNode* turnTable = info->getTurnTable(true);
    if (turnTable == nullptr)
        throw std::runtime_error("ymf node creation failed");
    // The defaults are written first: an axis along negative z through the origin. They stay when
    // the header has no turntable element, or for whichever of axis and center it leaves out.
    writeVec3(turnTable, "RotAxis", vk::MatrixT<float, 3, 1>(0, 0, -1));
    writeVec3(turnTable, "RotCenter", vk::MatrixT<float, 3, 1>(0, 0, 0));
    Element element = xmlGetChildElement(root, L"turntable");
    if (element == nullptr)
        return;
    if (Element axis = xmlGetChildElement(element, L"rotaxis"))
        writeVec3(turnTable, "RotAxis", readVec3(axis));
    if (Element center = xmlGetChildElement(element, L"rotcenter"))
        writeVec3(turnTable, "RotCenter", readVec3(center));
    Element transformations = xmlGetChildElement(element, L"transformations");
    if (transformations == nullptr)
        return;
    // Each pose has its own try block, so one that throws is logged with its angle and the
    // remaining poses are still read.
    for (Element pose : childElements(transformations, L"pose")) {
        const double angle = optionalNumber(xmlGetAttributeOr(pose, L"angle", L""));
        try {
            writeTurnTablePose(turnTable, pose, angle);
        } catch (const std::exception& e) {
            std::ostringstream text;
            // Keeps the decimal point in the logged angle whatever the global locale is, such as
            // 22.5 and not 22,5.
            text.imbue(std::locale::classic());
            text << angle;
            BOOST_LOG_SEV(xmlLogger(), ESeverity::error)
                << "Failed to read turntable pose '" << text.str() << "' from XML: " << e.what();
        }
    }
}

// Writes one entry for each camera, with its rotation and four corners as a 4 by 2 array. With no
// camera elements it returns before the enumeration is requested, so none is created for an empty
// <wbcorners>.
void writeWhiteBalanceCorners(ymf::YmfProcessingInfoNode* info, Element corners)
{
    const XmlElementList cameras = childElements(corners, L"camera");
    if (cameras.empty())
        return;
    ymf::YmfRegularEnumerationNode* targets = info->getTargetPos2D(true);
    if (targets == nullptr)
        throw std::runtime_error("ymf node creation failed");
    writeInt(targets, "Undistorted", intAttribute(corners, L"undistorted", L"1"));
    for (Element camera : cameras) {
        ymf::YmfRegularNode* entry = appendRegular(targets);
        if (entry == nullptr)
            throw std::runtime_error("ymf node creation failed");
        writeInt(entry, "CameraId", intAttribute(camera, L"camera"));
        writeFloat(entry, "Rotation", optionalNumberAttribute(camera, L"rotation"));
        const XmlElementList cornerElements = childElements(camera, L"corner");
        // Also bounds the fixed array below: four corners of two numbers fill its eight slots
        // exactly, and a fifth corner would write past the end.
        if (cornerElements.size() != 4)
            throw std::runtime_error("Number of corner elements in 'corners/camera' not FOUR (4) in Xml-Header!");
        float values[8];
        int i = 0;
        for (Element corner : cornerElements) {
            const std::wstring text = xmlToWString(corner->getTextContent());
            // A corner is one text with two numbers, split at the first comma: "12.5,40" gives
            // 12.5 and 40. A missing comma throws, whereas a part that is not a number becomes 0.
            const std::size_t comma = text.find(L',');
            if (comma == std::wstring::npos)
                throw std::runtime_error("Format of corner not understood: " + utils::toPlainAscii(text));
            values[i++] = static_cast<float>(optionalNumber(text.substr(0, comma)));
            values[i++] = static_cast<float>(optionalNumber(text.substr(comma + 1)));
        }
        // One row for each corner: corner i occupies values[2 * i] and values[2 * i + 1].
        const std::uint64_t dims[2] = {4, 2};
        writeFloats(entry, "Corners", values, 2, dims);
    }
}

// Only the divisor changes; the node keeps the 0 that writeRoi stored.
std::uint32_t usableTotal(std::uint32_t total)
{
    // A zero total would give an infinite pixel size.
    return total == 0 ? kDefaultTotal : total;
}

} // namespace

ymf::YmfProcessingInfoNode* importProcessingInfo(
    const std::string& name, ymf::YmfBaseNode* collection, const xercesc::DOMElement* root, float unit,
    float* pixelSize, bool& pixelSizeKnown, bool rightHanded,
    const std::function<void(ymf::YmfProcessingInfoNode*)>& writeLinks)
{
    // Null when there is no collection, no child of that name, or a child of another node type.
    ymf::YmfBaseNode* existing =
        collection != nullptr ? dynamic_cast<ymf::YmfProcessingInfoNode*>(collection->getChild(name)) : nullptr;
    // The older node is linked by earlier imports, so the new content goes under a name of its own
    // until the comparison at the end decides which of the two is kept.
    const std::string nodeName = existing != nullptr ? (boost::format("%s_%s") % name % localTimeStamp()).str() : name;
    ymf::YmfProcessingInfoNode* info = createProcessingInfo(collection, nodeName, false);
    if (info == nullptr) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::error) << "Problem with creating an ymf procinfo node <" << nodeName << ">";
        throw std::runtime_error("ymf node creation failed");
    }

    Totals totals;
    if (Element rect = xmlGetChildElement(root, L"rect"))
        totals = writeRoi(info, rect);

    if (Element target = xmlGetChildElement(root, L"target3dpos")) {
        const XmlElementList pointElements = childElements(target, L"point");
        // The pixel size below needs points 0, 1 and 3, and both fixed arrays hold exactly four
        // points.
        if (pointElements.size() != 4)
            throw std::runtime_error("Number of point elements in 'target3dpos' not FOUR (4) in Xml-Header!");
        std::array<vk::MatrixT<float, 3, 1>, 4> points;
        ymf::YmfProcessingInfoNode::TargetPoints values{};
        std::size_t i = 0;
        for (Element point : pointElements) {
            points[i] = readVec3(point);
            // Flattens the points one after the other: point 2 fills slots 6, 7 and 8.
            for (int k = 0; k < 3; ++k)
                values[3 * i + static_cast<std::size_t>(k)] = points[i][k];
            ++i;
        }
        info->writeTargetPos3D(values);

        // The caller's handedness is the fallback. A "handedness" parameter overrides it, the last
        // one winning if there are several, and a value that does not match "right" gives false.
        bool handedness = rightHanded;
        for (Element param : childElements(target, L"param"))
            if (xmlTagMatches(xmlGetAttributeOr(param, L"name", L""), L"handedness"))
                handedness = xmlTagMatches(xmlGetAttributeOr(param, L"value", L""), L"right");
        info->setTargetPos3DRightHanded(handedness);

        // A size the caller already knows is kept; the flag is the caller's variable and reports
        // back that a size was derived here.
        if (pixelSize != nullptr && !pixelSizeKnown) {
            // The edge from point 0 to point 1 spans the horizontal total, the edge from point 0
            // to point 3 the vertical one. An edge of 210 units with a unit of 1 mm and a total of
            // 2048 gives 210 / 2048 = 0.1025390625 mm, which equals the default.
            pixelSize[0] = (points[1] - points[0]).norm() * unit / static_cast<float>(usableTotal(totals.horizontal));
            pixelSize[1] = (points[3] - points[0]).norm() * unit / static_cast<float>(usableTotal(totals.vertical));
            pixelSizeKnown = true;
        }
    }

    // Called even without a turntable element, because it also writes the default axis and center.
    writeTurnTable(info, root);

    if (Element corners = xmlGetChildElement(root, L"wbcorners"))
        writeWhiteBalanceCorners(info, corners);

    // The flag stays false here, so the caller can tell this default from a size that was derived.
    if (pixelSize != nullptr && !pixelSizeKnown) {
        pixelSize[0] = pixelSize[1] = kDefaultPixelSize;
        BOOST_LOG_SEV(xmlLogger(), ESeverity::warning)
            << "Resolution could not be inferred from XML - use default values";
    }

    if (writeLinks)
        writeLinks(info);
    // The cast needs no check, since both candidates, the existing node and the new one, are
    // processing-information nodes.
    return static_cast<ymf::YmfProcessingInfoNode*>(keepExistingIfIdentical(collection, existing, info));
}

} // namespace KELMIRO::xml2ymf
