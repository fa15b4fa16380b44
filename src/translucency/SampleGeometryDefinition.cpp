/*
 * Reads, writes and maintains sample solids described in XML: a name and exclusion regions in the
 * base, a chip of pieces in the derived class. Reading goes base first, then chip, and appends to
 * what is held; a layout of the pieces follows. The largest thickness under each region is derived
 * from the laid-out piece boxes, so layout must precede the region pass whenever pieces or regions
 * change. createGeometry hands out separate chips for rendering, detached from the definition.
 */
#include "translucency/SampleGeometryDefinition.h"

#include "metadata/XmlEntries.h"
#include "metadata/xml/XmlUtilities.h"
#include "vk/base/Utf8.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

// Returns the error and leaves the throw to the caller. For a chip named A with a zero length the
// text is: Cannot load chip "A": Illegal chip definition.
std::runtime_error definitionError(const char* what, const std::wstring& name, const std::exception& cause)
{
    return std::runtime_error(std::string(what) + "\"" + vk::toUtf8Replacing(name) + "\": " + cause.what());
}

} // namespace

void SampleGeometryDefinition::readXml(const xercesc::DOMElement* element)
{
    try {
        readBaseXml(element);
    } catch (const std::exception& e) {
        // The name is read at this moment: once readBaseXml has set the new one, a failure in a
        // region is reported under it, before that under the old one.
        throw definitionError("Cannot load geometry ", getName(), e);
    }
}

void SampleGeometryDefinition::readBaseXml(const xercesc::DOMElement* element)
{
    // Starts from the current name, so a value the read leaves untouched is set again unchanged.
    std::wstring name = getName();
    xmlReadStringEntry(element, L"name", name, false);
    setName(std::move(name));

    XmlElementList regions;
    xmlGetChildElements(element, regions, L"exclude");
    for (const xercesc::DOMElement* child : regions) {
        ExclusionRegion region;
        xmlReadFloatEntry(child, L"x", region.x, false);
        xmlReadFloatEntry(child, L"y", region.y, false);
        xmlReadFloatEntry(child, L"w", region.w, false);
        xmlReadFloatEntry(child, L"h", region.h, false);
        exclusions.push_back(region);
        // Virtual: for a chip this lays out the pieces first. Pieces of the same element are not
        // read yet, so these thicknesses are provisional until the chip's final updateGeometry.
        updateExclusions();
    }
}

void SampleGeometryDefinition::writeXml(xercesc::DOMElement* element) const
{
    // Children are added below, not replaced, so old regions must go first or a second write would
    // double them. The largest thickness is derived and not written.
    xmlRemoveChildElements(element, L"exclude");
    xmlWriteStringEntry(element, L"name", getName());
    for (const ExclusionRegion& region : exclusions) {
        xercesc::DOMElement* child = xmlAddChildElement(element, L"exclude");
        xmlWriteFloatEntry(child, L"x", region.x);
        xmlWriteFloatEntry(child, L"y", region.y);
        xmlWriteFloatEntry(child, L"w", region.w);
        xmlWriteFloatEntry(child, L"h", region.h);
    }
}

void SampleGeometryDefinition::clear()
{
    exclusions.clear();
}

void SampleGeometryDefinition::updateExclusions()
{
    for (ExclusionRegion& region : exclusions) {
        double largest = 0.0;
        for (std::size_t i = 0; i < pieceCount(); ++i) {
            const double* box = pieceBox(i);
            // Entries 0, 1 and 3, 4 are the minimum and maximum x, y. The comparisons are strict:
            // a region from x = 2 to 5 does not count a piece that starts at 5. With no piece
            // under it a region gets 0.
            if (box[0] < region.x + region.w && box[3] > region.x && box[1] < region.y + region.h
                && box[4] > region.y) {
                largest = std::max(largest, pieceThickness(i));
            }
        }
        region.largestThickness = largest;
    }
}

MultiThicknessChipDefinition::MultiThicknessChipDefinition(double width)
    : MultiThicknessChip(width)
{
    updateGeometry();
    updateExclusions();
}

void MultiThicknessChipDefinition::readXml(const xercesc::DOMElement* element)
{
    // Outside the try, so a failure in the base keeps its own prefix and does not get the chip's
    // on top.
    SampleGeometryDefinition::readXml(element);
    try {
        readChipXml(element);
    } catch (const std::exception& e) {
        // Pieces read before the failure stay, so they need their layout before the error leaves.
        updateGeometry();
        throw definitionError("Cannot load chip ", getName(), e);
    }
    updateGeometry();
}

void MultiThicknessChipDefinition::readChipXml(const xercesc::DOMElement* element)
{
    xmlReadFloatEntry(element, L"width", width, false);

    XmlElementList pieceElements;
    xmlGetChildElements(element, pieceElements, L"piece");
    for (const xercesc::DOMElement* child : pieceElements) {
        // A size that is not filled in stays 0 and is refused by the check below.
        double length = 0.0;
        double thick = 0.0;
        xmlReadFloatEntry(child, L"length", length, false);
        xmlReadFloatEntry(child, L"thick", thick, false);
        // A non-finite size would turn every ray query into NaNs.
        if (length == 0.0 || thick == 0.0 || !std::isfinite(length) || !std::isfinite(thick)) {
            throw std::runtime_error("Illegal chip definition");
        }
        // Laid out once after the loop: a file with many pieces must not
        // cost a layout per piece.
        ChipPiece piece;
        piece.length = length;
        piece.thickness = thick;
        pieces.push_back(piece);
    }
    xmlReadMat33Entry(element, L"chip_rotate", rotation, false, false);
    xmlReadVec3Entry(element, L"chip_translate", translation, false);
}

void MultiThicknessChipDefinition::writeXml(xercesc::DOMElement* element) const
{
    SampleGeometryDefinition::writeXml(element);
    xmlRemoveChildElements(element, L"piece");
    xmlWriteFloatEntry(element, L"width", width);
    for (const ChipPiece& piece : pieces) {
        xercesc::DOMElement* child = xmlAddChildElement(element, L"piece");
        xmlWriteFloatEntry(child, L"length", piece.length);
        xmlWriteFloatEntry(child, L"thick", piece.thickness);
    }
    if (sampleHolder) {
        xmlWriteStringEntry(element, L"sampleholder", sampleHolder->name);
        xmlWriteMat33Entry(element, L"chip_rotate", rotation);
        xmlWriteVec3Entry(element, L"chip_translate", translation);
    }
}

void MultiThicknessChipDefinition::updateGeometry()
{
    // The region pass reads the boxes that this layout sets, so the order matters.
    MultiThicknessChip::updateGeometry();
    SampleGeometryDefinition::updateExclusions();
}

void MultiThicknessChipDefinition::updateExclusions()
{
    // Callers that know only the base class, such as readBaseXml, get a fresh layout here too. The
    // qualified call bypasses the override above, which would run the region pass a second time.
    MultiThicknessChip::updateGeometry();
    SampleGeometryDefinition::updateExclusions();
}

std::shared_ptr<MultiThicknessChip> MultiThicknessChipDefinition::createGeometry(const Placement& placement) const
{
    // The cast copies the chip part alone; name, regions and sample holder stay behind. Of the
    // placement only the translation is used.
    auto chip = std::make_shared<MultiThicknessChip>(static_cast<const MultiThicknessChip&>(*this));
    chip->setTranslation(placement.translation.x(), placement.translation.y(), placement.translation.z());
    return chip;
}

void MultiThicknessChipDefinition::clear()
{
    std::fill(std::begin(rotation), std::end(rotation), 0.0);
    // Entries 0, 4 and 8 are the diagonal, so this is the identity. The name and the sample holder
    // are not reset here.
    rotation[0] = rotation[4] = rotation[8] = 1.0;
    std::fill(std::begin(translation), std::end(translation), 0.0);
    clearPieces();
    SampleGeometryDefinition::clear();
}

} // namespace KELMIRO::translucency
