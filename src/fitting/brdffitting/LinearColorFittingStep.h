#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "fitting/brdffitting/FittingStep.h"
#include "minimizer/CostFunction.h"

namespace KELMIRO::fitting::brdffitting {

namespace metrics {
template <class T>
class FitMetric;
}

// Work that steps of one chain would repeat on the same colour records,
// shared through one object handed to each of them: the metric's
// precompute record of each colour record, and the colour error of some
// colours over the colour records. A step takes a result only when all it
// was computed from is the same, bit for bit.
template <class T>
struct SharedColourRecordWork
{
    // Fresh precompute records (stride bytes each) and the pairs (2n
    // values each) they were made from, by colour record index.
    const metrics::FitMetric<T>* precomputeMetric = nullptr;
    std::uint64_t precomputeStride = 0;
    std::uint64_t precomputeChannels = 0;
    std::vector<T> precomputePairs;
    std::vector<unsigned char> precomputeRecords;

    // Σ over the metric's channel order of the squared channel errors, and
    // what it was computed from: per colour record its terms, pairs and
    // channel-0 weight, then the colours.
    const metrics::FitMetric<T>* errorMetric = nullptr;
    std::vector<std::uint64_t> errorChannelOrder;
    std::vector<T> errorInputs;
    double squaredErrorSum = 0.0;
};

// The base of the steps that fit or measure colours once the geometry of
// the BRDF is fixed: per channel the model value is linear in the colours,
// x_c = Td · D_c + Ts · S_c (+ Tsh · H_c). A run evaluates the terms of every
// sample once into a flat buffer (term record: the terms, then the sample's
// channel pairs), lets the metric precompute its per-sample data beside it,
// and then offers cheap reconstructions and errors. Records: the colour
// records, then (with useIntegralSamples) the integral records.
template <class T, class Norm>
class LinearColorFittingStep : public FittingStep<T>
{
public:
    ~LinearColorFittingStep();

    virtual void computeSampleTerms(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                    const SampleRecord& record, T* termRecord);
    // For models with a sheen lobe: colours (diffuse, specular, sheen).
    virtual T computeReconstruction(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                    const SampleRecord& record, const T* termRecord, const std::array<T, 3>& colours);
    // For models without: colours (diffuse, specular).
    virtual T computeReconstruction(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                    const SampleRecord& record, const T* termRecord, const std::array<T, 2>& colours);

    // (Re)builds the term and precompute buffers from the current geometry
    // and integral amplitudes of the data; initialises the metric first.
    void prepareSamples(const BrdfInputSamples& samples, const data::FittingData<T>& data);
    // √(Σ r²) / count over the colour records whose channel-0 weight is above
    // 1e-5; residuals[j] receives the residual of counted colour record j.
    T computeChannelError(const BrdfInputSamples& samples, const data::FittingData<T>& data, unsigned channel,
                          T* residuals);
    // The same over the integral records against the integral amplitudes; 0
    // without useIntegralSamples or integral records.
    T computeIntegralError(const BrdfInputSamples& samples, const data::FittingData<T>& data, T* residuals);
    T computeRelativeIntegralReconstructionError(const SampleRecord& record, const T* terms, T integralDiffuse,
                                                 T integralSpecular) const;
    T computeRelativeIntegralReconstructionError(const SampleRecord& record, const T* terms, T integralDiffuse,
                                                 T integralSpecular, T integralSheen) const;

    // Shares precompute records and colour errors with the other steps given
    // the same object (null: none).
    void shareColourRecordWork(std::shared_ptr<SharedColourRecordWork<T>> work) { shared = std::move(work); }

    std::uint64_t getTermStride() const { return termStride; }
    const T* termRecordAt(std::uint64_t index) const
    {
        return reinterpret_cast<const T*>(terms + index * termStride);
    }
    const void* precomputeRecordAt(std::uint64_t index) const;
    unsigned numTerms() const { return hasSheen ? 3 : 2; }

protected:
    LinearColorFittingStep(metrics::FitMetric<T>* metric, const brdf::LambertBasedBrdfModel<T>* model,
                           const Eigen::MatrixXd& channelWeights, bool useIntegralSamples,
                           bool integralErrorWeighting);

    const brdf::LambertBasedBrdfModel<T>* model;
    metrics::FitMetric<T>* metric;
    Eigen::MatrixXd channelWeights;
    bool useIntegralSamples;
    bool integralErrorWeighting;
    // Σ over the metric's channel order of computeChannelError², as another
    // step computed it for the same colour records and colours; false when
    // none did. This step's colour-record precompute records then stay as
    // prepareSamples made them.
    bool sharedSquaredColourError(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                  double& sum);
    // Offers that sum, computed by this step, to the others.
    void shareSquaredColourError(const BrdfInputSamples& samples, const data::FittingData<T>& data, double sum);

    unsigned char* precomputeData = nullptr;
    std::uint64_t precomputeCapacity = 0;
    unsigned char* terms = nullptr;
    std::uint64_t termCapacity = 0;
    std::uint64_t termStride = 0;
    std::uint64_t precomputeStride = 0;
    bool hasSheen;

private:
    // The diffuse and specular terms of a point-light record depend on
    // nothing but its two directions and the data's geometry (normal,
    // rotation, diffuse scale, lobe and Fresnel parameters). Per-pixel refits
    // see the same directions under the same geometry at every pixel, so
    // prepareSamples keeps each record's terms beside a copy of what they
    // were computed from and evaluates the model only when that differs.
    struct CachedTerms
    {
        float view[3];
        float light[3];
        float lightWeight;
        float diffuse;
        float specular;
        bool valid = false;
    };
    // True when the cached terms were computed under this geometry;
    // otherwise they are dropped and the geometry kept.
    bool keepCachedTerms(const data::FittingData<T>& data);
    static bool sameDirections(const CachedTerms& cached, const SampleRecord& record);

    std::uint64_t colourErrorInputCount(const BrdfInputSamples& samples, const data::FittingData<T>& data) const;
    template <bool Compare>
    bool walkColourErrorInputs(const BrdfInputSamples& samples, const data::FittingData<T>& data, T* out) const;
    // metric->precompute of colour record j, or the shared record made from
    // the same pairs.
    void precomputeColourRecord(std::uint64_t j, const T* pairs, unsigned numChannels, unsigned char* out);

    std::shared_ptr<SharedColourRecordWork<T>> shared;
    std::vector<CachedTerms> cachedTerms;
    std::vector<T> cachedGeometry;
    std::vector<T> geometryScratch;
    // The record prepareSamples is evaluating, the cache slot of its terms.
    CachedTerms* termSlot = nullptr;

    T recordsError(const BrdfInputSamples& samples, const data::FittingData<T>& data, const SampleRecord* first,
                   std::uint64_t count, std::uint64_t firstTerm, unsigned channel, unsigned numChannels,
                   const std::array<T, 3>& colours, T* residuals);
};

extern template class LinearColorFittingStep<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
