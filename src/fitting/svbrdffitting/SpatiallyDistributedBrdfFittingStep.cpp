/*
 * Fits one BRDF to a cluster whose pixels each have their own normal and anisotropy rotation. Once
 * the base class has worked out the cluster's initial values, the thread builds one rotation per
 * pixel and turns the view and light directions of the loaded samples into the frame of the mean
 * normal. The pixels' own normals and rotations go to the output maps at that point, and writeBack
 * later stores the fitted parameters pixel by pixel. The step class puts such a thread into every
 * slot of the base step.
 */
#include "fitting/svbrdffitting/SpatiallyDistributedBrdfFittingStep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>

#include "utils/Matrix3.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

using Matrix3 = vk::MatrixT<float, 3, 3>;
using Vector3 = vk::MatrixT<float, 3, 1>;

void rotateInPlace(const Matrix3& m, float* direction)
{
    // The product is finished before the first component is overwritten, because each result needs
    // all three old values.
    const Vector3 r = m * Vector3(direction[0], direction[1], direction[2]);
    direction[0] = r(0);
    direction[1] = r(1);
    direction[2] = r(2);
}

// Walks the linked records until count is reached or the list ends, and picks the matrix by the
// record's texelIndex. The directions are changed in place, so a second call on the same records
// would turn them twice.
void rotateRecords(brdffitting::SampleRecord* record, std::uint64_t count, const std::vector<Matrix3>& rotations)
{
    for (std::uint64_t i = 0; i < count && record != nullptr; ++i, record = record->next) {
        // The sign is tested before the cast, since a negative index would become a huge unsigned
        // one.
        if (record->texelIndex < 0 || static_cast<std::size_t>(record->texelIndex) >= rotations.size())
            throw std::runtime_error("sample of a pixel outside the work item");
        const Matrix3& m = rotations[static_cast<std::size_t>(record->texelIndex)];
        rotateInPlace(m, record->view);
        for (std::uint32_t l = 0; l < record->numLights; ++l)
            rotateInPlace(m, record->lights()[l].direction);
    }
}

} // namespace

template <class T>
void SpatiallyDistributedBrdfFittingThread<T>::init(SvbrdfInputData<T>& input, const FittingData& data)
{
    BrdfFittingThread<T>::init(input, data);
    if (this->data.error)
        this->data.error->fill(-1.0f);
}

template <class T> void SpatiallyDistributedBrdfFittingThread<T>::writeBack(T error)
{
    for (const auto& p : this->pixels)
        this->writeBackPixel(p, error);
}

template <class T> void SpatiallyDistributedBrdfFittingThread<T>::computeInitialValues()
{
    BrdfFittingThread<T>::computeInitialValues();
    const FittingData& source = *this->sourceData;
    const Vector3 m(this->normalValue[0], this->normalValue[1], this->normalValue[2]);

    const auto& table = this->samples->texelIndexMap();
    // One matrix per table entry; the table maps a pixel to the same index that the records carry
    // as texelIndex.
    std::vector<Matrix3> rotations(table.size(), Matrix3::Identity());
    for (const auto& [pixel, index] : table) {
        if (index < 0 || static_cast<std::size_t>(index) >= rotations.size())
            throw std::runtime_error("inconsistent pixel table of the samples");
        Vector3 n(0.0f, 0.0f, 0.0f);
        if (source.normal && !source.normal->isEmpty()) {
            if (pixel.first >= source.normal->width() || pixel.second >= source.normal->height())
                throw std::runtime_error("work item pixel outside the parameter maps");
            const float* v = &(*source.normal)(pixel.first, pixel.second, 0, 0);
            n = Vector3(v[0], v[1], v[2]);
        }
        float phi = 0.0f;
        if (source.anisorot && !source.anisorot->isEmpty()) {
            if (pixel.first >= source.anisorot->width() || pixel.second >= source.anisorot->height())
                throw std::runtime_error("work item pixel outside the parameter maps");
            phi = (*source.anisorot)(pixel.first, pixel.second, 0, 0);
        }
        // Both normals are taken as unit vectors, so this is the cosine of the angle between them.
        const float c = m.dot(n);
        Matrix3 r = Matrix3::Identity();
        if (1.0f - std::abs(c) >= 1e-6f) {
            // Turning about n x m carries n onto m. For n = (1, 0, 0) and m = (0, 0, 1) the axis
            // is (0, -1, 0) with cosine 0 and sine 1. The clamp below keeps rounding from putting
            // a negative number under the root.
            const Vector3 k = KELMIRO::utils::normalized(n.cross(m));
            KELMIRO::utils::rotationMatrix(r, k(0), k(1), k(2), c, std::sqrt(std::max(1.0f - c * c, 0.0f)));
        }
        Matrix3 a;
        KELMIRO::utils::rotationMatrix(a, m(0), m(1), m(2), std::cos(phi), std::sin(phi));
        // The tilt r acts first and the turn by phi about the mean normal second, since a uses m
        // as its axis and fits only directions already in that frame.
        rotations[static_cast<std::size_t>(index)] = a * r;
    }
    rotateRecords(this->samples->firstIntegralRecord(), this->samples->numIntegralSamples(), rotations);
    rotateRecords(this->samples->firstColorRecord(), this->samples->numSamples(), rotations);

    for (const auto& p : this->pixels) {
        const float* n = this->texelOf(*source.normal, p);
        float* target = this->texelOf(*this->data.normal, p);
        // The weighted values are added to what the texel already holds; nothing is overwritten
        // here.
        for (int c = 0; c < 3; ++c)
            target[c] += p.weight * n[c];
        if (this->data.anisorot && !this->data.anisorot->isEmpty() && source.anisorot && !source.anisorot->isEmpty())
            *this->texelOf(*this->data.anisorot, p) += p.weight * *this->texelOf(*source.anisorot, p);
    }
    // The pixels' rotations are now contained in the sample directions, so a shared rotation other
    // than zero would count them twice.
    this->anisorotValue = 0;
}

template <class T>
SpatiallyDistributedBrdfFittingStep<T>::SpatiallyDistributedBrdfFittingStep(std::uint64_t threadSlots,
                                                                            std::string dumpPrefix,
                                                                            std::wstring actionText)
    : BrdfFittingStep<T>(threadSlots, std::move(dumpPrefix), std::move(actionText))
{
    // The slots made by the base constructor are refilled, so that its work loop runs the
    // overrides of this file.
    for (auto& thread : this->threads)
        thread = boost::shared_ptr<BrdfFittingThread<T>>(new SpatiallyDistributedBrdfFittingThread<T>());
}

template class SpatiallyDistributedBrdfFittingThread<float>;
template class SpatiallyDistributedBrdfFittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
