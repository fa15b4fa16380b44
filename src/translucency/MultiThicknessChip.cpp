/*
 * Intersects rays with a chip made of adjoining boxes and lays those boxes out. The edits change
 * the piece list or the dimensions and then call updateGeometry, which derives the boxes, the
 * exposed face rectangles and the bounding box that the queries read. The queries go through
 * nearestPieceHit, which asks pieceHit for the nearest face of each piece; pieceHit in turn passes
 * at most one face per axis to testFace. Because faces covered by a neighbour are marked as not
 * exposed, a ray passes between pieces without a hit.
 */
#include "translucency/MultiThicknessChip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KELMIRO::translucency {

namespace {

// The nearest face found so far. An infinite t means no hit; u and v are measured from the lower
// corner of the face's exposed rectangle.
struct FaceHit
{
    double t = std::numeric_limits<double>::infinity();
    Vec3 normal = Vec3::Zero();
    Vec3 tangent = Vec3::Zero();
    double u = 0.0;
    double v = 0.0;
};

// Tests the face of one axis that a ray travelling with the given sign of
// its component meets: `plane` is the face's coordinate on `axis`, a and b
// the other two axes in the rectangle's order.
void testFace(const Ray& ray, int axis, int a, int b, double plane, const ChipPiece::Rect& rect, const Vec3& normal,
              const Vec3& tangent, FaceHit& best)
{
    if (!rect.exposed) {
        return;
    }
    // No division by zero here: pieceHit calls this only if the component on `axis` exceeds
    // directionEpsilon in size.
    const double t = (plane - ray.origin[axis]) / ray.direction[axis];
    // Slightly negative distances pass, so a ray that starts on a face, or by rounding just behind
    // it, still meets it. The negated comparison also rejects NaN.
    if (!(t > -rayEpsilon) || t >= best.t) {
        return;
    }
    const double pa = ray.origin[a] + t * ray.direction[a];
    const double pb = ray.origin[b] + t * ray.direction[b];
    // The edges belong to the rectangle, so a ray aimed exactly at the seam between two pieces is
    // not lost.
    if (pa < rect.min0 || pa > rect.max0 || pb < rect.min1 || pb > rect.max1) {
        return;
    }
    best.t = t;
    best.normal = normal;
    best.tangent = tangent;
    // For a partly covered x face, v starts at the neighbour's top rather than at the chip's
    // bottom: with z exposed from 1 to 3, a hit at z = 2 gives v = 1.
    best.u = pa - rect.min0;
    best.v = pb - rect.min1;
}

// The nearest face of the piece through which the ray enters it (or, with
// `leaving`, leaves it).
FaceHit pieceHit(const ChipPiece& piece, const Ray& ray, bool leaving)
{
    FaceHit best;
    // Negating the direction turns the choice of entry faces into one of exit faces. Along +x a
    // ray enters through minusX; with `leaving`, dx is -1 and plusX is picked. testFace still gets
    // the real ray, so t keeps its meaning.
    const double sign = leaving ? -1.0 : 1.0;
    const double dx = ray.direction.x() * sign;
    const double dy = ray.direction.y() * sign;
    const double dz = ray.direction.z() * sign;
    // Normal and tangent flip together between opposite faces, so their cross product is the same
    // for both: +z for the four side faces, +y for top and bottom.
    if (dx < -directionEpsilon) {
        testFace(ray, 0, 1, 2, piece.box[3], piece.plusX, Vec3(1, 0, 0), Vec3(0, 1, 0), best);
    } else if (dx > directionEpsilon) {
        testFace(ray, 0, 1, 2, piece.box[0], piece.minusX, Vec3(-1, 0, 0), Vec3(0, -1, 0), best);
    }
    if (dy < -directionEpsilon) {
        testFace(ray, 1, 0, 2, piece.box[4], piece.plusY, Vec3(0, 1, 0), Vec3(-1, 0, 0), best);
    } else if (dy > directionEpsilon) {
        testFace(ray, 1, 0, 2, piece.box[1], piece.minusY, Vec3(0, -1, 0), Vec3(1, 0, 0), best);
    }
    if (dz < -directionEpsilon) {
        testFace(ray, 2, 0, 1, piece.box[5], piece.plusZ, Vec3(0, 0, 1), Vec3(1, 0, 0), best);
    } else if (dz > directionEpsilon) {
        testFace(ray, 2, 0, 1, piece.box[2], piece.minusZ, Vec3(0, 0, -1), Vec3(-1, 0, 0), best);
    }
    return best;
}

// Searches all pieces and writes `hit` and `t` only on success; a miss leaves them as they were.
// The limit is exclusive, and on equal distances the earlier piece wins.
bool nearestPieceHit(const std::vector<ChipPiece>& pieces, const Ray& ray, bool leaving, double tMax, SurfaceHit& hit,
                     double* t)
{
    FaceHit best;
    best.t = tMax;
    bool found = false;
    for (const ChipPiece& piece : pieces) {
        const FaceHit candidate = pieceHit(piece, ray, leaving);
        if (candidate.t > -rayEpsilon && candidate.t < best.t) {
            best = candidate;
            found = true;
        }
    }
    if (!found) {
        return false;
    }
    hit.point = ray.origin + best.t * ray.direction;
    hit.normal = best.normal;
    hit.tangent = best.tangent;
    hit.u = best.u;
    hit.v = best.v;
    if (t != nullptr) {
        *t = best.t;
    }
    return true;
}

// Unit direction between two points, or the zero vector if they coincide, which avoids NaN. A zero
// vector exceeds directionEpsilon on no axis, so the queries then report no hit.
Vec3 wayDirection(const Vec3& from, const Vec3& to)
{
    const Vec3 d = to - from;
    const double length = d.norm();
    return length == 0.0 ? d : Vec3(d / length);
}

ChipPiece::Rect exposedRect(double min0, double min1, double max0, double max1)
{
    return {true, min0, min1, max0, max1};
}

} // namespace

// A virtual call from a constructor runs this class's version, so an override of updateGeometry
// does not take part here.
MultiThicknessChip::MultiThicknessChip(double width)
    : width(width)
{
    updateGeometry();
}

bool MultiThicknessChip::intersectFromOutside(const Ray& ray, SurfaceHit& hit, double tMax, double* t) const
{
    return nearestPieceHit(pieces, ray, false, tMax, hit, t);
}

// Does not check that the origin lies inside; it returns the nearest exposed face ahead that the
// ray would leave through.
bool MultiThicknessChip::intersectFromInside(const Ray& ray, SurfaceHit& hit, double* t) const
{
    return nearestPieceHit(pieces, ray, true, std::numeric_limits<double>::infinity(), hit, t);
}

// Follows the straight line and ignores both refractive indices; `to` only sets the direction.
// exitHit and exitDistance are filled as soon as an exit is found, even if the result is false
// because the ray enters another step.
bool MultiThicknessChip::exitsUnobstructed(const Vec3& from, const Vec3& to, float, float, SurfaceHit& exitHit,
                                           double* exitDistance) const
{
    const Ray ray{from, wayDirection(from, to)};
    double s = 0.0;
    if (!intersectFromInside(ray, exitHit, &s)) {
        return false;
    }
    if (exitDistance != nullptr) {
        *exitDistance = s;
    }
    // Just past the exit, so the exit face itself is not found again.
    const Ray beyond{from + (s + 2e-5) * ray.direction, ray.direction};
    SurfaceHit ignored;
    return !intersectFromOutside(beyond, ignored, std::numeric_limits<double>::infinity(), nullptr);
}

// `direction` is written even on failure. Both distances count from `from`, so their difference is
// the length inside; without an entry the exit is not looked up and its outputs stay unchanged.
bool MultiThicknessChip::entryAndExit(const Vec3& from, const Vec3& to, float, float, float, SurfaceHit& entryHit,
                                      SurfaceHit& exitHit, Vec3& direction, double* entryT, double* exitT) const
{
    direction = wayDirection(from, to);
    const Ray ray{from, direction};
    return intersectFromOutside(ray, entryHit, std::numeric_limits<double>::infinity(), entryT)
        && intersectFromInside(ray, exitHit, exitT);
}

void MultiThicknessChip::updateGeometry()
{
    double totalLength = 0.0;
    double maxThickness = 0.0;
    for (const ChipPiece& piece : pieces) {
        totalLength += piece.length;
        maxThickness = std::max(maxThickness, piece.thickness);
    }
    const double x0 = reference[0];
    const double y0 = reference[1];
    const double z0 = reference[2];
    const double ymin = y0 - width / 2;
    const double ymax = y0 + width / 2;
    // The pieces are centred on the reference x: three pieces of length 10 at x = 0 span -15 to
    // 15. Without pieces the box has no extent in x and z but keeps the width.
    bbox[0] = x0 - totalLength / 2;
    bbox[1] = ymin;
    bbox[2] = z0;
    bbox[3] = x0 + totalLength / 2;
    bbox[4] = ymax;
    bbox[5] = z0 + maxThickness;

    double xs = bbox[0];
    for (ChipPiece& piece : pieces) {
        const double box[6] = {xs, ymin, z0, xs + piece.length, ymax, z0 + piece.thickness};
        std::copy(box, box + 6, piece.box);
        for (int axis = 0; axis < 3; ++axis) {
            piece.size[axis] = box[axis + 3] - box[axis];
        }
        piece.plusY = piece.minusY = exposedRect(box[0], box[2], box[3], box[5]);
        piece.plusZ = piece.minusZ = exposedRect(box[0], box[1], box[3], box[4]);
        xs += piece.length;
    }
    // A second pass, because the x faces depend on the final tops of both neighbours.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        ChipPiece& piece = pieces[i];
        const double* box = piece.box;
        if (i == 0) {
            piece.minusX = exposedRect(box[1], box[2], box[4], box[5]);
        } else if (box[5] > pieces[i - 1].box[5]) {
            piece.minusX = exposedRect(box[1], pieces[i - 1].box[5], box[4], box[5]);
        } else {
            // Clears what an earlier layout may have left exposed.
            piece.minusX = {};
        }
        if (i + 1 == pieces.size()) {
            piece.plusX = exposedRect(box[1], box[2], box[4], box[5]);
        } else if (box[5] > pieces[i + 1].box[5]) {
            piece.plusX = exposedRect(box[1], pieces[i + 1].box[5], box[4], box[5]);
        } else {
            piece.plusX = {};
        }
    }
}

// Appends at the +x end. The chip stays centred, so the pieces already there move: the first of
// three 10 long pieces goes from -5 .. 5 to -15 .. -5.
void MultiThicknessChip::addPiece(double thickness, double length)
{
    ChipPiece piece;
    piece.length = length;
    piece.thickness = thickness;
    pieces.push_back(piece);
    updateGeometry();
}

void MultiThicknessChip::setPieceThickness(std::size_t index, double thickness)
{
    if (index < pieces.size()) {
        pieces[index].thickness = thickness;
    }
    updateGeometry();
}

void MultiThicknessChip::setWidth(double value)
{
    width = value;
    updateGeometry();
}

// Sets the reference point outright; repeated calls do not add up.
void MultiThicknessChip::setTranslation(double x0, double y0, double z0)
{
    reference[0] = x0;
    reference[1] = y0;
    reference[2] = z0;
    updateGeometry();
}

// The width and the reference point are kept for pieces added later.
void MultiThicknessChip::clearPieces()
{
    pieces.clear();
    updateGeometry();
}

} // namespace KELMIRO::translucency
