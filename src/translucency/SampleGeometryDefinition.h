#pragma once

#include "translucency/DefinitionBase.h"
#include "translucency/Geometry.h"
#include "translucency/MultiThicknessChip.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::translucency {

// A rectangle [x, x + w] × [y, y + h] of the chip's plan that the
// measurement leaves out, with the largest thickness of the pieces under it.
struct ExclusionRegion
{
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    double largestThickness = 0.0;
};

// The holder a sample was measured in; only its name is kept with a chip.
struct SampleHolder
{
    std::wstring name;
};

// A sample's solid as described in XML: its name ("name" entry, also its
// identifier) and its exclusion regions ("exclude" children with the number
// entries "x", "y", "w", "h").
class SampleGeometryDefinition : public DefinitionBase
{
public:
    ~SampleGeometryDefinition() override = default;

    // Errors come back as std::runtime_error "Cannot load geometry "<name>":
    // <cause>"; regions read before the failure stay.
    void readXml(const xercesc::DOMElement* element) override;
    void writeXml(xercesc::DOMElement* element) const override;

    // A fresh geometry at the placement, shared with nobody.
    virtual std::shared_ptr<MultiThicknessChip> createGeometry(const Placement& placement) const = 0;
    virtual void clear();
    virtual std::size_t pieceCount() const = 0;
    // min x, y, z, max x, y, z.
    virtual const double* boundingBox() const = 0;
    // The caller passes a valid index.
    virtual double pieceThickness(std::size_t index) const = 0;
    virtual const double* pieceBox(std::size_t index) const = 0;
    // The largest thickness of the pieces under each region.
    virtual void updateExclusions();

    // The name is the definition's identifier.
    const std::wstring& getName() const noexcept { return getIdentifier(); }
    void setName(std::wstring value) { setIdentifier(std::move(value)); }
    const std::vector<ExclusionRegion>& getExclusions() const noexcept { return exclusions; }

protected:
    SampleGeometryDefinition() = default;

    void readBaseXml(const xercesc::DOMElement* element);

    std::vector<ExclusionRegion> exclusions;
};

// A stepped chip read from XML: the base's entries, then the number entry
// "width", "piece" children with the number entries "length" and "thick", and
// the "chip_rotate" (mat33, row-major) and "chip_translate" (vec3) entries.
class MultiThicknessChipDefinition : public MultiThicknessChip,
                                     public SampleGeometryDefinition,
                                     public std::enable_shared_from_this<MultiThicknessChipDefinition>
{
public:
    explicit MultiThicknessChipDefinition(double width);

    // Pieces and regions are appended to those held. Errors come back as
    // std::runtime_error "Cannot load chip "<name>": <cause>" (an illegal
    // piece: "Illegal chip definition"); pieces read before it stay.
    void readXml(const xercesc::DOMElement* element) override;
    // Writes the sample holder, rotation and translation only when a sample
    // holder is set.
    void writeXml(xercesc::DOMElement* element) const override;

    void updateGeometry() override;
    std::shared_ptr<MultiThicknessChip> createGeometry(const Placement& placement) const override;
    void clear() override;
    std::size_t pieceCount() const override { return pieces.size(); }
    const double* boundingBox() const override { return bbox; }
    double pieceThickness(std::size_t index) const override { return pieces[index].thickness; }
    const double* pieceBox(std::size_t index) const override { return pieces[index].box; }
    void updateExclusions() override;

    const std::shared_ptr<SampleHolder>& getSampleHolder() const noexcept { return sampleHolder; }
    void setSampleHolder(std::shared_ptr<SampleHolder> holder) { sampleHolder = std::move(holder); }
    const double (&getRotation() const)[9] { return rotation; }
    const double (&getTranslation() const)[3] { return translation; }

private:
    void readChipXml(const xercesc::DOMElement* element);

    std::shared_ptr<SampleHolder> sampleHolder;
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double translation[3] = {0, 0, 0};
};

} // namespace KELMIRO::translucency
