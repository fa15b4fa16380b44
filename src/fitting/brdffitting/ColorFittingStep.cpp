/*
 * Fits the diffuse and specular colours of a BRDF whose geometry stays fixed. fit prepares the
 * term records, then fitColors solves for the colours, linearly or through ColorFitCostFunction,
 * and measures the error; with RANSAC on, refineWithRansac repeats this on random subsets and
 * keeps the better result. The linear path reads the term records and, for integral samples, the
 * ratios of computeAngularIntegralRatios, so both must be ready before it runs. Work buffers and
 * minimizers are kept between calls, so two threads must not share an instance.
 */
#include "fitting/brdffitting/ColorFittingStep.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <string>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/BrdfTerms.h"
#include "fitting/utils/RandomNumbers.h"
#include "minimizer/LinearMinimizer.h"
#include "minimizer/LinearMinimizerFactory.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {

namespace colorfit {

enum class System { Full, DiffuseOnly, SpecularOnly };

// The channel pairs behind the two terms of a term record.
inline const float* pairsOf(const float* termRecord)
{
    // Index 0 holds the diffuse term and 1 the specular one; then value and weight alternate by
    // channel, so the weight of channel 1 is termRecord[5].
    return termRecord + 2;
}

// The timer names of every linear fit, made once: names beyond the short
// string buffer would cost an allocation per use, several per pixel in the
// per-pixel refits.
const std::string meanSpecularTerm = "mean specular term";
const std::string relativeSpecularTerm = "relative specular term";
const std::string degeneratedDiffuseTerm = "degenerated diffuse term";
const std::string degeneratedSpecularTerm = "degenerated specular term";

// One colour record's rows of the full system (diffuse and specular
// colours): per channel row l the diffuse coefficients A_l · Td and the
// specular ones (A_l, or its sum with one specular value) · Ts, all times X;
// and the magnitudes of both terms for the degeneracy test.
template <class T>
struct FullRows
{
    // A is n × n by rows and b has n targets, both from the metric; X is one over the number of
    // records used. row is scratch for n + nSpec values. The four sums grow from record to record,
    // so the caller must zero them before the first.
    std::uint64_t n, nSpec;
    const T* A;
    const T* b;
    T Td, Ts, X;
    T* row;
    double *dA, *dN, *sA, *sN;
};

// N and NS: the channel and specular counts when known at compile time, so
// that the loops unroll, the rows are built on the stack and handed over in
// one call; 0 for any, one row at a time through r.row.
template <std::uint64_t N, std::uint64_t NS, class T>
void addFullRows(const FullRows<T>& r, minimizer::LinearMinimizer<T>& minimizer)
{
    const std::uint64_t n = N > 0 ? N : r.n;
    const std::uint64_t nSpec = NS > 0 ? NS : r.nSpec;
    const std::uint64_t unknowns = n + nSpec;
    const T Td = r.Td;
    const T Ts = r.Ts;
    const T X = r.X;
    // For N = NS = 3 the stack holds 3 · 6 = 18 coefficients and 3 targets; otherwise the arrays
    // shrink to one unused element, as standard C++ has no arrays of length zero.
    constexpr bool fixed = N > 0 && NS > 0;
    T stackRows[fixed ? N * (N + NS) : 1];
    T stackRhs[fixed ? N : 1];
    double* dA = r.dA;
    double* dN = r.dN;
    double* sA = r.sA;
    double* sN = r.sN;
    for (std::uint64_t l = 0; l < n; ++l) {
        const T* Al = r.A + l * n;
        T sum = 0;
        const T* h = Al;
        if (nSpec == 1) {
            for (std::uint64_t m = 0; m < n; ++m)
                sum += Al[m];
            h = &sum;
        }
        T* row = fixed ? stackRows + l * unknowns : r.row;
        for (std::uint64_t m = 0; m < n; ++m)
            row[m] = Al[m] * Td * X;
        for (std::uint64_t m = 0; m < nSpec; ++m)
            row[n + m] = Ts * h[m] * X;
        // dA / dN later gives the mean of Td weighted by |A|, and sA / sN likewise that of Ts. The
        // constant X would cancel out and is omitted.
        for (std::uint64_t m = 0; m < n; ++m) {
            dA[m] += std::abs(Al[m] * Td);
            dN[m] += std::abs(Al[m]);
        }
        for (std::uint64_t m = 0; m < nSpec; ++m) {
            sA[m] += std::abs(Ts * h[m]);
            sN[m] += std::abs(h[m]);
        }
        if constexpr (fixed)
            stackRhs[l] = X * r.b[l];
        else
            minimizer.addEquation(row, X * r.b[l]);
    }
    if constexpr (fixed)
        minimizer.addEquations(stackRows, stackRhs, N);
}

} // namespace colorfit

template <class T, class Norm>
ColorFittingStep<T, Norm>::ColorFittingStep(metrics::FitMetric<T>* metric, T nonlinearTolerance,
                                            const brdf::LambertBasedBrdfModel<T>* model,
                                            const Eigen::MatrixXd& channelWeights, const ColorFittingConfig& config)
    : LinearColorFittingStep<T, Norm>(metric, model, channelWeights, config.useIntegralSamples,
                                      config.integralErrorWeighting),
      costFunction(std::make_shared<ColorFitCostFunction<T>>(model, metric)),
      nonlinearTolerance(nonlinearTolerance),
      config(config)
{
    // The threshold is in degrees and is passed on in radians: 60 becomes about 1.047. Zero or
    // less adds no weight.
    if (config.viewAngleThreshold > 0.0)
        this->stepWeights.addWeight(std::make_shared<BrdfSampleWeightThresholdViewAngle>(
            static_cast<float>(config.viewAngleThreshold * 3.141592653589793 / 180.0), true));
}

template <class T, class Norm>
ColorFittingStep<T, Norm>::~ColorFittingStep() = default;

// Hands out the minimizer of a slot, reset for new equations, and builds another only when size or
// options changed. The slot keeps ownership, so the reference lasts until a call asks the same
// slot for a different setup.
template <class T, class Norm>
minimizer::LinearMinimizer<T>& ColorFittingStep<T, Norm>::linearMinimizer(MinimizerSlot slot, std::int64_t equations,
                                                                          int unknowns, bool nonNegative,
                                                                          bool estimateCondition)
{
    CachedMinimizer& cached = minimizers[slot];
    if (cached.minimizer && cached.equations == equations && cached.unknowns == unknowns
        && cached.nonNegative == nonNegative && cached.estimateCondition == estimateCondition) {
        cached.minimizer->reset();
        return *cached.minimizer;
    }
    // The old minimizer is released before the new one is allocated, and a throw during creation
    // leaves an empty slot that cannot match the next request.
    cached.minimizer.reset();
    cached.minimizer = minimizer::createLinearMinimizer(2, equations, unknowns, nonNegative, estimateCondition);
    cached.equations = equations;
    cached.unknowns = unknowns;
    cached.nonNegative = nonNegative;
    cached.estimateCondition = estimateCondition;
    return *cached.minimizer;
}

template <class T, class Norm>
void ColorFittingStep<T, Norm>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const typename FittingStep<T>::RunTimers runTimers(this->timers);
    this->iterations = 0;
    this->prepareSamples(samples, data);
    work.residuals.resize(samples.numSamples());
    const T first = fitColors(samples, data, work.residuals.data(), {});
    this->error = config.useRansac ? refineWithRansac(samples, data, work.residuals.data(), first) : first;
}

// A linear fit uses the records in subset, or all when it is empty, while the error is taken over
// the whole sample set. The result is the root of the summed squared channel errors: 0.3, 0.4 and
// 0 give 0.5. residuals may be null; otherwise it needs one entry per colour record and receives
// the mean absolute error over the channels.
template <class T, class Norm>
T ColorFittingStep<T, Norm>::fitColors(const BrdfInputSamples& samples, data::FittingData<T>& data, T* residuals,
                                       const std::set<std::uint64_t>& subset)
{
    const std::uint64_t nC = samples.numSamples();
    const std::uint64_t n = samples.numChannels();
    if (nC > 0) {
        if (config.useIntegralSamples)
            computeAngularIntegralRatios(samples.firstColorRecord(), nC);
        const bool fitted = config.method == 2
                                ? fitColorsNonlinear(samples, data, data.diffuseColor, data.specularColor,
                                                     data.sheenColor)
                                : fitColorsLinear(samples, data, data.diffuseColor, data.specularColor, subset);
        // A failed fit has not touched the colours, so the error below is that of the incoming
        // ones.
        if (!fitted)
            data.error = -1.0f;
    }
    const bool perRecord = residuals && nC > 0;
    std::vector<T>& scratch = work.scratch;
    if (perRecord) {
        // A record for which computeChannelError writes nothing keeps infinity, and
        // refineWithRansac then drops it as non-finite.
        scratch.assign(nC, std::numeric_limits<T>::infinity());
        std::fill(residuals, residuals + nC, T(0));
    }
    double sum = 0.0;
    for (const std::uint64_t c : this->metric->getChannelOrder()) {
        const T e = this->computeChannelError(samples, data, static_cast<unsigned>(c),
                                              perRecord ? scratch.data() : nullptr);
        sum += static_cast<double>(e) * e;
        if (perRecord)
            for (std::uint64_t k = 0; k < nC; ++k)
                residuals[k] += std::abs(scratch[k]) / static_cast<T>(n);
    }
    this->shareSquaredColourError(samples, data, sum);
    return static_cast<T>(std::sqrt(sum));
}

// Estimates how many draws give at least one subset without outliers at the wanted probability.
// For 3 samples, an outlier ratio of 0.8 and a probability of 0.99, good is 0.2³ = 0.008, and ln
// 0.01 / ln 0.992 is about 573.3, cut to 573.
template <class T, class Norm>
std::uint32_t ColorFittingStep<T, Norm>::ransacIterationCount(std::uint64_t sampleSize, double outlierRatio,
                                                              double successProbability)
{
    const double good = std::pow(1.0 - outlierRatio, static_cast<double>(sampleSize));
    return static_cast<std::uint32_t>(std::floor(std::log(1.0 - successProbability) / std::log(1.0 - good)));
}

// Fits random subsets of three records and takes as consensus the records whose residual falls
// below the median of the first fit. The largest consensus gets a final fit, which counts only if
// it lowers the overall error; otherwise the first colours go back into data. residuals must hold
// the first fit's values on entry.
template <class T, class Norm>
T ColorFittingStep<T, Norm>::refineWithRansac(const BrdfInputSamples& samples, data::FittingData<T>& data,
                                              T* residuals, T firstError)
{
    const std::uint64_t nC = samples.numSamples();
    const std::uint64_t n = samples.numChannels();
    const std::vector<T> keptDiffuse(data.diffuseColor, data.diffuseColor + n);
    const std::vector<T> keptSpecular(data.specularColor, data.specularColor + n);
    const std::uint32_t iterations = ransacIterationCount(3, 0.8, 0.99);

    std::vector<std::uint64_t> valid;
    for (std::uint64_t k = 0; k < nC; ++k)
        if (std::isfinite(residuals[k]))
            valid.push_back(k);
    // A subset takes three records, so at least one more must remain to test it; below that the
    // first fit stands.
    if (valid.size() < 4)
        return firstError;
    std::vector<T> sorted;
    for (const std::uint64_t k : valid)
        sorted.push_back(residuals[k]);
    std::sort(sorted.begin(), sorted.end());
    // The upper median: the third smallest of 4 residuals, and also of 5.
    const T threshold = sorted[sorted.size() / 2];

    // Every fit starts from the first fit's colours: a linear fit that
    // inherited a degenerate subset's colours (a specular colour of zero
    // luminance) would fit the diffuse colours alone.
    const auto restoreKept = [&] {
        std::copy(keptDiffuse.begin(), keptDiffuse.end(), data.diffuseColor);
        std::copy(keptSpecular.begin(), keptSpecular.end(), data.specularColor);
    };
    std::set<std::uint64_t> best;
    std::mt19937 engine;  // default seed 5489 on every call: a run is reproducible
    std::vector<T> scratch(nC);
    for (std::uint32_t i = 0; i < iterations; ++i) {
        restoreKept();
        utils::shuffle(valid.begin(), valid.end(), engine);
        const std::set<std::uint64_t> subset(valid.begin(), valid.begin() + 3);
        std::fill(scratch.begin(), scratch.end(), T(0));
        fitColors(samples, data, scratch.data(), subset);
        std::set<std::uint64_t> consensus;
        // The comparison is strict and false for infinity and NaN, so records without a usable
        // residual stay out.
        for (std::uint64_t k = 0; k < nC; ++k)
            if (std::abs(scratch[k]) < threshold)
                consensus.insert(k);
        if (consensus.size() > best.size())
            best = std::move(consensus);
    }
    // data still holds the last trial's colours here. If no trial found a consensus, best is empty
    // and a linear fit runs on all records again.
    restoreKept();
    const T finalError = fitColors(samples, data, nullptr, best);
    const bool improved = firstError > finalError;
    this->addTime("ransac-success", improved ? 1.0 : 0.0);
    if (improved) {
        this->addTime("ransac-consensus", static_cast<double>(best.size()));
        this->addTime("ransac-consensus-percent",
                      static_cast<double>(best.size()) / static_cast<double>(valid.size()));
        this->addTime("ransac-valid-samples", static_cast<double>(valid.size()));
        this->addTime("ransac-error-delta", static_cast<double>(finalError - firstError));
        this->addTime("ransac-threshold", static_cast<double>(threshold));
        return finalError;
    }
    restoreKept();
    return firstError;
}

// Each angle counts how many of its two bounds it has reached, giving 0 to 2, and the pair maps to
// a bin from 0 to 8. A view angle past one bound with a light angle past both gives 1 · 3 + 2 = 5.
// Angles are in degrees from the z axis; of several lights only the first counts.
template <class T, class Norm>
std::uint64_t ColorFittingStep<T, Norm>::angularBin(const SampleRecord& record) const
{
    const double viewAngle = std::acos(static_cast<double>(record.view[2])) * 57.29577951;
    const double lightAngle = std::acos(static_cast<double>(record.lights()[0].direction[2])) * 57.29577951;
    std::uint64_t viewBin = 0;
    std::uint64_t lightBin = 0;
    for (int i = 0; i < 2; ++i) {
        viewBin += viewAngleBounds[i] <= viewAngle ? 1 : 0;
        lightBin += lightAngleBounds[i] <= lightAngle ? 1 : 0;
    }
    return viewBin * 3 + lightBin;
}

// Averages, per angular bin, the ratio of a colour sample's luminance to the integral value stored
// with it; fitColorsLinear scales the integral samples by the result. Term record j has to belong
// to the j-th colour record, as both are walked together.
template <class T, class Norm>
void ColorFittingStep<T, Norm>::computeAngularIntegralRatios(const SampleRecord* first, std::uint64_t count)
{
    integralRatios.assign(9, 0.0);
    std::uint64_t counts[9] = {};
    const SampleRecord* record = first;
    for (std::uint64_t j = 0; j < count; ++j, record = record->next) {
        const T* pairs = colorfit::pairsOf(this->termRecordAt(j));
        double y = 0.0;
        for (std::uint16_t k = 0; k < record->numChannels; ++k)
            y += this->channelWeights(0, k) * pairs[2 * k];
        const double d = record->integral;
        if (d > 0.001 && y > 0.001) {
            const double ratio = y / d;
            // Ratios outside 0.5 to 1.5 are ignored, so a few extreme samples cannot shift a bin's
            // mean.
            if (ratio > 0.5 && ratio < 1.5) {
                const std::uint64_t bin = angularBin(*record);
                integralRatios[bin] += ratio;
                counts[bin] += 1;
            }
        }
    }
    // An empty bin takes the mean of the nearest filled bin before it, or of
    // the first filled bin when none precedes it.
    double fill = 1.0;
    // Accepted ratios exceed 0.5, so a positive sum means a filled bin. With bin 2 at a mean of
    // 1.2 and bin 5 at 0.9, bins 0 to 4 get 1.2 and bins 5 to 8 get 0.9; with no filled bin all
    // become 1.
    for (int b = 0; b < 9; ++b) {
        if (integralRatios[b] > 0.0) {
            fill = integralRatios[b] / static_cast<double>(counts[b]);
            break;
        }
    }
    for (int b = 0; b < 9; ++b) {
        if (counts[b] > 0) {
            integralRatios[b] /= static_cast<double>(counts[b]);
            fill = integralRatios[b];
        } else {
            integralRatios[b] = fill;
        }
    }
}

// Solves a least squares system with one row per record and channel, plus optional rows for
// integral samples and specular luminance. Both colours start as unknowns unless the configuration
// or a black specular colour fixes one; a term that proves too weak is fixed afterwards. Returns
// false, with diffuse and specular unchanged, on too few equations, a failed or non-finite solve,
// or a high condition number; a sheen lobe throws.
template <class T, class Norm>
bool ColorFittingStep<T, Norm>::fitColorsLinear(const BrdfInputSamples& samples, data::FittingData<T>& data,
                                                T* diffuse, T* specular, const std::set<std::uint64_t>& subset)
{
    using colorfit::System;
    const auto& model = *this->model;
    if (model.hasSheenLobe())
        throw std::runtime_error("linear color fitting is not implemented for Brdfs with sheen lobe.");
    const std::uint64_t n = samples.numChannels();
    const std::uint64_t nSpec = config.specularMode == 1 ? 1 : n;
    std::uint64_t unknowns = n + nSpec;
    const std::uint64_t nC = samples.numSamples();
    const std::uint64_t nUsed = subset.empty() ? nC : subset.size();
    // Dividing each colour row by the record count keeps their total weight against the integral
    // and luminance rows from growing with the number of records.
    const T X = T(1) / static_cast<T>(nUsed);
    std::vector<T>& D0 = work.D0;
    std::vector<T>& S0 = work.S0;
    // The incoming colours are needed as the fixed part of a reduced system; the output arrays are
    // written only after a successful solve.
    D0.assign(diffuse, diffuse + n);
    S0.assign(specular, specular + n);
    // Three records of three channels give 9 equations for 6 unknowns: enough at a minimum of 1
    // per unknown, refused at 2.
    if (static_cast<std::int64_t>(n * nUsed) <
        static_cast<std::int64_t>(unknowns) * static_cast<std::int64_t>(config.minEquationsPerUnknown))
        return false;

    const bool preserve = config.preserveSpecularLuminance || samples.getSampleFlag();
    const std::uint64_t numPointIntegral = samples.numPointIntegralSamples();
    // An upper limit shared by all three systems: skipped integral records or a fixed specular
    // colour leave some of these rows unused.
    const std::int64_t equations = static_cast<std::int64_t>(n * nUsed) +
                                   (config.useIntegralSamples ? static_cast<std::int64_t>(numPointIntegral) : 0) +
                                   (preserve ? 1 : 0);
    const bool nonNegative = config.method == 1;
    minimizer::LinearMinimizer<T>* minimizer
        = &linearMinimizer(FullSystem, equations, static_cast<int>(unknowns), nonNegative, false);

    const auto M = [this](std::uint64_t c) { return this->channelWeights(0, static_cast<Eigen::Index>(c)); };
    double dlum = 0.0;
    double slum = 0.0;
    for (std::uint64_t c = 0; c < n; ++c) {
        dlum += M(c) * D0[c];
        slum += M(c) * S0[c];
    }
    const T Dlum = static_cast<T>(dlum);
    const T Slum = static_cast<T>(slum);

    bool diffuseFixed = false;
    bool specularFixed = false;
    System system = System::Full;
    // keepDiffuse wins over keepSpecular. Without keepDiffuse, a specular colour of almost no
    // luminance is held fixed too, so a fit entered with black specular changes the diffuse colour
    // alone.
    if (config.keepDiffuse) {
        diffuseFixed = true;
        system = System::SpecularOnly;
    } else if (config.keepSpecular || Slum < T(1e-8)) {
        specularFixed = true;
        system = System::DiffuseOnly;
    }

    const auto inSubset = [&](std::uint64_t j) { return subset.empty() || subset.count(j) > 0; };
    std::vector<T>& A = work.A;
    std::vector<T>& b = work.b;
    std::vector<T>& row = work.row;
    std::vector<T>& pairs = work.pairs;
    A.resize(n * n);
    b.resize(n);
    pairs.resize(2 * n);

    if (system == System::Full) {
        std::vector<double>& dA = work.dA;
        std::vector<double>& dN = work.dN;
        std::vector<double>& sA = work.sA;
        std::vector<double>& sN = work.sN;
        dA.assign(n, 0.0);
        dN.assign(n, 0.0);
        sA.assign(nSpec, 0.0);
        sN.assign(nSpec, 0.0);
        row.assign(unknowns, T(0));
        for (std::uint64_t j = 0; j < nC; ++j) {
            if (!inSubset(j))
                continue;
            const T* tr = this->termRecordAt(j);
            const void* pre = this->precomputeRecordAt(j);
            this->metric->linearCoefficientMatrix(colorfit::pairsOf(tr), static_cast<unsigned>(n), A.data(), pre);
            this->metric->linearTargets(colorfit::pairsOf(tr), static_cast<unsigned>(n), b.data(), pre);
            const colorfit::FullRows<T> rows{n,         nSpec,          A.data(), b.data(), tr[0],    tr[1], X,
                                             row.data(), dA.data(), dN.data(), sA.data(), sN.data()};
            if (n == 3 && nSpec == 3)
                colorfit::addFullRows<3, 3>(rows, *minimizer);
            else
                colorfit::addFullRows<0, 0>(rows, *minimizer);
        }
        bool diffuseDegenerate = false;
        bool specularDegenerate = false;
        std::vector<double>& meanSpecularTerms = work.meanSpecularTerms;
        std::vector<double>& relativeSpecularTerms = work.relativeSpecularTerms;
        meanSpecularTerms.resize(n);
        relativeSpecularTerms.resize(n);
        for (std::uint64_t l = 0; l < n; ++l) {
            // A zero denominator gives a non-finite mean, which counts as degenerate below. With
            // means of 0.3 diffuse and 0.1 specular, relative is 0.25, so a minRelativeTerm of 0.3
            // marks the specular term. One such channel is enough to fix the colour in all
            // channels.
            const double meanDiffuse = dA[l] / dN[l];
            const double meanSpecular = (nSpec > 1 && l > 0) ? sA[l] / sN[l] : sA[0] / sN[0];
            const double relative = meanSpecular / (meanDiffuse + meanSpecular);
            if (!std::isfinite(meanDiffuse) || meanDiffuse < 1e-5 || 1.0 - relative < config.minRelativeTerm)
                diffuseDegenerate = true;
            if (!std::isfinite(meanSpecular) || meanSpecular < 1e-5 || relative < config.minRelativeTerm)
                specularDegenerate = true;
            meanSpecularTerms[l] = meanSpecular;
            relativeSpecularTerms[l] = relative;
        }
        this->addTime(colorfit::meanSpecularTerm, meanSpecularTerms.data(), n);
        this->addTime(colorfit::relativeSpecularTerm, relativeSpecularTerms.data(), n);
        this->addTime(colorfit::degeneratedDiffuseTerm, diffuseDegenerate ? 1.0 : 0.0);
        this->addTime(colorfit::degeneratedSpecularTerm, specularDegenerate ? 1.0 : 0.0);
        // When both terms are degenerate, diffuseFixed is set as well: the diffuse system is still
        // solved, but both colours come out as they came in.
        if (specularDegenerate) {
            specularFixed = true;
            diffuseFixed = diffuseDegenerate;
            system = System::DiffuseOnly;
        } else if (diffuseDegenerate) {
            diffuseFixed = true;
            system = System::SpecularOnly;
        }
    }

    if (system == System::DiffuseOnly) {
        unknowns = n;
        // Rows already collected for the full system are abandoned; its slot is reset on the next
        // request. The condition estimate is on because the reduced systems are tested for it
        // after the solve.
        minimizer = &linearMinimizer(DiffuseSystem, equations, static_cast<int>(n), nonNegative, true);
        row.assign(unknowns, T(0));
        for (std::uint64_t j = 0; j < nC; ++j) {
            if (!inSubset(j))
                continue;
            const T* tr = this->termRecordAt(j);
            const T Td = tr[0];
            const T Ts = tr[1];
            const T* p = colorfit::pairsOf(tr);
            // Records whose specular part dominates are weighted down.
            const T ratio = Slum * Ts / std::max(Dlum * Td, T(0.01));
            const T factor = std::exp(-ratio * ratio / T(2));
            for (std::uint64_t c = 0; c < n; ++c) {
                // Subtracting the fixed specular part leaves the remainder for the diffuse colour
                // to explain. As these pairs differ from the stored ones, the metric gets no
                // precomputed record with them.
                pairs[2 * c] = p[2 * c] - Ts * S0[c];
                pairs[2 * c + 1] = p[2 * c + 1] * factor;
            }
            this->metric->linearCoefficientMatrix(pairs.data(), static_cast<unsigned>(n), A.data(), nullptr);
            this->metric->linearTargets(pairs.data(), static_cast<unsigned>(n), b.data(), nullptr);
            for (std::uint64_t l = 0; l < n; ++l) {
                for (std::uint64_t m = 0; m < n; ++m)
                    row[m] = A[l * n + m] * Td * X;
                minimizer->addEquation(row.data(), X * b[l]);
            }
        }
    } else if (system == System::SpecularOnly) {
        unknowns = nSpec;
        minimizer = &linearMinimizer(SpecularSystem, equations, static_cast<int>(nSpec), nonNegative, true);
        row.assign(unknowns, T(0));
        for (std::uint64_t j = 0; j < nC; ++j) {
            if (!inSubset(j))
                continue;
            const T* tr = this->termRecordAt(j);
            const T Td = tr[0];
            const T Ts = tr[1];
            const T* p = colorfit::pairsOf(tr);
            for (std::uint64_t c = 0; c < n; ++c) {
                // Here the fixed diffuse part is subtracted, and the weights stay as they are.
                pairs[2 * c] = p[2 * c] - Td * D0[c];
                pairs[2 * c + 1] = p[2 * c + 1];
            }
            this->metric->linearCoefficientMatrix(pairs.data(), static_cast<unsigned>(n), A.data(), nullptr);
            this->metric->linearTargets(pairs.data(), static_cast<unsigned>(n), b.data(), nullptr);
            for (std::uint64_t l = 0; l < n; ++l) {
                const T* Al = &A[l * n];
                if (nSpec == 1) {
                    T s = 0;
                    for (std::uint64_t m = 0; m < n; ++m)
                        s += Al[m];
                    row[0] = s * Ts * X;
                } else {
                    for (std::uint64_t m = 0; m < n; ++m)
                        row[m] = Al[m] * Ts * X;
                }
                minimizer->addEquation(row.data(), X * b[l]);
            }
        }
    }

    const bool diffuseUnknown = system != System::SpecularOnly;
    const bool specularUnknown = system != System::DiffuseOnly;
    const std::uint64_t specularOffset = diffuseUnknown ? n : 0;

    // These rows tie the model's luminance to the integral samples with a single light. A RANSAC
    // subset does not restrict them.
    if (config.useIntegralSamples && numPointIntegral > 0) {
        const SampleRecord* record = samples.firstIntegralRecord();
        for (std::uint64_t i = 0; i < numPointIntegral; ++i, record = record->next) {
            if (record->numLights != 1)
                continue;
            // The integral samples' term records follow the nC colour ones. i also counts the
            // skipped records, so that the index stays in step.
            const T* tr = this->termRecordAt(nC + i);
            const T Td = tr[0];
            const T Ts = tr[1];
            const T y = tr[2];
            const T w = tr[3];
            // The square root is taken because least squares squares the row factor again. With w
            // = 4 and 50 samples, s = 2 · 5000 / 50 = 200.
            const T s = std::sqrt(w) * T(5000) / static_cast<T>(numPointIntegral);
            T rhs = static_cast<T>(integralRatios[angularBin(*record)]) * y;
            std::fill(row.begin(), row.end(), T(0));
            for (std::uint64_t c = 0; c < n; ++c) {
                if (diffuseUnknown)
                    row[c] = static_cast<T>(M(c)) * Td * s;
                if (specularUnknown)
                    row[specularOffset + (nSpec == 1 ? 0 : c)] += static_cast<T>(M(c)) * Ts * s;
            }
            // The luminance of the known colour moves to the right-hand side, before the row
            // factor s is applied.
            double fixedPart = 0.0;
            for (std::uint64_t c = 0; c < n; ++c) {
                if (specularFixed)
                    fixedPart += M(c) * Ts * S0[c];
                else if (diffuseFixed)
                    fixedPart += M(c) * Td * D0[c];
            }
            rhs -= static_cast<T>(fixedPart);
            minimizer->addEquation(row.data(), rhs * s);
        }
    }

    // A soft constraint: the factor 1000 makes it weigh heavily against the colour rows, which
    // carry 1 / nUsed, but the solution may still deviate a little. With a fixed specular colour
    // the row has no column for it and must be skipped.
    if (preserve && !specularFixed) {
        // Keeps the specular luminance at its current value.
        std::fill(row.begin(), row.end(), T(0));
        for (std::uint64_t c = 0; c < n; ++c)
            row[specularOffset + (nSpec == 1 ? 0 : c)] += static_cast<T>(1000.0 * M(c));
        minimizer->addEquation(row.data(), T(1000) * Slum);
    }

    std::vector<T>& x = work.x;
    x.assign(unknowns, T(0));
    T condition;
    try {
        condition = minimizer->minimize(x.data());
    } catch (const std::exception&) {
        std::cout << "  [Color fitting] Warning: Least squares solve failed; using integral solution.\n";
        return false;
    }
    if (!std::all_of(x.begin(), x.end(), [](T v) { return std::isfinite(v); }))
        return false;
    this->iterations += 1;
    // The full system was requested without a condition estimate, so only the reduced ones are
    // tested.
    if (system != System::Full && condition > T(1000))
        return false;

    // The indices follow the layout of the solved system: specular unknowns start at 0 when
    // diffuse is fixed and at n otherwise. A shared specular value is copied to all channels.
    for (std::uint64_t c = 0; c < n; ++c) {
        if (diffuseFixed) {
            diffuse[c] = D0[c];
            specular[c] = specularFixed ? S0[c] : x[nSpec == 1 ? 0 : c];
        } else {
            diffuse[c] = x[c];
            specular[c] = specularFixed ? S0[c] : x[nSpec == 1 ? n : n + c];
        }
    }
    return true;
}

template <class T, class Norm>
bool ColorFittingStep<T, Norm>::fitColorsNonlinear(const BrdfInputSamples& samples, data::FittingData<T>& data,
                                                   T* diffuse, T* specular, T* sheen)
{
    const std::uint64_t n = samples.numChannels();
    // setup comes first, since numParameters depends on it. The incoming colours are the starting
    // point, and the diffuse scale enters the prediction only, so the fitted colours come back
    // unscaled.
    costFunction->setup(samples, data, this->channelWeights, config.specularMode == 1, false, data.diffuseScale);
    auto minimizer = minimizer::createNonlinearMinimizer<T>(2, costFunction.get(), costFunction->numParameters(),
                                                            static_cast<int>(n), nullptr, 0);
    std::vector<T> x(costFunction->numParameters());
    costFunction->packParameters(x.data(), diffuse, specular, sheen);
    T cost = 0;
    this->iterations += minimizer->minimize(x.data(), &cost, nullptr, nonlinearTolerance, 200);
    costFunction->unpackParameters(x.data(), diffuse, specular, sheen);
    return true;
}

// Gives, for each point colour sample, the terms, remaining values and weights of a diffuse fit
// with the specular colours held fixed. data stays as it is: the work is done on a copy that
// points to the caller's lobe and Fresnel arrays.
template <class T, class Norm>
void ColorDebbuggingStep<T, Norm>::computeDiffuseFitInputs(
    const BrdfInputSamples& samples, const data::FittingData<T>& data, T rotation, const T* diffuse,
    const T* specular, const T* lobeParameters, const T* fresnelParameters, T integralDiffuse, T integralSpecular,
    std::vector<std::pair<T, T>>& termsOut, std::vector<std::vector<T>>& valuesOut,
    std::vector<std::vector<T>>& weightsOut) const
{
    const std::uint64_t count = samples.numPointColorSamples();
    const std::uint64_t n = samples.numChannels();
    termsOut.resize(count);
    valuesOut.resize(count);
    weightsOut.resize(count);
    data::FittingData<T> geometry = data;
    geometry.rotation = rotation;
    geometry.lobeParameters = const_cast<T*>(lobeParameters);
    geometry.fresnelParameters = const_cast<T*>(fresnelParameters);
    geometry.diffuseScale = 1;
    const SampleRecord* record = samples.firstColorRecord();
    for (std::uint64_t i = 0; i < count; ++i, record = record->next) {
        valuesOut[i].resize(n, T(0));
        weightsOut[i].resize(n, T(0));
        const BrdfTerms t = computeBrdfTerms(*this->model, *record, geometry);
        const T termPair[2] = {t.diffuse, t.specular};
        const T e = this->computeRelativeIntegralReconstructionError(*record, termPair, integralDiffuse,
                                                                     integralSpecular);
        // A small integral error keeps full weight: up to e = 1/6 the factor is 1, at 0.3 it is
        // 0.6, and from about 0.5 on it stays at 0.001.
        const T f = std::clamp(T(1.5) - T(3) * e, T(0.001), T(1));
        termsOut[i] = {t.diffuse, t.specular};
        for (const std::uint64_t c : this->metric->getChannelOrder()) {
            // The same damping as in the diffuse-only system of fitColorsLinear, but per channel
            // in place of luminances.
            const T ratio = t.specular * specular[c] / std::max(t.diffuse * diffuse[c], T(0.01));
            const T g = std::exp(-ratio * ratio / T(2));
            const SampleChannel& pair = record->channels()[c];
            valuesOut[i][c] = pair.value - t.specular * specular[c];
            weightsOut[i][c] = g * f * pair.weight;
        }
    }
}

// The member templates are defined in this source file, so other source files can link only
// against the combinations instantiated here.
template class ColorFittingStep<float, minimizer::NormL<2>>;
template class ColorDebbuggingStep<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
