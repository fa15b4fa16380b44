#pragma once

#include "translucency/Geometry.h"

#include <vector>

namespace KELMIRO::translucency {

// One step of a chip: a box `length` long in x and `thickness` high, with
// the parts of its faces that are not shared with a neighbour.
struct ChipPiece
{
    // A face rectangle in the face's two coordinates (x or y first, z or y
    // second); all zero and not exposed for a face covered by its neighbour.
    struct Rect
    {
        bool exposed = false;
        double min0 = 0.0;
        double min1 = 0.0;
        double max0 = 0.0;
        double max1 = 0.0;
    };

    double length = 0.0;
    double thickness = 0.0;
    double box[6] = {}; // xmin, ymin, zmin, xmax, ymax, zmax
    double size[3] = {};
    Rect plusX; // (y, z), exposed part
    Rect minusX; // (y, z), exposed part
    Rect plusY; // (x, z)
    Rect minusY; // (x, z)
    Rect plusZ; // (x, y)
    Rect minusZ; // (x, y)
};

// A stepped chip: pieces of common width (along y) laid side by side along
// +x, all standing on the plane of the reference point, which is the centre
// of the bottom face. Faces shared by neighbours are not surfaces: a ray
// crossing from one piece into the next leaves only at an outer face.
// Queries allocate nothing and only read, so threads may share one chip;
// editing is not thread-safe.
class MultiThicknessChip : public Geometry
{
public:
    explicit MultiThicknessChip(double width);

    bool intersectFromOutside(const Ray& ray, SurfaceHit& hit, double tMax, double* t) const override;
    bool intersectFromInside(const Ray& ray, SurfaceHit& hit, double* t) const override;
    bool exitsUnobstructed(const Vec3& from, const Vec3& to, float ownIor, float iorBehind, SurfaceHit& exitHit,
                           double* exitDistance) const override;
    bool entryAndExit(const Vec3& from, const Vec3& to, float iorBefore, float ownIor, float iorBehind,
                      SurfaceHit& entryHit, SurfaceHit& exitHit, Vec3& direction, double* entryT,
                      double* exitT) const override;
    // Lays out the pieces and derives their faces and the bounding box.
    virtual void updateGeometry();

    // Every edit ends with updateGeometry.
    void addPiece(double thickness, double length);
    // An index past the end changes nothing (but still updates).
    void setPieceThickness(std::size_t index, double thickness);
    void setWidth(double width);
    void setTranslation(double x0, double y0, double z0);
    void clearPieces();

    double getWidth() const noexcept { return width; }
    const std::vector<ChipPiece>& getPieces() const noexcept { return pieces; }
    const double* getBoundingBox() const noexcept { return bbox; } // min x, y, z, max x, y, z
    const double* getReferencePoint() const noexcept { return reference; }

protected:
    double width;
    std::vector<ChipPiece> pieces;
    double bbox[6] = {};
    double reference[3] = {};
};

} // namespace KELMIRO::translucency
