/*
 * Converts between what the optimizer varies and the two coefficients of a channel. Parameters may
 * take any sign or size during a search, so fromParameters forces them into a valid range, while
 * createParameterTransformation picks the mapping by name.
 */
#include "translucency/ParameterTransformation.h"

#include "utils/EqualsIgnoreCase.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::translucency {

void IdentityParameterTransformation::fromParameters(double* coefficients, const double* parameters) const
{
    coefficients[0] = std::abs(parameters[0]);
    coefficients[1] = std::abs(parameters[1]);
}

void IdentityParameterTransformation::toParameters(const double* coefficients, double* parameters) const
{
    parameters[0] = coefficients[0];
    parameters[1] = coefficients[1];
}

void AlbedoParameterTransformation::fromParameters(double* coefficients, const double* parameters) const
{
    // An albedo of 1 would make sigma_s infinite.
    const double albedo = std::clamp(parameters[0], 0.0, 0.9999);
    const double sigmaA = std::abs(parameters[1]);
    coefficients[0] = sigmaA;
    // Solves albedo = sigma_s / (sigma_a + sigma_s) for sigma_s: albedo 0.75 with sigma_a 0.2
    // gives 0.6. The clamp limits sigma_s to 9999 times sigma_a.
    coefficients[1] = sigmaA * albedo / (1.0 - albedo);
}

void AlbedoParameterTransformation::toParameters(const double* coefficients, double* parameters) const
{
    const double total = coefficients[0] + coefficients[1];
    // Avoids 0 / 0 for an empty medium. The albedo of 1 does no harm on the way back, as sigma_a 0
    // makes sigma_s 0 too.
    parameters[0] = total < 1e-10 ? 1.0 : std::clamp(coefficients[1] / total, 0.0, 1.0);
    parameters[1] = std::abs(coefficients[0]);
}

std::shared_ptr<ParameterTransformation> createParameterTransformation(const std::string& name)
{
    if (utils::equalsIgnoreCase(name, "identity")) {
        return std::make_shared<IdentityParameterTransformation>();
    }
    if (utils::equalsIgnoreCase(name, "albedo")) {
        return std::make_shared<AlbedoParameterTransformation>();
    }
    throw std::runtime_error("Unsupported parameter transformation: " + name);
}

} // namespace KELMIRO::translucency
