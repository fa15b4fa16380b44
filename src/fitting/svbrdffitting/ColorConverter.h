#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <boost/shared_ptr.hpp>

#include "fitting/brdffitting/ColorConversionInfo.h"

namespace KELMIRO::fitting::svbrdffitting {

// How the fitting steps turn a fitted colour vector into an intensity and
// into its output form, and with which weights they average its channels.
// Never changed after construction, so the parallel loops may share one.
template <class T>
class ColorConverter
{
public:
    // The mean of the values; the vector stays.
    virtual T toIntensity(std::vector<T>& colour) const;
    virtual void toOutput(std::vector<T>& colour) const {}
    // 1 × n, every entry 1/n.
    virtual Eigen::MatrixXd channelWeights(std::uint64_t channels) const;

    virtual ~ColorConverter() = default;
};

// Output vectors padded with zeros to a fixed channel count.
template <class T>
class FillupColorConverter : public ColorConverter<T>
{
public:
    explicit FillupColorConverter(std::uint64_t channels) : channels(channels) {}
    // std::runtime_error for a vector longer than the channel count.
    void toOutput(std::vector<T>& colour) const override;

    std::uint64_t channels;
};

// Colours fitted in a working space and delivered in an output space; the
// intensity weights the working-space values.
template <class T>
class TrichromaticColorConverter : public ColorConverter<T>
{
public:
    // weights: three columns, at least one row; the first row is used.
    TrichromaticColorConverter(const brdffitting::ColorConversionInfo& info,
                               const boost::shared_ptr<const ymf::resource::ColorSpec>& outputSpec,
                               const Eigen::MatrixXd& weights);

    // v := M⁻¹·v, returns w·v.
    T toIntensity(std::vector<T>& colour) const override;
    // v := M·v.
    void toOutput(std::vector<T>& colour) const override;
    Eigen::MatrixXd channelWeights(std::uint64_t channels) const override;

    std::array<float, 9> toOutputMatrix;  // M, row-major, applied to column vectors
    std::array<float, 3> intensityWeights;
};

extern template class ColorConverter<float>;
extern template class FillupColorConverter<float>;
extern template class TrichromaticColorConverter<float>;

} // namespace KELMIRO::fitting::svbrdffitting
