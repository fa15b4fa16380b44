/*
 * Fits the amplitudes of a BRDF model (diffuse, specular, sheen) to integral samples by weighted
 * linear least squares, and chooses the parameters that enter nonlinearly by trying lists of
 * candidates. fit builds the lists, writes each combination into a copy of the fitting data and
 * calls solveLinearCoefficients, which returns the best amplitudes for it together with their
 * squared error. Only an accepted combination is copied into the caller's data. One linear solver
 * is shared by all these calls and reset at the start of each. At the end the rotation is refined
 * between its candidates.
 */
#include "fitting/brdffitting/LinearCoefficientsFittingStep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/BrdfTerms.h"
#include "minimizer/LinearMinimizer.h"
#include "minimizer/LinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

constexpr float halfTurn = 3.14159265f;

// Cube root with everything at or below 0 taken as 0.
float cubeRootOrZero(float v)
{
    return v > 0.0f ? std::cbrt(v) : 0.0f;
}

// One sample as needed again for the error after solving. With a single lobe, terms holds only the
// solved columns; with several lobes it holds diffuse at index 0 and the lobes from 1 on. The
// terms are unweighted, and weight is the square root of the record's weight.
struct SampleEquation
{
    std::vector<float> terms;
    float target;
    float weight;
};

// Falls from about 1 at x = 0 towards smaller F0 as x grows, so even steps in x lie closer
// together at low F0.
float fresnelCoordinateToF0(double x)
{
    return static_cast<float>(1.0108784 / std::pow(x + 1.0, 0.9) - 0.010878444);
}

// Amplitudes this small count as zero when candidates are compared.
bool present(float amplitude)
{
    return amplitude > 1e-7f;
}

} // namespace

// Solves for the amplitudes that are switched on, keeps the others at their values in data, and
// returns the weighted sum of squared residuals. The three outputs are written in either case and
// are clamped to their physical range before the error is taken, so the error belongs to the
// values returned. A minimizer passed in must have been created for the same number of unknowns;
// with null a temporary one is made.
float solveLinearCoefficients(const brdf::LambertBasedBrdfModel<float>& model, const BrdfInputSamples& samples,
                              const data::FittingData<float>& data, float& diffuse, float& specular, float& sheen,
                              bool solveDiffuse, bool solveSpecular, bool solveSheen, bool lobeRegularisation, bool,
                              bool, bool, bool nonNegative, minimizer::LinearMinimizer<float>* minimizer)
{
    const bool hasSheen = model.hasSheenLobe();
    if (solveSheen && !hasSheen)
        throw std::runtime_error("Wrong configuration: Cannot solve for Sheen since BRDF model has no Sheen.");
    // Sheen is solved only together with diffuse and specular, so a single-lobe system has one,
    // two or all three unknowns, or none when it is only evaluated.
    if (solveSheen && !(solveDiffuse && solveSpecular))
        throw std::runtime_error("Wrong configuration.");
    const int lobes = model.getNumberOfLobes();
    const int unknowns = int(solveDiffuse) + (solveSpecular ? lobes : 0) + int(solveSheen);
    diffuse = data.diffuseIntegral;
    specular = data.specularIntegral;
    sheen = data.sheenIntegral;
    const std::uint64_t n = samples.numIntegralSamples();

    std::unique_ptr<minimizer::LinearMinimizer<float>> owned;
    if (minimizer == nullptr && unknowns > 0) {
        owned = minimizer::createLinearMinimizer(2, static_cast<std::int64_t>(n), unknowns, nonNegative, false);
        minimizer = owned.get();
    } else if (minimizer != nullptr) {
        // Equations of the previous candidate must not leak into this system.
        minimizer->reset();
    }

    double error = 0.0;
    if (lobes == 1) {
        // With one unknown the fit is done on cube roots, which lessens the pull of bright samples
        // and stays linear: cbrt(a·t) = cbrt(a)·cbrt(t). The root of a sum does not split up like
        // this, so two or more unknowns are fitted to the plain values.
        const bool cubeRoots = unknowns <= 1;
        std::vector<SampleEquation> equations;
        equations.reserve(n);
        std::vector<float> row;
        const SampleRecord* record = samples.firstIntegralRecord();
        for (std::uint64_t i = 0; i < n; ++i, record = record->next) {
            float t[3];
            if (hasSheen) {
                const BrdfSheenTerms terms = computeBrdfTermsWithSheen(model, *record, data);
                t[0] = terms.diffuse;
                t[1] = terms.specular;
                t[2] = terms.sheen;
            } else {
                const BrdfTerms terms = computeBrdfTerms(model, *record, data);
                t[0] = terms.diffuse;
                t[1] = terms.specular;
                t[2] = 0.0f;
            }
            SampleEquation equation;
            equation.target = record->channels()[0].value;
            const bool solved[3] = {solveDiffuse, solveSpecular, solveSheen};
            const float amplitudes[3] = {data.diffuseIntegral, data.specularIntegral, data.sheenIntegral};
            // Fixed amplitudes move to the other side of the equation. With a target of 0.5, a
            // fixed diffuse of 0.8 and a diffuse term of 0.25, the specular has 0.3 left to
            // explain. The result is held at 0 or above.
            for (int k = 0; k < 3; ++k) {
                if (solved[k])
                    equation.terms.push_back(t[k]);
                else
                    equation.target = std::max(equation.target - t[k] * amplitudes[k], 0.0f);
            }
            // Least squares squares the residual, so scaling both sides by the root applies the
            // weight exactly once.
            equation.weight = std::sqrt(record->channels()[0].weight);
            float target = equation.target;
            row = equation.terms;
            if (cubeRoots) {
                target = cubeRootOrZero(target);
                for (float& v : row)
                    v = cubeRootOrZero(v);
            }
            equation.target = target;
            // Only row is scaled. equation.terms must stay unweighted and without cube roots,
            // because the error loop multiplies them by the final amplitudes and applies root and
            // weight itself.
            if (minimizer != nullptr && unknowns > 0) {
                for (float& v : row)
                    v *= equation.weight;
                minimizer->addEquation(row.data(), target * equation.weight);
            }
            equations.push_back(std::move(equation));
        }
        if (unknowns > 0) {
            float solution[3] = {0.0f, 0.0f, 0.0f};
            minimizer->minimize(solution);
            int k = 0;
            // The solution is packed without holes, so the calls below must keep the order in
            // which the terms were pushed: diffuse, specular, sheen. Cubing undoes the root: a
            // solution of 0.5 means an amplitude of 0.125.
            const auto take = [&](float& amplitude) {
                const float v = solution[k++];
                amplitude = cubeRoots ? v * v * v : v;
            };
            if (solveDiffuse)
                take(diffuse);
            if (solveSpecular)
                take(specular);
            if (solveSheen)
                take(sheen);
        }
        diffuse = std::clamp(diffuse, 0.0f, 1.0f);
        // Without a Fresnel parameter -1 is passed on in place of F0.
        const float f0 = data.fresnelParameters && model.getNumberOfFresnelParameters() > 0
                             ? data.fresnelParameters[0]
                             : -1.0f;
        specular = std::clamp(specular, 0.0f, model.getSpecularUpperBound(f0));
        if (hasSheen)
            sheen = std::clamp(sheen, 0.0f, 1.0f);

        double factor = 1.0;
        // Raises the error of glossy lobes, so a sharper lobe has to fit noticeably better to win.
        // d is the lobe parameter at minimum glossiness; with d = 1 and both lobe parameters 0.5
        // the factor is 1 + 0.1·(1 - 0.25) = 1.075. It needs lobeParameters to be set.
        if (lobeRegularisation) {
            const int flag = samples.hasMajorityFlag() ? 1 : 0;
            const float d = model.glossinessToLobeParameter(model.getMinimumGlossiness(flag));
            const float l0 = data.lobeParameters[0];
            const float l1 = model.isAnisotropic() ? data.lobeParameters[1] : l0;
            factor = 1.0 + 0.1 * (double(d) * d - double(l0) * l1);
        }
        const bool solved[3] = {solveDiffuse, solveSpecular, solveSheen};
        const float amplitudes[3] = {diffuse, specular, sheen};
        for (const SampleEquation& equation : equations) {
            double sum = 0.0;
            int j = 0;
            // j counts the packed terms while k walks over all three amplitudes, so j advances
            // only for solved ones. The fixed ones are already taken out of the target.
            for (int k = 0; k < 3; ++k) {
                if (!solved[k])
                    continue;
                const float v = amplitudes[k] * equation.terms[j++];
                sum += cubeRoots ? cubeRootOrZero(v) : v;
            }
            const double r = sum - equation.target;
            error += r * r * double(equation.weight) * equation.weight;
        }
        error *= factor;
    } else {
        if (hasSheen)
            throw std::runtime_error("Multi-lobe sampling not supported for models with microfacet sheen!");
        if (solveDiffuse && !solveSpecular)
            throw std::runtime_error("Multi-lobe sampling does not support to solve for diffuse only!");
        std::vector<SampleEquation> equations;
        equations.reserve(n);
        std::vector<float> row(static_cast<std::size_t>(lobes) + 1);
        const SampleRecord* record = samples.firstIntegralRecord();
        for (std::uint64_t i = 0; i < n; ++i, record = record->next) {
            SampleEquation equation;
            equation.terms = computeBrdfLobeTerms(model, *record, data);
            equation.target = record->channels()[0].value;
            // Once the fixed diffuse share is subtracted its term is cleared, or the error below
            // would count it a second time. When nothing is solved both stay as they are, and the
            // error loop adds the diffuse part itself.
            if (!solveDiffuse && solveSpecular) {
                equation.target = std::max(equation.target - equation.terms[0] * data.diffuseIntegral, 0.0f);
                equation.terms[0] = 0.0f;
            }
            equation.weight = std::sqrt(record->channels()[0].weight);
            if (unknowns > 0) {
                // Without diffuse the lobes move up by one column, because the system then has
                // only as many unknowns as there are lobes.
                const int first = solveDiffuse ? 0 : 1;
                for (int k = first; k <= lobes; ++k)
                    row[k - first] = equation.terms[k] * equation.weight;
                minimizer->addEquation(row.data(), equation.target * equation.weight);
            }
            equations.push_back(std::move(equation));
        }
        // Each lobe stores its shape parameters followed by its share of the specular amplitude.
        // The share of the second lobe is thus at index 3 for an isotropic model and at 5 for an
        // anisotropic one.
        const int stride = model.isAnisotropic() ? 3 : 2;
        std::vector<float> s(static_cast<std::size_t>(lobes) + 1);
        s[0] = data.diffuseIntegral;
        for (int k = 1; k <= lobes; ++k)
            s[k] = data.lobeParameters[(k - 1) * stride + stride - 1] * data.specularIntegral;
        // Skipping s[0] leaves the fixed diffuse amplitude in place, and with no unknowns s keeps
        // the values from data throughout.
        if (unknowns > 0)
            minimizer->minimize(solveDiffuse ? s.data() : s.data() + 1);
        // The lobe amplitudes are added up to one specular value, and their ratio serves the error
        // only. Amplitudes of 0.3 and 0.1 give 0.4 with shares of 0.75 and 0.25; if the clamp
        // lowers the total, the shares stay the same.
        diffuse = s[0];
        specular = 0.0f;
        for (int k = 1; k <= lobes; ++k)
            specular += s[k];
        // With no specular at all the relative lobe weights are undefined;
        // the lobes then contribute nothing to the error.
        std::vector<float> relative(static_cast<std::size_t>(lobes) + 1, 0.0f);
        if (specular != 0.0f)
            for (int k = 1; k <= lobes; ++k)
                relative[k] = s[k] / specular;
        diffuse = std::clamp(diffuse, 0.0f, 1.0f);
        const float f0 = data.fresnelParameters && model.getNumberOfFresnelParameters() > 0
                             ? data.fresnelParameters[0]
                             : -1.0f;
        specular = std::clamp(specular, 0.0f, model.getSpecularUpperBound(f0));
        for (const SampleEquation& equation : equations) {
            double lobeSum = 0.0;
            for (int k = 1; k <= lobes; ++k)
                lobeSum += double(equation.terms[k]) * relative[k];
            const double r = double(diffuse) * equation.terms[0] + specular * lobeSum - equation.target;
            error += r * r * double(equation.weight) * equation.weight;
        }
    }
    return static_cast<float>(error);
}

// a and b are glossiness values and the spacing is even in glossiness, while the returned values
// are lobe parameters. For n = 1 only a is returned, which also avoids dividing 0 by 0.
template <class T>
std::vector<T> LinearCoefficientsFittingStep<T>::makeLobeCandidates(T a, T b, int n) const
{
    std::vector<T> candidates;
    for (int i = 0; i < n; ++i) {
        const T c = n > 1 ? static_cast<T>(i) / static_cast<T>(n - 1) : T(0);
        candidates.push_back(model->glossinessToLobeParameter((T(1) - c) * a + c * b));
    }
    return candidates;
}

template <class T>
T LinearCoefficientsFittingStep<T>::lobeParameterAtMinimum(int flag) const
{
    return model->glossinessToLobeParameter(model->getMinimumGlossiness(flag));
}

// The range from 25 % to 99 % of the way between the glossiness limits; limits of 0 and 1 give
// 0.25 and 0.99.
template <class T>
std::pair<T, T> LinearCoefficientsFittingStep<T>::absoluteGlossinessRange(int flag) const
{
    const T lo = model->getMinimumGlossiness(flag);
    const T hi = model->getMaximumGlossiness(flag);
    return {T(0.75f) * lo + T(0.25f) * hi, T(0.00999999f) * lo + T(0.99f) * hi};
}

// The exact comparison works because the last candidate of makeLobeCandidates has c = 1, which
// reproduces b without rounding. A lobe parameter computed in another way may miss by the last
// bit.
template <class T>
bool LinearCoefficientsFittingStep<T>::isGlossiestCandidate(T lobeParameter, int flag) const
{
    return lobeParameter == model->glossinessToLobeParameter(absoluteGlossinessRange(flag).second);
}

// Searches the candidate lists in nested loops, from the outside in: rotation, F0, first lobe
// parameter, second lobe parameter, sheen roughness. The cost is the product of the list lengths,
// and each combination takes one linear solve over all samples.
template <class T>
void LinearCoefficientsFittingStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const Configuration& cfg = configuration;
    this->iterations = 0;
    const std::uint64_t n = samples.numIntegralSamples();
    const int lobes = model->getNumberOfLobes();
    const int unknowns = int(cfg.solveDiffuse) + int(cfg.solveSheen) + (cfg.solveSpecular ? lobes : 0);
    // An underdetermined system is not attempted: data and error keep their old values, and
    // iterations is 0.
    if (n < static_cast<std::uint64_t>(unknowns))
        return;

    const bool anisotropic = model->isAnisotropic();
    const bool hasSheen = model->hasSheenLobe();
    // A sampling switch takes effect only if the model has the feature and, for lobe, F0 and
    // sheen, if data has storage for the values. Anisotropy is sampled only along with the lobe.
    const bool sampleLobe = cfg.sampleLobe && data.lobeParameters != nullptr;
    const bool sampleAnisotropy = cfg.sampleAnisotropy && sampleLobe && anisotropic;
    const bool sampleFresnel = cfg.sampleFresnel && model->hasFresnel() && data.fresnelParameters != nullptr;
    const bool sampleRotation = cfg.sampleRotation && anisotropic;
    const bool sampleSheen = cfg.sampleSheen && hasSheen && data.sheenParameters != nullptr;
    const int flag = samples.hasMajorityFlag() ? 1 : 0;
    const T lo = model->getMinimumGlossiness(flag);
    const T hi = model->getMaximumGlossiness(flag);

    std::vector<T> lobeCandidates;
    if (sampleLobe) {
        // Places five candidates around the current glossiness t. With limits of 0 and 1 and t =
        // 0.5 they run from 0.9·0.25 = 0.225 to 0.5 + 0.25 = 0.75.
        if (cfg.relativeLobeSampling) {
            const T t = std::clamp(model->lobeParameterToGlossiness(data.lobeParameters[0]), T(0), T(1));
            lobeCandidates = makeLobeCandidates((T(1) - T(0.9f) * t * t) * lo + T(0.9f) * t * t * hi,
                                                (T(0.5f) - T(0.5f) * t) * lo + (T(0.5f) * t + T(0.5f)) * hi, 5);
        } else {
            const auto [a, b] = absoluteGlossinessRange(flag);
            lobeCandidates = makeLobeCandidates(a, b, 8);
        }
    }
    std::vector<T> f0Candidates;
    // Four evenly spaced x from 5 to e, about 46.2, which give F0 values of roughly 0.19, 0.058,
    // 0.032 and 0.021.
    if (sampleFresnel) {
        const double e = 0.8 * (std::pow(39.062565, 1.1111112) - 1.0);
        for (const double x : {5.0, e / 3.0 + 10.0 / 3.0, 2.0 * e / 3.0 + 5.0 / 3.0, e})
            f0Candidates.push_back(fresnelCoordinateToF0(x));
    }
    std::vector<T> rotationCandidates;
    if (sampleRotation)
        for (int k = 0; k <= 8; ++k)
            rotationCandidates.push_back(static_cast<T>(k) * halfTurn / T(8));
    std::vector<T> sheenCandidates;
    if (sampleSheen) {
        const T m = model->getMinimumSheenRoughness();
        const T mx = model->getMaximumSheenRoughness();
        const T a = T(0.95f) * m + T(0.05f) * mx;
        const T b = T(0.01f) * m + T(0.99f) * mx;
        for (int k = 0; k < 8; ++k)
            sheenCandidates.push_back(a + (b - a) * static_cast<T>(k) / T(7));
    }
    // An empty list still needs one pass, in which the parameter keeps its value from data.
    const auto loopCount = [](const std::vector<T>& list) { return std::max<std::size_t>(list.size(), 1); };

    // Candidates are tried on this copy so that data holds nothing but accepted values. copyLobe
    // points into the copy and is valid only as long as it lives.
    data::FittingDataSnapshot<T> copy(data, model->getNumberOfLobeParameters(), model->getNumberOfFresnelParameters(),
                                      samples.numChannels(), 0, 0, model->getNumberOfSheenLobeParameters());
    T* copyLobe = copy.data.lobeParameters;
    const T savedDiffuse = data.diffuseIntegral;
    std::unique_ptr<minimizer::LinearMinimizer<float>> solver;
    if (unknowns > 0)
        solver = minimizer::createLinearMinimizer(2, static_cast<std::int64_t>(n), unknowns, cfg.nonNegative, false);

    // The rotation can only be seen in the error if the lobe is clearly elongated, so the copy
    // gets a widened and stretched lobe. This shape never reaches data, as lobe parameters are
    // written back only when sampleLobe is set.
    const bool rotationOnly = sampleRotation && !sampleLobe && !sampleSheen;
    if (rotationOnly) {
        const T r = lobeParameterAtMinimum(flag);
        if (!cfg.relativeLobeSampling) {
            const T w = model->glossinessToLobeParameter(model->getMaximumGlossiness(flag));
            const auto [w1, w2] = samples.estimateLobeWidthRange(true, 0.5f);
            copyLobe[0] = std::clamp(model->lobeParameterFromWidth(w1), w, r);
            copyLobe[1] = std::clamp(model->lobeParameterFromWidth(w2), w, r);
        }
        // Brings the mean towards the parameter at minimum glossiness, by a factor of 1.5 at most.
        // With r = 1 and parameters 0.2 and 0.4 the limit applies and gives 0.3 and 0.6.
        const T scale = std::min(r / ((copyLobe[0] + copyLobe[1]) / T(2)), T(1.5f));
        copyLobe[0] *= scale;
        copyLobe[1] *= scale;
        // Too round a lobe is replaced by one with the ratio 1.25 and the same geometric centre:
        // 0.6 and 0.6 become about 0.537 and 0.671.
        if (std::max(copyLobe[0], copyLobe[1]) / std::min(copyLobe[0], copyLobe[1]) < T(1.25f)) {
            const T mean = (copyLobe[0] + copyLobe[1]) / T(2);
            copyLobe[0] = mean / std::sqrt(T(1.25f));
            copyLobe[1] = mean * std::sqrt(T(1.25f));
        }
    }

    // The lowest error seen at each rotation over all other candidates, whether accepted or not;
    // the refinement at the end needs it.
    std::vector<double> rotationErrors(loopCount(rotationCandidates), std::numeric_limits<double>::infinity());
    T bestDiffuse = data.diffuseIntegral;
    T bestSpecular = data.specularIntegral;
    T bestSheen = data.sheenIntegral;
    T bestError = std::numeric_limits<T>::infinity();
    const int numFresnel = model->getNumberOfFresnelParameters();
    const int numLobe = model->getNumberOfLobeParameters();
    const int numSheen = model->getNumberOfSheenLobeParameters();

    for (std::size_t i = 0; i < loopCount(rotationCandidates); ++i) {
        if (sampleRotation)
            copy.data.rotation = rotationCandidates[i];
        for (std::size_t f = 0; f < loopCount(f0Candidates); ++f) {
            if (sampleFresnel)
                std::fill_n(copy.data.fresnelParameters, numFresnel, f0Candidates[f]);
            for (std::size_t k = 0; k < loopCount(lobeCandidates); ++k) {
                std::vector<T> secondCandidates;
                if (sampleLobe) {
                    copyLobe[0] = lobeCandidates[k];
                    if (anisotropic) {
                        // The second parameter ranges from glossiness w up to that of the first,
                        // v. For v = 0.9, w is 0.5 and the five candidates are 0.1 apart. For v =
                        // 0.35, w is 0 and four suffice; for v = 0.05 the minimum of two applies,
                        // which gives 0 and 0.05.
                        if (sampleAnisotropy && cfg.relativeLobeSampling) {
                            T v = model->lobeParameterToGlossiness(lobeCandidates[k]);
                            const T w = std::clamp(T(4) * v - T(3.1f), T(0), T(1));
                            v = std::clamp(v, w, T(1));
                            int count = w != T(0) ? 5 : std::min(5, static_cast<int>(std::floor((v - w) / T(0.1f))) + 1);
                            if (v > w + T(0.01f) && count < 2)
                                count = 2;
                            secondCandidates = makeLobeCandidates(w, v, count);
                        } else if (sampleAnisotropy) {
                            // Takes each pair in one order only, so eight distinct candidates give
                            // 36 pairs, not 64.
                            for (const T c : lobeCandidates)
                                if (c >= lobeCandidates[k])
                                    secondCandidates.push_back(c);
                        } else {
                            secondCandidates = {lobeCandidates[k]};
                        }
                    }
                }
                bool specularLost = false;
                for (std::size_t j = 0; j < loopCount(secondCandidates); ++j) {
                    if (!secondCandidates.empty())
                        copyLobe[1] = secondCandidates[j];
                    // Turning a nearly round lobe changes next to nothing, so such pairs are
                    // solved for the first rotation only. Parameters 0.5 and 0.497 have the ratio
                    // 0.994 and are skipped later on.
                    if (i > 0 && anisotropic) {
                        const double a = copyLobe[0], b = copyLobe[1];
                        if (std::min(a, b) / std::max(a, b) > 0.99)
                            continue;
                    }
                    bool endSecond = false;
                    for (std::size_t s = 0; s < loopCount(sheenCandidates); ++s) {
                        if (sampleSheen)
                            std::fill_n(copy.data.sheenParameters, numSheen, sheenCandidates[s]);
                        T d = 0, sp = 0, sh = 0;
                        // The penalty on glossy lobes is switched on only when lobe candidates
                        // compete with each other.
                        const T e = solveLinearCoefficients(*model, samples, copy.data, d, sp, sh, cfg.solveDiffuse,
                                                            cfg.solveSpecular, cfg.solveSheen, sampleLobe,
                                                            sampleFresnel, sampleRotation, false, cfg.nonNegative,
                                                            solver.get());
                        this->iterations += 1;
                        rotationErrors[i] = std::min(rotationErrors[i], static_cast<double>(e));
                        // Having a component outranks a smaller error, in the order diffuse,
                        // specular, sheen. If the best so far has no specular, a candidate with
                        // 0.05 wins even at twice the error, provided both agree on diffuse. Until
                        // a finite error is held, whatever comes next is taken.
                        bool accept;
                        if (!std::isfinite(bestError))
                            accept = true;
                        else if (present(d) != present(bestDiffuse))
                            accept = present(d);
                        else if (present(sp) != present(bestSpecular))
                            accept = present(sp);
                        else if (present(sh) != present(bestSheen))
                            accept = present(sh);
                        else
                            accept = e < bestError;
                        if (accept) {
                            if (sampleLobe)
                                std::copy_n(copyLobe, numLobe, data.lobeParameters);
                            if (sampleFresnel)
                                std::copy_n(copy.data.fresnelParameters, numFresnel, data.fresnelParameters);
                            if (sampleRotation)
                                data.rotation = copy.data.rotation;
                            if (sampleSheen)
                                std::copy_n(copy.data.sheenParameters, numSheen, data.sheenParameters);
                            bestDiffuse = d;
                            bestSpecular = sp;
                            bestSheen = sh;
                            bestError = e;
                        }
                        // Without specular the lobe shape no longer matters, so the remaining
                        // second parameters are skipped if the model has no sheen. Unless
                        // anisotropy is sampled, the remaining, glossier first parameters are
                        // dropped as well, and the search goes on with the next F0.
                        if (!present(sp)) {
                            if (!hasSheen) {
                                endSecond = true;
                                break;
                            }
                            if (!sampleSheen) {
                                specularLost = true;
                                break;
                            }
                        }
                    }
                    if (endSecond) {
                        specularLost = !sampleAnisotropy && !sampleSheen;
                        break;
                    }
                }
                if (specularLost && !sampleAnisotropy)
                    break;
            }
        }
    }

    // In a pure rotation search the amplitudes belong to the stretched lobe of the copy and would
    // not suit the lobe in data.
    if (!rotationOnly) {
        data.diffuseIntegral = bestDiffuse;
        data.specularIntegral = bestSpecular;
        data.sheenIntegral = bestSheen;
    }
    // The solver clamps diffuse even when it is fixed, so the caller's value is put back.
    if (!cfg.solveDiffuse)
        data.diffuseIntegral = savedDiffuse;

    if (sampleRotation && present(bestSpecular) && rotationCandidates.size() >= 3) {
        const std::size_t count = rotationCandidates.size();
        std::size_t m = 0;
        for (std::size_t r = 1; r < count; ++r)
            if (rotationErrors[r] < rotationErrors[m])
                m = r;
        const std::size_t p = (m > 0 ? m : count) - 1;
        const std::size_t q = (m + 1) % count;
        double ap = rotationCandidates[p], am = rotationCandidates[m], aq = rotationCandidates[q];
        if (ap > am)
            ap -= halfTurn;
        if (am > aq)
            aq += halfTurn;
        // Puts a parabola a·x² + b·x + c through the best rotation and its two neighbours.
        // Negative solutions must be allowed, since b is below 0 whenever the minimum lies at a
        // positive angle. With errors 3, 1, 2 the vertex is a sixth of a step past the middle one.
        auto parabola = minimizer::createLinearMinimizer(2, 3, 3, false, false);
        for (const auto& [x, y] : {std::pair{ap, rotationErrors[p]}, {am, rotationErrors[m]}, {aq, rotationErrors[q]}}) {
            const float row[3] = {static_cast<float>(x * x), static_cast<float>(x), 1.0f};
            parabola->addEquation(row, static_cast<float>(y));
        }
        float abc[3] = {0.0f, 0.0f, 0.0f};
        parabola->minimize(abc);
        // Only a parabola that opens upwards has a minimum; otherwise the accepted candidate
        // stays.
        if (abc[0] > 1e-7f)
            data.rotation = -abc[1] / (2.0f * abc[0]);
    }
    // For a single lobe with sampled lobe parameters, bestError includes the glossiness penalty,
    // so errors of differently configured steps are not directly comparable.
    this->error = std::sqrt(bestError) / static_cast<T>(n);
}

// The member templates are defined in this source file, so other files can link only against the
// type instantiated here.
template class LinearCoefficientsFittingStep<float>;

} // namespace KELMIRO::fitting::brdffitting
