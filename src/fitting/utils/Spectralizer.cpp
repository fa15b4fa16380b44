/*
 * Turns XYZ,E colours into spectra through a reconstruction transform that is prepared once, at
 * construction. The rank-completing variant learns that transform from its own basis, after adding
 * stock spectra where the basis's colours span fewer than three directions. The lookup variant
 * subtracts the best scaled entry of its set, sends only the remaining colour through the default
 * transform and then adds the scaled entry back. The wavelengths are fixed when an object is
 * built, and spectralizing changes no member.
 */
#include "fitting/utils/Spectralizer.h"

#include <algorithm>
#include <cfloat>
#include <stdexcept>

#include <Eigen/LU>

#include "vk/color/CIETables.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecTransforms.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/colorspec/SpectralReconstructionSolver.h"

namespace KELMIRO::fitting::utils {

namespace {

// Spectral grids meet on their common wavelengths; reconstructions are
// learnt by the library's first solver.
constexpr int wavelengthMode = 1;
constexpr int reconstructionMode = 1;

// Needs a transform with three outputs and count contiguous floats at spectrum. The callers pass
// pointers to matrix rows, so the value matrix has to store each row contiguously.
Eigen::Vector3f toXyz(const vk::ColorTransform& t, const float* spectrum, Eigen::Index count)
{
    Eigen::Vector3f c;
    t.apply(std::span<const float>(spectrum, static_cast<std::size_t>(count)), std::span<float>(c.data(), 3));
    return c;
}

vk::SpectrumArray candidateSpectra(int kind, const Eigen::VectorXf& wavelengths)
{
    if (kind == 1)
        return vk::resampled(vk::getTessaronClassic(), wavelengths);
    // Any other kind gives zero rows on the same grid, so the completion loop finds no candidate
    // and gives up.
    vk::SpectrumArray none;
    none.wavelengths() = wavelengths;
    none.values().resize(0, wavelengths.size());
    return none;
}

} // namespace

Spectralizer::Spectralizer(const Eigen::VectorXf& wavelengths)
    : spectralSpec(ymf::resource::makeSpectralColorSpec(wavelengths, "spectral"))
{
}

Spectralizer::~Spectralizer() = default;

// The initialiser moves from the parameter, which hides the member of the same name.
SimpleSpectralizer::SimpleSpectralizer(const Eigen::VectorXf& wavelengths,
                                       std::shared_ptr<const vk::ColorTransform> transform)
    : Spectralizer(wavelengths), transform(std::move(transform))
{
}

std::vector<float> SimpleSpectralizer::spectralize(const std::array<float, 3>& xyz) const
{
    std::vector<float> spectrum(transform->outputChannels());
    transform->apply(xyz, spectrum);
    return spectrum;
}

struct RankCompletingSpectralizer::Prepared
{
    vk::SpectrumArray spectra;
    std::shared_ptr<const vk::ColorTransform> transform;
};

// The base class needs wavelengths and a transform that both come from the completed spectra, so
// the lambda computes them together and the private constructor passes them on. When completion
// gives none, as for a black basis, the basis is used unchanged.
RankCompletingSpectralizer::RankCompletingSpectralizer(const vk::SpectrumArray& basis)
    : RankCompletingSpectralizer([&] {
          Prepared p;
          std::optional<vk::SpectrumArray> completed = completeSpectralRank(basis, 1);
          p.spectra = completed ? std::move(*completed) : basis;
          p.transform = makeSpectralReconstructionTransform(p.spectra, p.spectra);
          return p;
      }())
{
}

RankCompletingSpectralizer::RankCompletingSpectralizer(Prepared prepared)
    : SimpleSpectralizer(prepared.spectra.wavelengths(), std::move(prepared.transform))
{
}

LookupSpectralizer::LookupSpectralizer(const vk::SpectrumArray& spectra)
    : Spectralizer(spectra.wavelengths()), lookup(spectra)
{
    // Built before the early return, because an empty lookup set can still spectralize, purely
    // through this transform.
    transform = makeSpectralReconstructionTransform(vk::SpectrumArray(), lookup);
    if (lookup.spectrumCount() == 0)
        return;
    std::vector<Eigen::VectorXf> colors;
    if (!ymf::resource::spectraToColors(lookup, *ymf::resource::colorSpecXYZ_E(), colors, wavelengthMode))
        throw std::runtime_error("spectralization failed");
    for (const Eigen::VectorXf& c : colors) {
        if (c.size() != 3)
            throw std::invalid_argument("Dynamic Eigen Matrix columns do not match the conversion template");
        lookupXYZ.push_back({c[0], c[1], c[2]});
    }
    // The largest factor that keeps an entry's peak at or below 1: a peak of 0.5 allows 2. Peaks
    // of 1 and above allow 1, and FLT_MIN keeps the reciprocal finite for a black entry.
    for (Eigen::Index i = 0; i < lookup.spectrumCount(); ++i)
        maxScale.push_back(1.0f / std::clamp(lookup.values().row(i).maxCoeff(), FLT_MIN, 1.0f));
}

std::vector<float> LookupSpectralizer::spectralize(const std::array<float, 3>& xyz) const
{
    std::array<float, 3> rest = xyz;
    std::size_t chosen = 0;
    float scale = 0.0f;
    for (std::size_t i = 0; i < lookupXYZ.size(); ++i) {
        const std::array<float, 3>& c = lookupXYZ[i];
        // Start at the entry's limit and lower it to the smallest ratio of asked to entry
        // component. With non-negative colours this keeps the remainder from going below zero,
        // apart from rounding, and a zero entry component fails the test and is not divided by.
        float f = maxScale[i];
        for (int k = 0; k < 3; ++k)
            if (xyz[k] < c[k] * f)
                f = xyz[k] / c[k];
        // Halves the excess above 1, so 1.8 becomes 1.4. The factor only shrinks here and
        // therefore still respects the limit.
        if (f > 1.0f)
            f = 0.5f * f + 0.5f;
        const std::array<float, 3> d = {xyz[0] - f * c[0], xyz[1] - f * c[1], xyz[2] - f * c[2]};
        // An entry has to leave a smaller component sum than the best so far, which starts at the
        // whole colour. Ties keep the earlier entry, and a black one subtracts nothing, so it is
        // not taken.
        if (f > 0.0f && d[0] + d[1] + d[2] < rest[0] + rest[1] + rest[2]) {
            rest = d;
            chosen = i;
            scale = f;
        }
    }
    std::vector<float> spectrum(transform->outputChannels());
    transform->apply(rest, spectrum);
    // A scale of 0 means that no entry helped; chosen then has no meaning.
    if (scale > 0.0f)
        for (std::size_t w = 0; w < spectrum.size(); ++w)
            spectrum[w] += scale * lookup.values()(static_cast<Eigen::Index>(chosen), static_cast<Eigen::Index>(w));
    return spectrum;
}

std::shared_ptr<const vk::ColorTransform> makeSpectralReconstructionTransform(
    const vk::SpectrumArray& reconstructionSpectra, const vk::SpectrumArray& targetSpectra)
{
    const boost::shared_ptr<const ymf::resource::ColorSpec> withReconstruction =
        ymf::resource::colorSpecXYZ_E()->withSpectralReconstruction(reconstructionSpectra, reconstructionMode, false);
    std::shared_ptr<const vk::ColorTransform> transform;
    // Either step may come back empty; both cases end in the same exception.
    if (withReconstruction)
        transform = withReconstruction->toSpectral(targetSpectra.wavelengths());
    if (!transform)
        throw std::runtime_error("spectralization failed");
    return transform;
}

std::optional<vk::SpectrumArray> completeSpectralRank(const vk::SpectrumArray& basis, int candidateKind)
{
    if (basis.spectrumCount() == 0)
        return std::nullopt;
    const std::shared_ptr<const vk::ColorTransform> t =
        ymf::resource::colorSpecXYZ_E()->fromSpectral(basis.wavelengths(), wavelengthMode);
    if (!t)
        return std::nullopt;
    const Eigen::Index w = basis.wavelengthCount();

    // The sum of outer products has the same rank as the set of colours, yet stays a 3x3 matrix
    // however many spectra there are.
    Eigen::Matrix3f g = Eigen::Matrix3f::Zero();
    for (Eigen::Index i = 0; i < basis.spectrumCount(); ++i) {
        const Eigen::Vector3f c = toXyz(*t, basis.values().row(i).data(), w);
        g += c * c.transpose();
    }
    Eigen::Index rank = Eigen::FullPivLU<Eigen::Matrix3f>(g).rank();
    if (rank == 3)
        return basis;
    if (rank == 0)
        return std::nullopt;

    const vk::SpectrumArray candidates = candidateSpectra(candidateKind, basis.wavelengths());
    std::vector<Eigen::Index> added;
    // One outer product raises the rank by at most one, hence the single increment per round. A
    // basis of rank 1 takes two rounds and gains two spectra, one of rank 2 gains one.
    while (rank < 3) {
        float bestScore = 0.0f;
        Eigen::Index best = -1;
        Eigen::Matrix3f bestG;
        for (Eigen::Index k = 0; k < candidates.spectrumCount(); ++k) {
            const Eigen::Vector3f c = toXyz(*t, candidates.values().row(k).data(), w);
            const Eigen::Matrix3f candidateG = g + c * c.transpose();
            const Eigen::FullPivLU<Eigen::Matrix3f> lu(candidateG);
            if (lu.rank() <= rank)
                continue;
            // Among the candidates that raise the rank, the highest reciprocal condition estimate
            // wins. The strict comparison from 0 keeps the first of equals and leaves best at -1
            // when nothing qualifies.
            const float score = lu.rcond();
            if (score > bestScore) {
                bestScore = score;
                best = k;
                bestG = candidateG;
            }
        }
        if (best < 0)
            return std::nullopt;
        g = bestG;
        ++rank;
        added.push_back(best);
    }

    Eigen::MatrixXd addedValues(static_cast<Eigen::Index>(added.size()), w);
    for (std::size_t i = 0; i < added.size(); ++i)
        addedValues.row(static_cast<Eigen::Index>(i)) = candidates.values().row(added[i]).cast<double>();
    const Eigen::MatrixXd combined =
        ymf::resource::appendScaledSpectra(basis.values().cast<double>(), addedValues, 0.25);
    // The copy brings the basis's wavelengths along; only the values are replaced.
    vk::SpectrumArray result = basis;
    result.values() = combined.cast<float>();
    return result;
}

} // namespace KELMIRO::fitting::utils
