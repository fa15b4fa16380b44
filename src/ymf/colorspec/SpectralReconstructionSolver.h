#pragma once

#include <Eigen/Core>

namespace ymf::resource {

// Spectra matrices hold one spectrum per row and one column per wavelength.
// `mode` selects the built-in example spectra when a call has none:
//   0 none, 1 Tessaron Classic reflectances, 2 D65, D50, A, 3 D65, D50, A,
//   FL4, FL12, 4 every Tessaron patch under each of the three illuminants of
//   mode 2, 5 every patch under each of the five of mode 3.

// A matrix with the condition number of the matrix it was derived from.
struct ConditionedMatrix
{
    Eigen::MatrixXd matrix;
    double conditionNumber;
};

// Basis spectra s_k (C x N) of the channels with responses R (C x N), so that
// a channel vector c reconstructs as the spectrum Σ c_k s_k with channel
// values c under R, most likely under the example spectra Q (M x N, may have
// no rows). Throws std::invalid_argument for a mode outside 0 to 5 or spectra
// whose length is not that of the wavelengths (the same for the functions
// below that take a mode).
Eigen::MatrixXd spectralReconstructionMatrix(const Eigen::VectorXf& wavelengths, const Eigen::MatrixXd& responses,
                                             const Eigen::MatrixXd& examples, int mode);

// The normalised CIE 1931 XYZ of those basis spectra (C x 3), solved on a
// regular 2 nm grid from 380 to 730 nm onto which R and Q are resampled.
Eigen::MatrixXd reconstructedXYZMatrix(const Eigen::VectorXf& wavelengths, const Eigen::MatrixXd& responses,
                                       const Eigen::MatrixXd& examples, int mode);

// (T · B)ᵀ (C x K) for the reconstruction B (N x C) and a target T (K x N).
// Without examples, mode 0 takes the pseudo-inverse of R and other modes the
// built-in examples. A solution whose condition number is not finite or above
// 1e6 is solved once more with the mode's examples appended at weight 0.25,
// except in mode 0.
Eigen::MatrixXd solveSpectralReconstruction(const Eigen::VectorXf& wavelengths, const Eigen::MatrixXd& responses,
                                            const Eigen::MatrixXd& examples, const Eigen::MatrixXd& target, int mode);

// B = K Rᵀ (R K Rᵀ)⁺ with K = Qᵀ Q, and the condition number of R K Rᵀ.
ConditionedMatrix reconstructionMatrix(const Eigen::MatrixXd& responses, const Eigen::MatrixXd& examples,
                                       double tolerance);

// Moore-Penrose pseudo-inverse by Jacobi SVD; singular values up to
// max(rows, cols) · tolerance · σ_max count as zero. The condition number is
// σ_first / σ_last (+∞ for a zero singular value, NaN for a zero or empty
// matrix).
ConditionedMatrix pseudoInverse(const Eigen::MatrixXd& matrix, double tolerance);

// The built-in examples of a mode on the wavelengths; 0 x 0 for mode 0 and
// modes outside the list.
Eigen::MatrixXd exampleSpectra(const Eigen::VectorXf& wavelengths, int mode);

// The rows of A, then those of E scaled by (mean(A) · weight / mean(E)) · m / p
// (m, p the row counts), so the appended rows sum to weight times the sum of A.
Eigen::MatrixXd appendScaledSpectra(const Eigen::MatrixXd& spectra, const Eigen::MatrixXd& extra, double weight);

// Row i · p + j is row i of A times row j of L, wavelength by wavelength.
Eigen::MatrixXd multiplySpectra(const Eigen::MatrixXd& spectra, const Eigen::MatrixXd& lights);

// x̄, ȳ, z̄ of the CIE 1931 observer on the wavelengths, divided by the sum of
// ȳ, so a constant spectrum of 1 has Y = 1.
Eigen::MatrixXd normalizedCIEXYZ1931(const Eigen::VectorXf& wavelengths);

Eigen::MatrixXd tessaronSpectra(const Eigen::VectorXf& wavelengths);
// D65, D50, A.
Eigen::MatrixXd threeIlluminantSpectra(const Eigen::VectorXf& wavelengths);
// D65, D50, A, FL4, FL12.
Eigen::MatrixXd fiveIlluminantSpectra(const Eigen::VectorXf& wavelengths);

} // namespace ymf::resource
