/*
 * Turns channel responses R into basis spectra, so that a vector of channel values can be expanded
 * into a plausible spectrum. solveSpectralReconstruction is the core: it chooses or extends the
 * example spectra Q, gets B from reconstructionMatrix, which inverts R K Rᵀ through pseudoInverse,
 * and multiplies a target by B. Its two wrappers differ in that target: the identity yields the
 * spectra themselves, the normalised observer their XYZ. The algebra needs all matrices on one
 * wavelength grid, so lengths are checked first. No state is kept between calls.
 */
#include "ymf/colorspec/SpectralReconstructionSolver.h"

#include "vk/color/CIETables.h"
#include "vk/color/Resampling.h"

#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace ymf::resource {

namespace {

constexpr double solveTolerance = 1e-9;
// Applies to R K Rᵀ, which equals (Q Rᵀ)ᵀ (Q Rᵀ). With at least as many examples as channels its
// condition number is the square of that of Q Rᵀ, so 1e6 here means 1e3 there.
constexpr double worstAcceptedCondition = 1e6;
constexpr double retryWeight = 0.25;

Eigen::MatrixXd illuminantSpectra(const Eigen::VectorXf& wavelengths, std::initializer_list<vk::CIEIlluminant> list)
{
    Eigen::MatrixXd result = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(list.size()), wavelengths.size());
    Eigen::Index row = 0;
    for (const vk::CIEIlluminant illuminant : list)
        result.row(row++) = vk::resampled(vk::getCIEIlluminantSpectrum(illuminant), wavelengths)
                                .getValues()
                                .cast<double>()
                                .transpose();
    return result;
}

// Examples without rows pass whatever their column count, because a plain 0 x 0 matrix is how
// callers ask for the built-in ones.
void checkArguments(const Eigen::VectorXf& wavelengths, const Eigen::MatrixXd& responses,
                    const Eigen::MatrixXd& examples, int mode)
{
    if (mode < 0 || mode > 5)
        throw std::invalid_argument("unknown spectral reconstruction mode " + std::to_string(mode));
    if (responses.cols() != wavelengths.size() || (examples.rows() > 0 && examples.cols() != wavelengths.size()))
        throw std::invalid_argument("spectral reconstruction: spectra and wavelengths differ in length");
}

} // namespace

ConditionedMatrix pseudoInverse(const Eigen::MatrixXd& matrix, double tolerance)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty matrix has no singular values, so maxCoeff() and sigma[0] below would have nothing
    // to read.
    if (matrix.size() == 0)
        return {Eigen::MatrixXd::Zero(matrix.cols(), matrix.rows()), nan};

    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(matrix, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::VectorXd& sigma = svd.singularValues();
    // For diag(2, 0) and a tolerance of 1e-9 this is 2 · 1e-9 · 2 = 4e-9: the 2 inverts to 0.5 and
    // the 0 stays 0. For a zero matrix the threshold is 0, and the strict comparison below still
    // keeps 1 / 0 out.
    const double threshold = double(std::max(matrix.rows(), matrix.cols())) * tolerance * sigma.cwiseAbs().maxCoeff();
    Eigen::MatrixXd inverted = Eigen::MatrixXd::Zero(matrix.cols(), matrix.rows());
    for (Eigen::Index i = 0; i < sigma.size(); ++i)
        if (sigma[i] > threshold)
            inverted(i, i) = 1.0 / sigma[i];
    // Eigen sorts singular values in decreasing order. Those under the threshold count here too,
    // so a matrix that is singular up to rounding reports a huge condition number although its
    // pseudo-inverse stays finite.
    const double condition = sigma[0] / sigma[sigma.size() - 1];
    return {svd.matrixV() * inverted * svd.matrixU().transpose(), condition};
}

ConditionedMatrix reconstructionMatrix(const Eigen::MatrixXd& responses, const Eigen::MatrixXd& examples,
                                       double tolerance)
{
    // When R K Rᵀ has full rank, R B = (R K Rᵀ)(R K Rᵀ)⁺ = I, so each basis spectrum reproduces
    // its own channel. A common factor f on the examples cancels, as K grows by f² and the inverse
    // shrinks by it; only their weights relative to each other matter.
    const Eigen::MatrixXd autocorrelation = examples.transpose() * examples;
    const Eigen::MatrixXd kRt = autocorrelation * responses.transpose();
    const Eigen::MatrixXd gram = responses * kRt;
    ConditionedMatrix inverse = pseudoInverse(gram, tolerance);
    return {kRt * inverse.matrix, inverse.conditionNumber};
}

Eigen::MatrixXd solveSpectralReconstruction(const Eigen::VectorXf& wavelengths, const Eigen::MatrixXd& responses,
                                            const Eigen::MatrixXd& examples, const Eigen::MatrixXd& target, int mode)
{
    checkArguments(wavelengths, responses, examples, mode);
    if (target.cols() != wavelengths.size())
        throw std::invalid_argument("spectral reconstruction: target and wavelengths differ in length");
    Eigen::MatrixXd basis;
    if (examples.rows() == 0 && mode == 0) {
        basis = pseudoInverse(responses, solveTolerance).matrix;
    } else {
        Eigen::MatrixXd q = examples.rows() == 0 ? exampleSpectra(wavelengths, mode) : examples;
        ConditionedMatrix solution = reconstructionMatrix(responses, q, solveTolerance);
        const double kappa = solution.conditionNumber;
        // NaN, which an all-zero R K Rᵀ gives, fails isfinite and leads to the retry just as +∞
        // does. Mode 0 has no built-in spectra to append, so its first solution stands.
        const bool accepted = mode == 0 || (std::isfinite(kappa) && kappa <= worstAcceptedCondition);
        if (!accepted) {
            q = appendScaledSpectra(q, exampleSpectra(wavelengths, mode), retryWeight);
            solution = reconstructionMatrix(responses, q, solveTolerance);
        }
        basis = std::move(solution.matrix);
    }
    // (K x N)(N x C) is K x C; the transpose puts one channel in each row.
    return (target * basis).transpose();
}

Eigen::MatrixXd spectralReconstructionMatrix(const Eigen::VectorXf& wavelengths, const Eigen::MatrixXd& responses,
                                             const Eigen::MatrixXd& examples, int mode)
{
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(wavelengths.size(), wavelengths.size());
    return solveSpectralReconstruction(wavelengths, responses, examples, identity, mode);
}

Eigen::MatrixXd reconstructedXYZMatrix(const Eigen::VectorXf& wavelengths, const Eigen::MatrixXd& responses,
                                       const Eigen::MatrixXd& examples, int mode)
{
    // Must come before the resampling: onGrid gives its results the length of the grid, so the
    // same check inside solveSpectralReconstruction could no longer notice a mismatch.
    checkArguments(wavelengths, responses, examples, mode);
    const Eigen::VectorXf grid = vk::getRegularWavelengths(380.0f, 730.0f, 2.0f);
    auto onGrid = [&](const Eigen::MatrixXd& spectra) {
        vk::SpectrumArray array;
        array.wavelengths() = wavelengths;
        array.values() = spectra.cast<float>();
        return Eigen::MatrixXd(vk::resampled(array, grid).values().cast<double>());
    };
    const Eigen::MatrixXd q = examples.rows() == 0 ? Eigen::MatrixXd(0, grid.size()) : onGrid(examples);
    return solveSpectralReconstruction(grid, onGrid(responses), q, normalizedCIEXYZ1931(grid), mode);
}

Eigen::MatrixXd exampleSpectra(const Eigen::VectorXf& wavelengths, int mode)
{
    switch (mode) {
    case 1: return tessaronSpectra(wavelengths);
    case 2: return threeIlluminantSpectra(wavelengths);
    case 3: return fiveIlluminantSpectra(wavelengths);
    case 4: return multiplySpectra(tessaronSpectra(wavelengths), threeIlluminantSpectra(wavelengths));
    case 5: return multiplySpectra(tessaronSpectra(wavelengths), fiveIlluminantSpectra(wavelengths));
    default: return Eigen::MatrixXd(0, 0);
    }
}

Eigen::MatrixXd appendScaledSpectra(const Eigen::MatrixXd& spectra, const Eigen::MatrixXd& extra, double weight)
{
    const double m = double(spectra.rows());
    const double p = double(extra.rows());
    // For A = [1 2; 3 4], four rows of ones and weight 0.25 this is 2.5 · 0.25 / 1 · 2 / 4 =
    // 0.3125; the eight appended values then sum to 2.5, a quarter of A's 10.
    const double scale = (spectra.mean() * weight / extra.mean()) * m / p;
    Eigen::MatrixXd result(spectra.rows() + extra.rows(), spectra.cols());
    result.topRows(spectra.rows()) = spectra;
    result.bottomRows(extra.rows()) = extra * scale;
    return result;
}

Eigen::MatrixXd multiplySpectra(const Eigen::MatrixXd& spectra, const Eigen::MatrixXd& lights)
{
    const Eigen::Index p = lights.rows();
    Eigen::MatrixXd result(spectra.rows() * p, spectra.cols());
    for (Eigen::Index i = 0; i < spectra.rows(); ++i)
        for (Eigen::Index j = 0; j < p; ++j)
            result.row(i * p + j) = spectra.row(i).cwiseProduct(lights.row(j));
    return result;
}

Eigen::MatrixXd normalizedCIEXYZ1931(const Eigen::VectorXf& wavelengths)
{
    const Eigen::MatrixXd cmf = vk::resampled(vk::getCIEXYZ_1931(), wavelengths).values().cast<double>();
    // Row 1 is ȳ. One divisor for all three rows preserves the ratios between x̄, ȳ and z̄.
    return cmf / cmf.row(1).sum();
}

Eigen::MatrixXd tessaronSpectra(const Eigen::VectorXf& wavelengths)
{
    return vk::resampled(vk::getTessaronClassic(), wavelengths).values().cast<double>();
}

Eigen::MatrixXd threeIlluminantSpectra(const Eigen::VectorXf& wavelengths)
{
    return illuminantSpectra(wavelengths, {vk::CIEIlluminant::D65, vk::CIEIlluminant::D50, vk::CIEIlluminant::A});
}

Eigen::MatrixXd fiveIlluminantSpectra(const Eigen::VectorXf& wavelengths)
{
    return illuminantSpectra(wavelengths, {vk::CIEIlluminant::D65, vk::CIEIlluminant::D50, vk::CIEIlluminant::A,
                                           vk::CIEIlluminant::F4, vk::CIEIlluminant::F12});
}

} // namespace ymf::resource
