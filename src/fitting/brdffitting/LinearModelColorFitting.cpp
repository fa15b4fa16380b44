/*
 * Recovers the diffuse and specular colours from the colour records once the geometry is fixed.
 * Each usable record becomes a row that mixes two unknown spectra of sum 1 in known fractions.
 * Random subsets of rows are solved by least squares, the rows that agree with a solution are
 * solved again, and the candidate with the lowest error wins. The winning spectra are finally
 * scaled to the integral amplitudes; with fewer than three usable rows both colours are flat.
 */
#include "fitting/brdffitting/LinearModelColorFitting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

#include <Eigen/Dense>

#include "fitting/brdffitting/BrdfTerms.h"
#include "fitting/utils/RandomNumbers.h"

namespace KELMIRO::fitting::brdffitting {

// Solves for 2C unknowns, the diffuse spectrum in the first C and the specular in the last C, and
// returns the weighted mean residual. Three channels and two rows give 2 · 3 + 2 = 8 equations for
// 6 unknowns. Rows must not be empty and their weights must sum to more than 0, since that sum is
// a divisor.
float solveLinearColorModel(const std::vector<LinearColorModelRow>& rows, std::uint64_t numChannels,
                            ColorModelSolution& solution)
{
    const auto C = static_cast<Eigen::Index>(numChannels);
    const auto b = static_cast<Eigen::Index>(rows.size());
    Eigen::MatrixXf A = Eigen::MatrixXf::Zero(b * C + 2, 2 * C);
    Eigen::VectorXf y = Eigen::VectorXf::Zero(b * C + 2);
    for (Eigen::Index r = 0; r < b; ++r) {
        const LinearColorModelRow& row = rows[static_cast<std::size_t>(r)];
        // Least squares squares each equation, so the root makes the row count with exactly its
        // weight.
        const float f = std::sqrt(row.weight);
        for (Eigen::Index i = 0; i < C; ++i) {
            A(r * C + i, i) = f * row.diffuseFraction;
            A(r * C + i, C + i) = f * row.specularFraction;
            y(r * C + i) = f * row.spectrum[i];
        }
    }
    // Both spectra are only defined up to scale by the rows; these pin each
    // to sum 1 with the weight of the data.
    const float e = 5.0f * static_cast<float>(b);
    for (Eigen::Index i = 0; i < C; ++i) {
        A(b * C, i) = e;
        A(b * C + 1, C + i) = e;
    }
    y(b * C) = e;
    y(b * C + 1) = e;
    // Rows with equal fractions cannot separate the two spectra and leave the matrix rank
    // deficient; column pivoting still yields a solution then.
    const Eigen::VectorXf x = A.colPivHouseholderQr().solve(y);

    solution.diffuse.assign(x.data(), x.data() + C);
    solution.specular.assign(x.data() + C, x.data() + 2 * C);
    // The sum equations are only met in the least squares sense, so the spectra are divided by
    // their actual sums before the error is measured.
    const float diffuseSum = std::accumulate(solution.diffuse.begin(), solution.diffuse.end(), 0.0f);
    const float specularSum = std::accumulate(solution.specular.begin(), solution.specular.end(), 0.0f);
    for (float& v : solution.diffuse)
        v /= diffuseSum;
    for (float& v : solution.specular)
        v /= specularSum;

    float weighted = 0.0f;
    float total = 0.0f;
    for (const LinearColorModelRow& row : rows) {
        weighted += row.weight * colorModelResidual(row, solution);
        total += row.weight;
    }
    return weighted / total;
}

float colorModelResidual(const LinearColorModelRow& row, const ColorModelSolution& solution)
{
    float sum = 0.0f;
    for (std::size_t i = 0; i < solution.diffuse.size(); ++i) {
        const float d =
            row.diffuseFraction * solution.diffuse[i] + row.specularFraction * solution.specular[i] - row.spectrum[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// 20 rows at 0.25 give 5; 10 rows give 2.5, floored to 2. Two is the minimum because each channel
// has two unknowns.
std::uint64_t colorModelSubsetSize(std::uint64_t rows, double subsetFraction)
{
    const auto k = static_cast<std::uint64_t>(std::floor(static_cast<double>(rows) * subsetFraction));
    return k < 3 ? 2 : k;
}

// Needs at least one row. The outputs are written only when a candidate improves on the best, so
// they are untouched if this throws.
void fitColorModelRansac(const std::vector<LinearColorModelRow>& rows, std::uint64_t numChannels,
                         const ColorModelConsensusSettings& settings, float* diffuseOut, float* specularOut)
{
    const std::uint64_t m = rows.size();
    // The subset size is at least 2 even for a single row; the cap keeps the draw within the rows.
    const std::uint64_t k = std::min(colorModelSubsetSize(m, settings.subsetFraction), m);
    // The seed depends on the data only, so equal input gives equal colours.
    const auto seed = static_cast<std::int64_t>(rows.front().spectrum[0] * 10000.0f);
    std::mt19937 generator(static_cast<std::uint32_t>(seed));

    float best = std::numeric_limits<float>::infinity();
    std::vector<std::uint64_t> perm(m);
    std::vector<LinearColorModelRow> subset;
    std::vector<LinearColorModelRow> inliers;
    ColorModelSolution solution;
    for (std::uint64_t iteration = 0; iteration < settings.numIterations; ++iteration) {
        std::iota(perm.begin(), perm.end(), 0);
        subset.clear();
        // Draws without repetition: the chosen index is swapped behind the range still open. With
        // 4 rows and u = 1, perm becomes 0, 3, 2, 1 and the next draw sees only the first three.
        for (std::uint64_t j = 0; j < k; ++j) {
            const std::uint64_t u = utils::uniformIndex(generator, m - j);
            subset.push_back(rows[perm[u]]);
            std::swap(perm[u], perm[m - 1 - j]);
        }
        solveLinearColorModel(subset, numChannels, solution);
        inliers.clear();
        // All rows are tested, not just the subset. A degenerate solution with NaN residuals fails
        // the comparison and so collects no inliers.
        for (const LinearColorModelRow& row : rows)
            if (colorModelResidual(row, solution) < settings.inlierThreshold)
                inliers.push_back(row);
        if (inliers.size() < k)
            continue;
        // This overwrites the subset's solution with one from all inliers. A NaN error never
        // compares as smaller, so it cannot become the best.
        const float error = solveLinearColorModel(inliers, numChannels, solution);
        if (error < best) {
            best = error;
            std::copy(solution.diffuse.begin(), solution.diffuse.end(), diffuseOut);
            std::copy(solution.specular.begin(), solution.specular.end(), specularOut);
        }
    }
    if (!std::isfinite(best))
        throw std::runtime_error("Could not find any valid color solution");
}

// The metric is null because fit evaluates the terms itself and does not call prepareSamples.
template <class T>
LinearModelColorFittingStep<T>::LinearModelColorFittingStep(const brdf::LambertBasedBrdfModel<T>* model,
                                                            const Eigen::MatrixXd& channelWeights)
    : LinearColorFittingStep<T, minimizer::NormL<2>>(nullptr, model, channelWeights, false, false)
{
}

template <class T>
void LinearModelColorFittingStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const std::uint64_t n = samples.numSamples();
    const std::uint64_t C = samples.numChannels();
    // Sized for all records up front, because rows keep pointers into it that a reallocation would
    // break.
    std::vector<float> spectra(n * C, 0.0f);
    std::vector<LinearColorModelRow> rows;
    rows.reserve(n);
    const SampleRecord* record = samples.firstColorRecord();
    for (std::uint64_t j = 0; j < n; ++j, record = record->next) {
        const BrdfTerms terms = computeBrdfTerms(*this->model, *record, data);
        const SampleChannel* channels = record->channels();
        const std::uint64_t c = std::min<std::uint64_t>(record->numChannels, C);
        // The least reliable channel sets the weight of the whole row, capped at 100.
        float w = 100.0f;
        float s = 0.0f;
        for (std::uint64_t k = 0; k < c; ++k) {
            w = std::min(w, channels[k].weight);
            s += channels[k].value;
        }
        const float sum = terms.diffuse + terms.specular;
        // Written as a negated conjunction so that a NaN sum is skipped too. The checks also keep
        // the divisions below away from zero.
        if (!(w > minChannelWeight && s > minSignal && sum > minSignal))
            continue;
        // Indexing by rows.size() packs the spectra without gaps for skipped records. Channels a
        // record lacks stay 0.
        float* spectrum = &spectra[rows.size() * C];
        for (std::uint64_t k = 0; k < c; ++k)
            spectrum[k] = channels[k].value / s;
        // Brightness drops out and only proportions remain: terms 3 and 1 become 0.75 and 0.25,
        // values 0.2, 0.4, 0.2 become 0.25, 0.5, 0.25.
        rows.push_back({terms.diffuse / sum, terms.specular / sum, spectrum, w});
    }
    if (rows.size() > 2) {
        fitColorModelRansac(rows, C, consensus, data.diffuseColor, data.specularColor);
        scaleColorToIntegral(data.diffuseColor, C, data.diffuseIntegral);
        scaleColorToIntegral(data.specularColor, C, data.specularIntegral);
    } else {
        std::fill(data.diffuseColor, data.diffuseColor + C, data.diffuseIntegral);
        std::fill(data.specularColor, data.specularColor + C, data.specularIntegral);
    }
}

// Makes the channel-weighted sum equal the integral. Weights of 1/3 and colour (0.5, 0.25, 0.25)
// sum to 1/3, so integral 0.25 gives factor 0.75 and (0.375, 0.1875, 0.1875). The weighted sum
// must not be 0.
template <class T>
void LinearModelColorFittingStep<T>::scaleColorToIntegral(T* color, std::uint64_t numChannels, T integral) const
{
    T sum = 0;
    for (std::uint64_t c = 0; c < numChannels; ++c)
        sum += static_cast<T>(this->channelWeights(static_cast<Eigen::Index>(c))) * color[c];
    const T x = integral / sum;
    for (std::uint64_t c = 0; c < numChannels; ++c)
        color[c] *= x;
}

template class LinearModelColorFittingStep<float>;

} // namespace KELMIRO::fitting::brdffitting
