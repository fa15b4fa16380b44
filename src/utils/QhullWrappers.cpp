#include "utils/QhullWrappers.h"

#include <libqhull_r/qhull_ra.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace KELMIRO::utils {

namespace {

// Owns one reentrant qhull state and frees it exactly once: explicitly via
// release() on the normal path (which reports leftovers), otherwise in the
// destructor.
class QhullRun
{
public:
    QhullRun() : state_(std::make_unique<qhT>())
    {
        qh_zero(state_.get(), stderr);
    }

    ~QhullRun()
    {
        if (!freed_)
            free();
    }

    QhullRun(const QhullRun&) = delete;
    QhullRun& operator=(const QhullRun&) = delete;

    qhT* get() { return state_.get(); }

    // Returns false when qhull still held memory afterwards.
    bool release() { return free(); }

private:
    bool free() noexcept
    {
        freed_ = true;
        qh_freeqhull(state_.get(), !qh_ALL);
        int currentLong = 0;
        int totalLong = 0;
        qh_memfreeshort(state_.get(), &currentLong, &totalLong);
        return currentLong == 0 && totalLong == 0;
    }

    std::unique_ptr<qhT> state_;
    bool freed_ = false;
};

// qhull reports errors by longjmp to qh->errexit. Only plain C data lives in
// this frame, so the jump never skips a destructor; the caller turns the
// returned code into an exception.
[[gnu::noinline]] int triangulateGuarded(qhT* qh)
{
    int code = setjmp(qh->errexit);
    if (code == 0)
    {
        qh->NOerrexit = False;
        qh_triangulate(qh);
    }
    qh->NOerrexit = True;
    return code;
}

// The copy handed to qhull must outlive the run, so it is owned by the caller.
void runQhull(QhullRun& qhull, std::vector<double>& coordinates, int dimension, int count, const char* command)
{
    std::string flags(command);
    int code = qh_new_qhull(qhull.get(), dimension, count, coordinates.data(), False, flags.data(), nullptr, stderr);
    if (code != 0)
        throw std::runtime_error("qhull failed");
}

void finish(QhullRun& qhull)
{
    if (!qhull.release())
        std::cout << "warn: qhull failed to free all mem\n";
}

} // namespace

void convexHull(const std::vector<double>& points, int dimension, std::vector<int>& result)
{
    const int count = dimension > 0 ? static_cast<int>(points.size() / static_cast<std::size_t>(dimension)) : 0;
    // A non-positive dimension would otherwise slip past the size check.
    if (dimension <= 0 || dimension >= count)
        throw std::invalid_argument("invalid point set");

    std::vector<double> coordinates(points);
    QhullRun qhull;
    runQhull(qhull, coordinates, dimension, count, "qhull QJ Qci Tc");

    qhT* qh = qhull.get();
    // Counted from the list itself so the writes below can never overrun.
    std::size_t facetCount = 0;
    facetT* facet = nullptr;
    FORALLfacets
        ++facetCount;
    result.resize(static_cast<std::size_t>(dimension) * facetCount);
    std::size_t start = 0;
    FORALLfacets
    {
        if (!facet->simplicial)
            throw std::runtime_error("non-simplicial facet");
        const int size = qh_setsize(qh, facet->vertices);
        if (size != dimension)
            std::cout << "warn: degenerate facet\n";
        // Swapping the first two vertices of top-oriented facets gives every
        // facet the same orientation.
        for (int i = 0; i < size && i < dimension; ++i)
        {
            int source = i;
            if (facet->toporient && i < 2 && size >= 2)
                source = 1 - i;
            auto* vertex = static_cast<vertexT*>(facet->vertices->e[source].p);
            result[start + static_cast<std::size_t>(i)] = qh_pointid(qh, vertex->point);
        }
        start += static_cast<std::size_t>(dimension);
    }

    finish(qhull);
}

namespace {

// The simplices of the lower hull of the lifted points; facets through a
// point that is not one of the caller's ('Qz' adds one at infinity) are left
// out.
void lowerDelaunaySimplices(QhullRun& qhull, int dimension, int count, std::vector<int>& result)
{
    qhT* qh = qhull.get();
    if (triangulateGuarded(qh) != 0)
        throw std::runtime_error("qhull failed");

    auto isInput = [&](facetT* f) {
        vertexT* vertex = nullptr;
        vertexT** vertexp = nullptr;
        FOREACHvertex_(f->vertices)
        {
            const int id = qh_pointid(qh, vertex->point);
            if (id < 0 || id >= count)
                return false;
        }
        return true;
    };

    std::size_t lowerCount = 0;
    facetT* facet = nullptr;
    FORALLfacets
    {
        if (!facet->simplicial)
            throw std::runtime_error("non-simplicial facet");
        if (!facet->upperdelaunay && isInput(facet))
            ++lowerCount;
    }

    const std::size_t width = static_cast<std::size_t>(dimension) + 1;
    result.resize(width * lowerCount);
    std::size_t start = 0;
    FORALLfacets
    {
        if (facet->upperdelaunay || !isInput(facet))
            continue;
        const int size = qh_setsize(qh, facet->vertices);
        if (size != dimension + 1)
            std::cout << "warn: degenerate facet\n";
        for (int i = 0; i < size && i <= dimension; ++i)
        {
            auto* vertex = static_cast<vertexT*>(facet->vertices->e[i].p);
            result[start + static_cast<std::size_t>(i)] = qh_pointid(qh, vertex->point);
        }
        start += width;
    }

    finish(qhull);
}

int pointCount(const std::vector<double>& points, int dimension)
{
    return dimension > 0 ? static_cast<int>(points.size() / static_cast<std::size_t>(dimension)) : 0;
}

} // namespace

void delaunay(const std::vector<double>& points, int dimension, std::vector<int>& result)
{
    const int count = pointCount(points, dimension);
    if (dimension <= 0 || dimension + 1 >= count)
        throw std::invalid_argument("invalid point set");

    std::vector<double> coordinates(points);
    QhullRun qhull;
    runQhull(qhull, coordinates, dimension, count,
             dimension <= 3 ? "qhull d Qt Qbb Qc Pp" : "qhull d Qt Qbb Qc Qx Pp");
    lowerDelaunaySimplices(qhull, dimension, count, result);
}

void delaunayCospherical(const std::vector<double>& points, int dimension, std::vector<int>& result)
{
    const int count = pointCount(points, dimension);
    if (dimension <= 0 || dimension + 1 > count)
        throw std::invalid_argument("invalid point set");

    std::vector<double> coordinates(points);
    QhullRun qhull;
    runQhull(qhull, coordinates, dimension, count,
             dimension <= 3 ? "qhull d Qt Qbb Qc Qz Pp" : "qhull d Qt Qbb Qc Qz Qx Pp");
    lowerDelaunaySimplices(qhull, dimension, count, result);
}

} // namespace KELMIRO::utils
