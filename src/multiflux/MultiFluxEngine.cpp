#include "multiflux/MultiFluxEngine.h"

#include <cmath>
#include <complex>
#include <utility>

namespace KELMIRO::multiflux {

MultiFluxEngineImpl::MultiFluxEngineImpl(std::shared_ptr<const Channels> channels, double refractiveIndex,
                                         std::shared_ptr<const PhaseFunction> phaseFunction,
                                         std::vector<Configuration> configurations)
    : channels_(std::move(channels)), refractiveIndex_(refractiveIndex),
      configurations_(std::move(configurations))
{
    const auto n = static_cast<Eigen::Index>(channels_->insideChannels.size());
    const Eigen::Index h = n / 2;
    layer_.resize(n, n);
    eigenSolver_ = Eigen::EigenSolver<Eigen::MatrixXd>(n);
    eigenvectors_.resize(n, n);
    eigenvalues_.resize(n);
    system_.resize(n, n);
    qr_ = Eigen::ColPivHouseholderQR<Eigen::MatrixXd>(n, n);
    coefficients_.resize(n);
    columnScale_.resize(n);

    prepared_.reserve(configurations_.size());
    for (const Configuration& configuration : configurations_) {
        PreparedConfiguration record;
        const Eigen::MatrixXd& t = configuration.top->matrix();
        const Eigen::MatrixXd& u = configuration.bottom->matrix();
        record.boundary = Eigen::MatrixXd::Zero(n, n);
        // Hemisphere index m stands for channel m going down and N-1-m going
        // up: the top reflects the up-going channels (columns H.. reversed),
        // the bottom fills the up-going rows (rows reversed).
        for (Eigen::Index i = 0; i < h; ++i) {
            for (Eigen::Index j = 0; j < h; ++j) {
                record.boundary(i, h + j) = t(i, h - 1 - j);
                record.boundary(h + i, j) = u(h - 1 - i, j);
            }
        }
        record.sources.reserve(configuration.probes.size());
        for (const Probe& probe : configuration.probes)
            record.sources.push_back(probe.illumination->sourceVector());
        prepared_.push_back(std::move(record));
    }

    setPhaseFunction(std::move(phaseFunction));
}

std::size_t MultiFluxEngineImpl::outputCount() const
{
    std::size_t count = 0;
    for (const Configuration& configuration : configurations_) {
        for (const Probe& probe : configuration.probes)
            count += probe.pickup->outputCount();
    }
    return count;
}

void MultiFluxEngineImpl::setPhaseFunction(std::shared_ptr<const PhaseFunction> phaseFunction)
{
    phaseFunction_ = std::move(phaseFunction);
    const auto n = static_cast<Eigen::Index>(channels_->insideChannels.size());
    coupling_.resize(n, n);
    scatteringLoss_.resize(n);
    for (Eigen::Index j = 0; j < n; ++j) {
        double loss = 0.0;
        for (Eigen::Index i = 0; i < n; ++i) {
            coupling_(i, j) = phaseFunction_->coupling(*channels_, static_cast<std::size_t>(i),
                                                       static_cast<std::size_t>(j));
            if (i != j)
                loss += coupling_(i, j);
        }
        scatteringLoss_[j] = loss;
    }
}

void MultiFluxEngineImpl::compute(double absorption, double scattering, double thickness, double* out)
{
    const Eigen::Index n = coupling_.rows();
    const Eigen::Index h = n / 2;
    if (absorption < minimumAbsorption)
        absorption = minimumAbsorption;

    // What scattering takes out of channel i is exactly what the discretised
    // phase function sends into the other channels, so the operator
    // conserves flux apart from absorption; rows of the up-going channels
    // change sign because they travel towards decreasing depth.
    const auto rowSign = [h](Eigen::Index k) { return k < h ? 1.0 : -1.0; };
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index k = 0; k < n; ++k)
            layer_(k, i) = rowSign(k) * scattering * coupling_(k, i);
        layer_(i, i) = rowSign(i) * (absorption * coupling_(i, i) - scattering * scatteringLoss_[i]);
    }

    eigenSolver_.compute(layer_, true);
    // The real parts of the normalised eigenvectors, as eigenvectors() would
    // give them, taken from the real pseudo-eigenvectors without allocating.
    const auto& values = eigenSolver_.eigenvalues();
    const Eigen::MatrixXd& pseudo = eigenSolver_.pseudoEigenvectors();
    const double precision = Eigen::NumTraits<double>::dummy_precision();
    for (Eigen::Index k = 0; k < n; ++k) {
        eigenvalues_[k] = values[k].real();
        const bool real = std::abs(values[k].imag()) <= std::abs(values[k].real()) * precision || k + 1 == n;
        if (real) {
            eigenvectors_.col(k) = pseudo.col(k) / pseudo.col(k).norm();
        } else {
            const double norm = std::sqrt(pseudo.col(k).squaredNorm() + pseudo.col(k + 1).squaredNorm());
            eigenvectors_.col(k) = pseudo.col(k) / norm;
            eigenvectors_.col(k + 1) = pseudo.col(k) / norm;
            eigenvalues_[k + 1] = values[k + 1].real();
            ++k;
        }
    }

    double* next = out;
    for (std::size_t c = 0; c < configurations_.size(); ++c) {
        const PreparedConfiguration& record = prepared_[c];
        system_ = eigenvectors_;
        system_.noalias() -= record.boundary * eigenvectors_;
        // A growing mode is solved for its amplitude at the bottom, where it
        // is of order one; its share at the top, at most e^-30 of that, is
        // dropped from the top rows.
        for (Eigen::Index k = 0; k < n; ++k) {
            if (isRescaledMode(eigenvalues_[k], thickness))
                system_.col(k).head(h).setZero();
            else
                system_.col(k).tail(n - h) *= std::exp(thickness * eigenvalues_[k]);
        }
        // Columns of unit length: the factors up to e^30 would otherwise
        // make the QR's rank decision, relative to the largest column, count
        // the pivot of a nearly degenerate mode pair (little absorption) as
        // zero and drop its coefficient.
        for (Eigen::Index k = 0; k < n; ++k) {
            const double norm = system_.col(k).norm();
            columnScale_[k] = norm > 0.0 ? norm : 1.0;
            system_.col(k) /= columnScale_[k];
        }
        qr_.compute(system_);

        const Configuration& configuration = configurations_[c];
        for (std::size_t p = 0; p < configuration.probes.size(); ++p) {
            coefficients_.noalias() = qr_.solve(record.sources[p]);
            coefficients_.array() /= columnScale_.array();
            const Pickup& pickup = *configuration.probes[p].pickup;
            pickup.evaluate(eigenvalues_, eigenvectors_, coefficients_, thickness, next);
            next += pickup.outputCount();
        }
    }
}

} // namespace KELMIRO::multiflux
