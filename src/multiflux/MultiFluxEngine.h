#pragma once

#include "multiflux/BoundaryCondition.h"
#include "multiflux/Channels.h"
#include "multiflux/Illumination.h"
#include "multiflux/PhaseFunction.h"
#include "multiflux/Pickup.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include <cstddef>
#include <memory>
#include <vector>

namespace KELMIRO::multiflux {

// Where flux enters (illumination) and what is reported (pickup).
struct Probe {
    std::shared_ptr<const Pickup> pickup;
    std::shared_ptr<const Illumination> illumination;
};

// One slab set-up: the boundaries at depth 0 and at depth d, and its probes.
// Shared, not cloned: the engine keeps references to the same objects.
struct Configuration {
    std::shared_ptr<const BoundaryCondition> top;
    std::shared_ptr<const BoundaryCondition> bottom;
    std::vector<Probe> probes;
};

// Light transport in a homogeneous plane-parallel scattering slab by the
// multi-flux method: the channel fluxes F(z) obey dF/dz = M F and are solved
// exactly by eigen decomposition of M and the boundary conditions of each
// configuration. Depth z runs from 0 at the top to d at the bottom.
//
// Always owned through a std::shared_ptr made for the concrete class, so the
// interface needs no virtual destructor.
class MultiFluxEngine {
public:
    virtual const std::vector<Configuration>& configurations() const = 0;

    // Values compute writes: the sum of the pickups' output counts.
    virtual std::size_t outputCount() const = 0;

    // absorption and scattering per unit length, thickness in the same unit;
    // out holds at least outputCount values, written configuration by
    // configuration and probe by probe. Nothing is checked.
    virtual void compute(double absorption, double scattering, double thickness, double* out) = 0;

    virtual void setPhaseFunction(std::shared_ptr<const PhaseFunction> phaseFunction) = 0;

protected:
    ~MultiFluxEngine() = default;
};

// One engine serves one thread at a time: compute reuses its workspace.
class MultiFluxEngineImpl final : public MultiFluxEngine {
public:
    // Boundary matrices and source vectors are copied here; later changes to
    // those objects do not reach the engine.
    MultiFluxEngineImpl(std::shared_ptr<const Channels> channels, double refractiveIndex,
                        std::shared_ptr<const PhaseFunction> phaseFunction,
                        std::vector<Configuration> configurations);

    const std::vector<Configuration>& configurations() const override { return configurations_; }
    std::size_t outputCount() const override;
    void compute(double absorption, double scattering, double thickness, double* out) override;
    void setPhaseFunction(std::shared_ptr<const PhaseFunction> phaseFunction) override;

    // Absorption below this is raised to it: without absorption and with
    // scattering the layer operator has a double zero eigenvalue and no
    // basis of eigenvectors.
    static constexpr double minimumAbsorption = 1e-9;

private:
    struct PreparedConfiguration {
        Eigen::MatrixXd boundary; // N x N: couples each channel to the flux reflected into it
        std::vector<Eigen::VectorXd> sources;
    };

    std::shared_ptr<const Channels> channels_;
    double refractiveIndex_;
    std::vector<Configuration> configurations_;
    std::vector<PreparedConfiguration> prepared_;
    std::shared_ptr<const PhaseFunction> phaseFunction_;
    Eigen::MatrixXd coupling_;            // C(i, j): receiving i, sending j
    Eigen::VectorXd scatteringLoss_;      // per sending channel: sum over k != j of C(k, j)

    // Workspace of compute.
    Eigen::MatrixXd layer_;               // M
    Eigen::EigenSolver<Eigen::MatrixXd> eigenSolver_;
    Eigen::MatrixXd eigenvectors_;        // V
    Eigen::VectorXd eigenvalues_;         // lambda
    Eigen::MatrixXd system_;              // the boundary system S
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr_;
    Eigen::VectorXd coefficients_;        // x
    Eigen::VectorXd columnScale_;         // column norms of S before the QR
};

} // namespace KELMIRO::multiflux
