#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace KELMIRO::fitting::brdffitting {
class BrdfInputSamples;
}

namespace KELMIRO::fitting::brdffitting::metrics {

// How a sample's measured channel values are compared with the model's
// reconstruction: residuals for the nonlinear fits, per-channel errors for
// the colour steps, and rows of the weighted linear colour solves. Channel
// values come as (value, weight) pairs. Per-sample data a metric keeps lives
// in a caller-owned precompute record, so one metric serves a whole fit.
template <class T>
class FitMetric
{
public:
    virtual ~FitMetric() = default;

    virtual void init(const BrdfInputSamples& samples);
    virtual std::uint64_t precomputeSize() const { return 0; }
    virtual void precompute(const T* pairs, unsigned numChannels, void* data) const {}
    virtual void updatePrecompute(const T* pair, unsigned channel, unsigned numChannels, T reconstruction,
                                  void* data) const
    {
    }
    virtual void computeResiduals(T* out, const T* pairs, const T* reconstruction, unsigned numChannels,
                                  const void* data) const;
    // (x - v) · w: the weight itself multiplies.
    virtual T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
                       const void* data) const;
    // updatePrecompute, then residual, with the same reconstruction: one call
    // per record and channel for the error loops.
    virtual T updatedResidual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
                              void* data) const;
    // √w · v and √w: a least-squares row weighs a sample by w.
    virtual T linearTarget(const T* pair, unsigned channel, unsigned numChannels, const void* data) const;
    virtual void linearTargets(const T* pairs, unsigned numChannels, T* out, const void* data) const;
    virtual T linearCoefficient(const T* pair, unsigned channel, unsigned numChannels, const void* data) const;
    // numChannels × numChannels, row-major.
    virtual void linearCoefficientMatrix(const T* pairs, unsigned numChannels, T* out, const void* data) const;

    // Channel indices in the order per-channel work is done.
    const std::vector<std::uint64_t>& getChannelOrder() const { return channelOrder; }

protected:
    std::vector<std::uint64_t> channelOrder;
};

// Residuals relative to the measured value: divided by max(v, 0) + 0.01.
template <class T>
class RelativeErrorMetric : public FitMetric<T>
{
public:
    T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
               const void* data) const override;
    T linearTarget(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;
    T linearCoefficient(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;
};

// Divided by max(v, 0)^exponent + 0.01.
template <class T>
class SemiRelativeErrorMetric : public FitMetric<T>
{
public:
    explicit SemiRelativeErrorMetric(T exponent) : exponent(exponent) {}
    T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
               const void* data) const override;
    T linearTarget(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;
    T linearCoefficient(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;

    T exponent;
};

// The per-sample record of the delta-E kinds.
struct DeltaEPrecomputeData
{
    float lightnessY;
    float lightnessX;
    float lightnessZ;
    float slopeX;
    float slopeY;
    float slopeZ;
    float offsetX;  // NaN until the Y channel has been reconstructed
    float offsetZ;
    float lightnessYReconstructed;  // DeltaEMetric only
};

// CIELAB differences of XYZ colours (channels X, Y, Z; rows a, L, b),
// linearised around the measured colour so that linear colour fits can use
// them. Y is reconstructed first; the a and b rows use its reconstruction.
template <class T>
class DeltaELinearApproximationMetric : public FitMetric<T>
{
public:
    void init(const BrdfInputSamples& samples) override;
    std::uint64_t precomputeSize() const override { return 32; }
    void precompute(const T* pairs, unsigned numChannels, void* data) const override;
    void updatePrecompute(const T* pair, unsigned channel, unsigned numChannels, T reconstruction,
                          void* data) const override;
    T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
               const void* data) const override;
    T linearTarget(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;
    void linearTargets(const T* pairs, unsigned numChannels, T* out, const void* data) const override;
    T linearCoefficient(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;
    void linearCoefficientMatrix(const T* pairs, unsigned numChannels, T* out, const void* data) const override;
};

// The exact CIELAB difference.
template <class T>
class DeltaEMetric : public DeltaELinearApproximationMetric<T>
{
public:
    std::uint64_t precomputeSize() const override { return 36; }
    void precompute(const T* pairs, unsigned numChannels, void* data) const override;
    void updatePrecompute(const T* pair, unsigned channel, unsigned numChannels, T reconstruction,
                          void* data) const override;
    void computeResiduals(T* out, const T* pairs, const T* reconstruction, unsigned numChannels,
                          const void* data) const override;
    T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
               const void* data) const override;
    // The reconstruction's lightness of the Y channel taken once for both.
    T updatedResidual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
                      void* data) const override;
};

// Delta-E for three channels, plain residuals otherwise.
template <class T>
class SimpleDeltaECombinationColorMetric : public DeltaELinearApproximationMetric<T>
{
public:
    void precompute(const T* pairs, unsigned numChannels, void* data) const override;
    void updatePrecompute(const T* pair, unsigned channel, unsigned numChannels, T reconstruction,
                          void* data) const override;
    T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
               const void* data) const override;
    T linearTarget(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;
    void linearTargets(const T* pairs, unsigned numChannels, T* out, const void* data) const override;
    T linearCoefficient(const T* pair, unsigned channel, unsigned numChannels, const void* data) const override;
    void linearCoefficientMatrix(const T* pairs, unsigned numChannels, T* out, const void* data) const override;
};

// Residuals of signed square roots: w · (±√|x| - ±√|v|).
template <class T>
class SqrtDeltaECombinationMetric : public DeltaELinearApproximationMetric<T>
{
public:
    T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
               const void* data) const override;
};

// Residuals of cube roots: w · (∛x - ∛v).
template <class T>
class Sqrt3DeltaECombinationMetric : public DeltaELinearApproximationMetric<T>
{
public:
    T residual(const T* pair, T reconstruction, unsigned channel, unsigned numChannels,
               const void* data) const override;
};

// 0 plain, 1 relative, 2 semi-relative (exponent 2/3), 3 linearised delta-E,
// 4 delta-E, 5 delta-E for three channels, 6 square-root and 7 cube-root
// residuals; std::runtime_error "unknown metric" for other numbers.
std::shared_ptr<FitMetric<float>> makeFitMetric(unsigned number);

extern template class FitMetric<float>;
extern template class RelativeErrorMetric<float>;
extern template class SemiRelativeErrorMetric<float>;
extern template class DeltaELinearApproximationMetric<float>;
extern template class DeltaEMetric<float>;
extern template class SimpleDeltaECombinationColorMetric<float>;
extern template class SqrtDeltaECombinationMetric<float>;
extern template class Sqrt3DeltaECombinationMetric<float>;

} // namespace KELMIRO::fitting::brdffitting::metrics
