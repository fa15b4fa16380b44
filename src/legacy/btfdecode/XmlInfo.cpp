/*
 * Turns the XML header of a measurement into the fields of one record. Parsing first restores
 * defaults, then takes the root's child elements section by section and writes straight into the
 * members. The order of the sections matters: the meta entries set the length unit that pixel
 * sizes are scaled by, the rect gives the pixel counts that the target point distances are divided
 * by, and cameras come before the lights that may be derived from them. A pixel size can be
 * replaced at the very end, once target points and white balance corners are both known.
 */
#include "legacy/btfdecode/XmlInfo.h"

#include "metadata/xml/XercesPlatform.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "legacy/btfdecode/detail/XmlAttributes.h"
#include "metadata/xml/XmlText.h"
#include "utils/StringEncoding.h"
#include "utils/XmlFloatList.h"
#include "utils/sampling/FactorizedBRDFSampler.h"

#include <xercesc/dom/DOMElement.hpp>

#include <cmath>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

namespace {

using detail::intAttribute;
using detail::numberAttribute;

// Without a usable image size the scanner's full sensor width is assumed.
constexpr std::uint32_t kDefaultTotal = 2048;

// The sampler looks terms up in a density of eight entries.
constexpr std::int64_t kMaxSamplerTerms = 8;

// Two strings are equal when neither sorts before the other. Using the ordering functor here keeps
// these comparisons in step with one definition of case folding.
bool equalsIgnoringCase(const std::wstring& left, const std::wstring& right)
{
    const XmlCaseInsensitiveLess less;
    return !less(left, right) && !less(right, left);
}

// A missing attribute comes back as the default, so callers that leave it out compare against an
// empty string and need no null check.
std::wstring attribute(const xercesc::DOMElement* element, const wchar_t* name, const wchar_t* defaultValue = L"")
{
    return xmlGetAttribute(element, name, defaultValue);
}

// The element must not be null, as it is dereferenced at once.
std::string latin1Text(const xercesc::DOMElement* element)
{
    return utils::toLatin1Strict(xmlToWString(element->getTextContent()));
}

std::uint32_t totalOrDefault(std::int32_t total)
{
    // A zero total would give an infinite pixel size.
    return total == 0 ? kDefaultTotal : static_cast<std::uint32_t>(total);
}

// Splits at the first comma and parses each side by itself. A missing comma throws, but a side
// that is not a number becomes 0: "a,30" gives (0, 30), and "12.5,30 " gives (12.5, 0) because of
// the trailing blank.
vk::MatrixT<float, 2, 1> readCorner(const xercesc::DOMElement* corner)
{
    const std::string text = latin1Text(corner);
    const std::size_t comma = text.find(',');
    if (text.empty() || comma == std::string::npos)
        throw std::runtime_error("Format of corner not understood: " + text);
    // A view lets both halves be cut out without copying; it stays valid because the string it
    // looks into lives until the return.
    const std::string_view view(text);
    return {static_cast<float>(tryParseDouble(view.substr(0, comma)).value_or(0.0)),
            static_cast<float>(tryParseDouble(view.substr(comma + 1)).value_or(0.0))};
}

} // namespace

XmlInfo::XmlInfo()
{
    // Xerces has to be running before any document is built, and doing it here means that parse
    // can rely on it.
    ensureXercesInitialized();
}

XmlInfo::~XmlInfo() = default;

// Gives parse a known starting point, so that a section missing from the new header does not show
// values from the previous one. Several sections below write nothing when their element is absent
// and depend on the values set here.
void XmlInfo::reset(const XmlInfoDefaults& defaults)
{
    meta.clear();
    cameras.clear();
    lights.clear();
    whiteBalanceCorners.clear();
    lightSpectrumWavelengths.resize(0);
    lightSpectrumValues.resize(0);
    spectralResponse.resize(0, 0);
    spectra.resize(0, 0);
    turntableAxis = {0.0f, 0.0f, -1.0f};
    turntableCenter.setZero();
    synthMap = utils::Texture<unsigned char>();
    // The target points themselves are not cleared, so this flag tells whether they belong to the
    // current header.
    hasTargetPoints = false;
    rightHanded = false;
    cornersUndistorted = true;
    rect.reset();
    blendArea = 0;
    totalHor = 0;
    totalVer = 0;
    down = 0.0f;
    name.clear();
    owner.clear();
    // Ten millimetres per unit means centimetres, which holds until a 3DUnit entry says otherwise.
    unit = 10.0f;
    metaRightHanded = false;
    // Drops this record's share only; a holder of a copied pointer keeps its sampler alive.
    brdfSampler.reset();
    // The defaults are taken as millimetres already and are not multiplied by the unit, not even
    // when the header changes it.
    pixelSize = {defaults.pixelSizeX, defaults.pixelSizeY};
    phongExponent = defaults.phongExponent;
    renderQuality = defaults.renderQuality;
}

void XmlInfo::parse(const std::string& text, const XmlInfoDefaults& defaults)
{
    reset(defaults);
    if (text.empty()) {
        std::cout << "Xml not found!" << std::flush;
        return;
    }
    // Stored before the parser runs, so a malformed header is kept as well, while an empty text
    // has already returned and leaves the earlier one in place.
    xmlText = text;
    // The document owns its nodes. All element pointers below lead into it, so it has to live
    // until the end of the function.
    const auto doc = xmlParseString(text);
    const xercesc::DOMElement* root = xmlGetRootElement(*doc);

    XmlElementList children;
    if (const xercesc::DOMElement* metaElement = xmlGetChildElement(root, L"meta")) {
        xmlGetChildElements(metaElement, children, L"entry");
        for (const xercesc::DOMElement* entry : children) {
            const std::wstring key = attribute(entry, L"name");
            const std::wstring value = attribute(entry, L"value");
            // The map ignores case in its keys. A second entry that differs only in case
            // overwrites the value but keeps the first spelling: "Key"=1 followed by "KEY"=2
            // leaves one entry, "Key"=2.
            meta[key] = value;
            if (equalsIgnoringCase(key, L"Name")) {
                name = utils::toLatin1Strict(value);
            } else if (equalsIgnoringCase(key, L"Owner")) {
                owner = utils::toLatin1Strict(value);
            } else if (equalsIgnoringCase(key, L"3DUnit")) {
                // A unit that is not listed, such as "km", changes nothing and leaves the 10 from
                // the reset.
                if (equalsIgnoringCase(value, L"mm"))
                    unit = 1.0f;
                else if (equalsIgnoringCase(value, L"cm"))
                    unit = 10.0f;
                else if (equalsIgnoringCase(value, L"m"))
                    unit = 1000.0f;
            } else if (equalsIgnoringCase(key, L"Handedness")) {
                // Any value other than "right" counts as left-handed.
                metaRightHanded = equalsIgnoringCase(value, L"right");
            }
        }
    }
    // Starts from the meta entry; a param of the target points may still override this flag, while
    // metaRightHanded keeps what the meta entry said.
    rightHanded = metaRightHanded;

    // Pixel counts for estimating the pixel size from the target points. They stay at the sensor
    // width when there is no rect element.
    std::uint32_t estimateHor = kDefaultTotal;
    std::uint32_t estimateVer = kDefaultTotal;
    if (const xercesc::DOMElement* rectElement = xmlGetChildElement(root, L"rect")) {
        blendArea = intAttribute(rectElement, L"blendarea");
        down = numberAttribute(rectElement, L"down");
        const int left = intAttribute(rectElement, L"left");
        const int top = intAttribute(rectElement, L"top");
        const int right = intAttribute(rectElement, L"right");
        const int bottom = intAttribute(rectElement, L"bottom");
        // The presence of the attribute decides, not its value: even total="0" hides totalhor and
        // totalver.
        if (xmlHasAttribute(rectElement, L"total")) {
            totalHor = totalVer = intAttribute(rectElement, L"total");
        } else {
            totalHor = intAttribute(rectElement, L"totalhor");
            totalVer = intAttribute(rectElement, L"totalver");
        }
        // Differences in 64 bits: a forged corner must not overflow.
        const auto size = [](int low, int high) {
            // The narrowing keeps the low 32 bits of the difference. Edges 10 and 110 give 100,
            // while -2147483648 and 2147483647 lie 4294967295 apart and come out as -1.
            return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int64_t>(high) - low));
        };
        // An empty area, such as left equal to right, yields no rect. The totals are still used
        // for the estimates below, but the missing rect lets the corners replace that estimate at
        // the end.
        rect = makeImageRect(left, top, size(left, right), size(top, bottom));
        estimateHor = totalOrDefault(totalHor);
        estimateVer = totalOrDefault(totalVer);
    }

    bool pixelSizeGiven = false;
    if (const xercesc::DOMElement* pixelSizeElement = xmlGetChildElement(root, L"pixelsize")) {
        // The header gives the size in its own unit: 0.0001 with unit m becomes 0.0001 * 1000 =
        // 0.1 mm.
        pixelSize = vk::MatrixT<float, 2, 1>(numberAttribute(pixelSizeElement, L"width"),
                                             numberAttribute(pixelSizeElement, L"height")) *
                    unit;
        // Blocks both later ways of deriving a pixel size, from the target points and from the
        // corners.
        pixelSizeGiven = true;
    }

    if (const xercesc::DOMElement* target = xmlGetChildElement(root, L"target3dpos")) {
        // The list is shared by several sections and emptied before each refill, so the count
        // checked next covers just this element's points.
        children.clear();
        xmlGetChildElements(target, children, L"point");
        if (children.size() != 4)
            throw std::runtime_error("Number of point elements in 'target3dpos' not FOUR (4) in Xml-Header!");
        hasTargetPoints = true;
        // The index cannot run past the array of four, since other counts have thrown above.
        std::size_t i = 0;
        for (const xercesc::DOMElement* point : children)
            targetPoints[i++] = readXmlVec3(point);
        if (!pixelSizeGiven) {
            // Points 0 and 1 span the horizontal edge, points 0 and 3 the vertical one. An edge of
            // 5 cm over 2048 pixels gives 5 * 10 / 2048, about 0.0244 mm per pixel.
            pixelSize.x() = (targetPoints[1] - targetPoints[0]).norm() * unit / static_cast<float>(estimateHor);
            pixelSize.y() = (targetPoints[3] - targetPoints[0]).norm() * unit / static_cast<float>(estimateVer);
        }
        children.clear();
        xmlGetChildElements(target, children, L"param");
        // The last matching param wins, and it changes rightHanded only.
        for (const xercesc::DOMElement* param : children) {
            const std::wstring paramName = utils::latin1ToWString(utils::toLatin1Strict(attribute(param, L"name")));
            if (equalsIgnoringCase(paramName, L"Handedness"))
                rightHanded = equalsIgnoringCase(
                    utils::latin1ToWString(utils::toLatin1Strict(attribute(param, L"value"))), L"right");
        }
    }

    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"avgbrdf"))
        phongExponent = numberAttribute(element, L"phongE");
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"renderquality"))
        renderQuality = intAttribute(element, L"default");
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"copyright"))
        noticeMessage = utils::toLatin1Strict(attribute(element, L"message"));

    if (const xercesc::DOMElement* sampler = xmlGetChildElement(root, L"brdfsampler")) {
        const int thetaO = intAttribute(sampler, L"thetao");
        const int phiO = intAttribute(sampler, L"phio");
        const int thetaH = intAttribute(sampler, L"thetah");
        const int phiH = intAttribute(sampler, L"phih");
        const int rank = intAttribute(sampler, L"K");
        // Optionals tell a matrix that was absent from one that was read. If a name occurs twice,
        // the later matrix replaces the earlier.
        std::optional<DenseMatrix> g;
        std::optional<DenseMatrix> f;
        children.clear();
        xmlGetChildElements(sampler, children, L"matrix");
        for (const xercesc::DOMElement* matrix : children) {
            const std::wstring matrixName = attribute(matrix, L"name");
            std::optional<DenseMatrix>* target =
                equalsIgnoringCase(matrixName, L"G") ? &g : equalsIgnoringCase(matrixName, L"F") ? &f : nullptr;
            // Matrices with other names are skipped before their text is parsed, so their content
            // cannot make the header fail.
            if (target == nullptr)
                continue;
            DenseMatrix values;
            readXmlDenseMatrix(matrix, values);
            *target = std::move(values);
        }
        // With one matrix missing no sampler is built, and the pointer stays null from the reset.
        // The product is taken in 64 bits because the rank may be as large as an int allows; rank
        // 2 over 4 columns gives 8 terms and passes, rank 3 over 3 gives 9 and throws.
        if (g && f) {
            // The rank drives the count of density tables; more terms than the
            // sampler can look up would only allocate.
            if (rank < 1 || static_cast<std::int64_t>(rank) * g->cols() > kMaxSamplerTerms)
                throw std::runtime_error("BRDF sampler of rank " + std::to_string(rank) + " over " +
                                         std::to_string(g->cols()) + " factors exceeds " +
                                         std::to_string(kMaxSamplerTerms) + " terms in Xml-Header");
            brdfSampler = std::make_shared<utils::FactorizedBRDFSampler>();
            brdfSampler->buildDensityTables(thetaO, phiO, thetaH, phiH, rank, *g, *f);
        }
    }

    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"pertubation")) {
        perturbationSize = intAttribute(element, L"size");
        perturbationPersistence = numberAttribute(element, L"persistence");
        perturbationOctaves = intAttribute(element, L"octaves");
        perturbationWeight = numberAttribute(element, L"weight");
        perturbationScale = numberAttribute(element, L"scale");
    }

    // The zoom handed on comes from the root element and is 9 when the attribute is absent.
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"cameras"))
        readXmlCameras(element, intAttribute(root, L"zoom", L"9"), cameras);
    // Without a lights element the lights are made from the cameras just read, so these two steps
    // cannot change places.
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"lights"))
        readXmlLights(element, lights, linearLights);
    else
        deriveLightsFromCameras(cameras, lights);

    if (const xercesc::DOMElement* turntable = xmlGetChildElement(root, L"turntable")) {
        const xercesc::DOMElement* axis = xmlGetChildElement(turntable, L"rotaxis");
        const xercesc::DOMElement* center = xmlGetChildElement(turntable, L"rotcenter");
        // Axis and centre are taken together or not at all; with one missing both keep their reset
        // values.
        if (axis != nullptr && center != nullptr) {
            turntableAxis = readXmlVec3(axis);
            turntableCenter = readXmlVec3(center);
        }
    }

    if (const xercesc::DOMElement* corners = xmlGetChildElement(root, L"wbcorners")) {
        // A missing attribute counts as 1, that is, undistorted.
        cornersUndistorted = intAttribute(corners, L"undistorted", L"1") != 0;
        // A list of its own is needed here, because the loop over it refills the shared one with
        // each camera's corners.
        XmlElementList cameraElements;
        xmlGetChildElements(corners, cameraElements, L"camera");
        for (const xercesc::DOMElement* camera : cameraElements) {
            // A NaN rotation counts as unreadable: as a key it would break
            // the map's ordering.
            const float rotation = numberAttribute(camera, L"rotation");
            const CornerKey key{intAttribute(camera, L"camera"), std::isnan(rotation) ? 0.0f : rotation};
            children.clear();
            xmlGetChildElements(camera, children, L"corner");
            if (children.size() != 4)
                throw std::runtime_error(
                    "Number of corner elements in 'corners/camera' not FOUR (4) in Xml-Header!");
            Corners values;
            std::size_t i = 0;
            for (const xercesc::DOMElement* corner : children)
                values[i++] = readCorner(corner);
            // A repeated pair of camera and rotation replaces the earlier corners. An unreadable
            // rotation shares its key with a rotation of 0.
            whiteBalanceCorners[key] = values;
        }
    }

    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"SynthMap")) {
        const int width = intAttribute(element, L"width");
        const int height = intAttribute(element, L"height");
        const int tileWidth = intAttribute(element, L"tilewidth");
        const int tileHeight = intAttribute(element, L"tileheight");
        synthTilesX = intAttribute(element, L"numtilesX");
        synthTilesY = intAttribute(element, L"numtilesY");
        // If either side is zero the text is not looked at and the map stays empty, yet the tile
        // sizes and counts are still stored.
        if (width != 0 && height != 0) {
            const std::string values = latin1Text(element);
            // The size comes from the file: the map is allocated only when
            // its text holds a value for every texel.
            const std::uint64_t available = detail::countWords(std::string_view(values));
            // The signs are tested before the casts, as -65536 squared would wrap to 4294967296 in
            // 64 bits and pass for a real size. Two positive ints multiply to less than 2^62, so
            // the product itself cannot overflow.
            if (width < 0 || height < 0 ||
                static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > available)
                throw std::runtime_error("SynthMap of " + std::to_string(width) + " x " + std::to_string(height) +
                                         " texels holds only " + std::to_string(available) +
                                         " values in Xml-Header!");
            synthMap.resize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 1, 1);
            std::istringstream stream(values);
            // A new stream takes the global locale, whose digit grouping could change how the
            // numbers are read.
            stream.imbue(std::locale::classic());
            // The text runs row by row with x changing fastest: at width 3 the fourth number lands
            // in texel (0, 1).
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Once the stream has failed, further reads leave the variable alone, so the
                    // remaining texels get this 0.
                    unsigned value = 0;
                    stream >> value;
                    // Just the low 8 bits are kept: 300 is 256 + 44 and is stored as 44.
                    synthMap(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0, 0) =
                        static_cast<unsigned char>(value & 0xffu);
                }
            }
        }
        synthTileWidth = tileWidth;
        synthTileHeight = tileHeight;
    }

    // Assigned whether or not the element exists; the reader is handed a null pointer when it is
    // missing.
    spectralResponse = readXmlSpectralResponse(xmlGetChildElement(root, L"spectralresp"));

    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"lightspectrum")) {
        lightSpectrumWavelengths = utils::readXmlFloatVector(xmlGetChildElement(element, L"wavelengths"));
        lightSpectrumValues = utils::readXmlFloatVector(xmlGetChildElement(element, L"spectrum"));
        // Entries of the two vectors belong together by index, so their lengths have to agree.
        if (lightSpectrumWavelengths.size() != lightSpectrumValues.size())
            throw std::runtime_error(
                "Inconsistency between wavelengths and values in common light spectrum of XML");
    }

    colorMatrices.clear();
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"colormatrices"))
        colorMatrices = readXmlColorMatrices(element);

    spectra = readXmlSpectra(xmlGetChildElement(root, L"spectra"), L"spectrum");

    // Corners measured in the image replace the estimate made from assumed pixel counts, but not a
    // given size, nor an estimate in a header with a usable rect.
    if (!pixelSizeGiven && !rect && hasTargetPoints && !whiteBalanceCorners.empty()) {
        // The map is ordered, so this is the lowest camera id with its lowest rotation, whatever
        // the order in the file.
        const Corners& c = whiteBalanceCorners.begin()->second;
        // An edge of 5 cm seen as 500 pixels gives 10 * 5 / 500 = 0.1 mm per pixel.
        const float horizontal = (c[0] - c[1]).norm();
        const float vertical = (c[0] - c[3]).norm();
        // Coinciding corners keep the estimate from the target points.
        if (horizontal != 0.0f)
            pixelSize.x() = unit * (targetPoints[0] - targetPoints[1]).norm() / horizontal;
        if (vertical != 0.0f)
            pixelSize.y() = unit * (targetPoints[0] - targetPoints[3]).norm() / vertical;
    }
}

} // namespace KELMIRO::legacy::btfdecode
