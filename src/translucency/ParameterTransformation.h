#pragma once

#include <memory>
#include <string>

namespace KELMIRO::translucency {

// Maps the pair of optimisation parameters of a channel to its
// (sigma_a, sigma_s) and back. Stateless, shared by the refinement steps.
class ParameterTransformation
{
public:
    virtual ~ParameterTransformation() = default;

    // parameters (p0, p1) -> coefficients (sigma_a, sigma_s)
    virtual void fromParameters(double* coefficients, const double* parameters) const = 0;
    // coefficients (sigma_a, sigma_s) -> parameters (p0, p1)
    virtual void toParameters(const double* coefficients, double* parameters) const = 0;
};

// Optimises the coefficients themselves; signs are dropped on the way back.
class IdentityParameterTransformation : public ParameterTransformation
{
public:
    void fromParameters(double* coefficients, const double* parameters) const override;
    void toParameters(const double* coefficients, double* parameters) const override;
};

// Optimises the single-scattering albedo (p0) and sigma_a (p1).
class AlbedoParameterTransformation : public ParameterTransformation
{
public:
    void fromParameters(double* coefficients, const double* parameters) const override;
    void toParameters(const double* coefficients, double* parameters) const override;
};

// "identity" or "albedo", compared without regard to case; std::runtime_error
// "Unsupported parameter transformation: <name>" otherwise.
std::shared_ptr<ParameterTransformation> createParameterTransformation(const std::string& name);

} // namespace KELMIRO::translucency
