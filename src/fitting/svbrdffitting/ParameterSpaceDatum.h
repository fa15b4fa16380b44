#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/utils/RunningStatistics.h"
#include "utils/Texture.h"

namespace KELMIRO::fitting::svbrdffitting {

// The parameters of one pixel as a point of a small parameter space. Every
// arithmetic operation acts on all 14 scalar fields and both colour triples.
template <class T> struct ParameterSpaceDatum
{
    enum Field {
        NORMAL_CHANGE = 0,
        NORMAL_POLAR,
        NORMAL_AZIMUTH,
        ANISOTROPY_ROTATION,
        DIFFUSE_LEVEL,
        SPECULAR_LEVEL,
        LOBE_1,
        LOBE_2,
        FRESNEL,
        CC_NORMAL_POLAR,
        CC_NORMAL_AZIMUTH,
        CC_IOR,
        DIFFUSE_COLOR_DIFFERENCE,
        SPECULAR_COLOR_DIFFERENCE,
        FIELD_COUNT
    };

    std::array<T, FIELD_COUNT> fields{};
    std::array<double, 3> diffuseColor{};
    std::array<double, 3> specularColor{};

    ParameterSpaceDatum operator-(const ParameterSpaceDatum& o) const;
    ParameterSpaceDatum operator+(const ParameterSpaceDatum& o) const;
    ParameterSpaceDatum operator*(const ParameterSpaceDatum& o) const;
    ParameterSpaceDatum operator*(double s) const;
    ParameterSpaceDatum operator/(double s) const;
    ParameterSpaceDatum abs() const;
    // Infinite and NaN elements become 0.
    void sanitize();
};

// The datum of pixel (px.x, px.y); std::runtime_error "No normal data
// found?!" without normals.
template <class T>
ParameterSpaceDatum<T> makeParameterSpaceDatum(const typename FittingStep<T>::FittingData& data,
                                               const typename SampleIndexProvider<T>::SpatialIndex& px);
// Angle in radians between the normals (polar angle and azimuth) of a and b.
template <class T> T normalAngle(const ParameterSpaceDatum<T>& a, const ParameterSpaceDatum<T>& b);
// b - a, with field 0 the angle between their normals.
template <class T>
ParameterSpaceDatum<T> parameterDifference(const ParameterSpaceDatum<T>& a, const ParameterSpaceDatum<T>& b);
template <class T>
T parameterDistance(const ParameterSpaceDatum<T>& a, const ParameterSpaceDatum<T>& b,
                    const ParameterSpaceDatum<T>& weights, const ParameterSpaceDatum<T>& offsets);

// Tells whether the selected fields of a datum stay within limits. Bit k
// (0-11) selects field k, bit 12 both colour differences together.
template <class T> class ParameterSpaceChangeComparator
{
public:
    explicit ParameterSpaceChangeComparator(std::uint32_t mask);

    // True when no field selected by mask and allowed exceeds its limit (a
    // NaN exceeds any); the exceeding bits go to `result`.
    bool compare(const ParameterSpaceDatum<T>& value, const ParameterSpaceDatum<T>& limit, std::uint32_t allowed,
                 std::uint32_t& result);

    std::uint32_t mask;
    // The bits of the latest comparison of any thread; callers use their own.
    std::atomic<std::uint32_t> lastResult{0};
};

using ParameterStatistics = fitting::utils::RunningStatistics<ParameterSpaceDatum<float>>;

// Per-cluster statistics of the pixel datums of one fit.
struct ParameterSpaceClusterInfo
{
    std::vector<ParameterStatistics> valueStatistics;
    std::vector<ParameterStatistics> changeStatistics;
    // Cluster index of every pixel, -1 outside every cluster.
    KELMIRO::utils::Texture<int> clusterMap;
    std::uint64_t numClusters = 0;
};

enum class ClusterStatisticsKind { VALUE, CHANGE };

void computeClusterInfo(ParameterSpaceClusterInfo& info, const FittingStep<float>::FittingData* previous,
                        const boost::shared_ptr<SampleIndexProvider<float>>& provider,
                        const SvbrdfInputData<float>& input, const FittingStep<float>::FittingData& current);
int clusterIndexAt(const ParameterSpaceClusterInfo& info, const SampleIndexProvider<float>::SpatialIndex& px);
const ParameterStatistics& clusterStatisticsAt(const ParameterSpaceClusterInfo& info, ClusterStatisticsKind which,
                                               const SampleIndexProvider<float>::SpatialIndex& px);

struct OutlierInfo
{
    std::int32_t criterion = 0;
    std::uint32_t bits = 0;
};

// Debug images and texts of one outlier detection run.
struct OutlierDump
{
    using Group = std::array<boost::shared_ptr<KELMIRO::utils::Texture<float>>, 3>;

    OutlierDump(std::uint64_t width, std::uint64_t height, std::string prefix);

    std::uint64_t width;
    std::uint64_t height;
    Group change;
    Group meandiff;
    Group mean;
    Group var;
    std::vector<OutlierInfo> infos;
    std::string prefix;
};

// Image k of the group gets datum fields 3k, 3k + 1 and 3k + 2 at the pixel.
void writeDatumPixel(OutlierDump::Group& group, const SampleIndexProvider<float>::SpatialIndex& px,
                     const ParameterSpaceDatum<float>& datum);
void writeOutlierDumps(const OutlierDump& dump, const std::vector<SampleIndexProvider<float>::SpatialIndex>& outliers);
void writeClusterStatistics(const OutlierDump& dump, const std::vector<ParameterStatistics>& statistics,
                            const std::string& which);

extern template struct ParameterSpaceDatum<float>;
extern template class ParameterSpaceChangeComparator<float>;

} // namespace KELMIRO::fitting::svbrdffitting
