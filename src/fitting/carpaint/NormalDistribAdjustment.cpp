/*
 * Fits a Gaussian to the histogram of one channel and uses such models to move image values from
 * one distribution towards another. fitModel scales the histogram, lets a minimizer drive
 * GaussFitErrorFn from several starting widths and keeps the cheapest result. Fitted models can be
 * blended by weight, written as text or turned back into a histogram. adjustImage takes one source
 * and one target model per channel and hands each channel to adjustValues, which changes the
 * pixels in place.
 */
#include "fitting/carpaint/NormalDistribAdjustment.h"

#include "minimizer/NonlinearMinimizer.h"
#include "minimizer/NonlinearMinimizerFactory.h"
#include "vk/base/Utf8Path.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <stdexcept>

namespace KELMIRO::fitting::carpaint::texsynth {

void NormalDistribHistogramModel::write(const std::wstring& path) const
{
    const std::filesystem::path file = vk::utf8Path(path);
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot open model file \"" + file.string() + "\" for writing");
    out.imbue(std::locale::classic());
    // Only the three curve parameters are stored, not lo and hi, and with the stream's default
    // precision of six significant digits.
    out << sigma << ' ' << mean << ' ' << amplitude << '\n';
    // Closing flushes the buffer, so a late write error such as a full disk reaches the check
    // below instead of being lost in the destructor.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write model file \"" + file.string() + "\"");
}

KELMIRO::utils::Histogram NormalDistribHistogramModel::toHistogram(std::size_t binCount) const
{
    KELMIRO::utils::Histogram histogram;
    histogram.reset(binCount, lo, hi);
    for (std::size_t i = 0; i < binCount; ++i) {
        const float centre = lo + (static_cast<float>(i) + 0.5f) * histogram.binWidth();
        const float z = (centre - mean) / sigma;
        const double count = amplitude * std::exp(-0.5 * static_cast<double>(z) * z);
        // Out-of-range or NaN curve values count nothing rather than
        // overflowing the conversion.
        if (count >= 1.0 && count < 1.8e19)
            histogram.setCount(i, static_cast<std::uint64_t>(count));
    }
    return histogram;
}

void HistogramAdjustmentMethod::adjustImage(const std::vector<HistogramModelPtr>& sourceModels,
                                            const std::vector<HistogramModelPtr>& targetModels,
                                            vk::Image<float>& image) const
{
    const std::uint64_t channels = image.channels();
    // Checked before the first channel is touched, so a mismatch leaves the image as it was.
    if (sourceModels.size() != channels || targetModels.size() != channels)
        throw std::runtime_error("Image channel count does not match models");
    const std::uint64_t pixels = image.width() * image.height() * image.depth();
    // Channels are interleaved: with three of them, channel 1 covers elements 1, 4, 7 and so on.
    for (std::uint64_t c = 0; c < channels; ++c)
        adjustValues(*sourceModels[c], *targetModels[c], image.data() + c, pixels, channels);
}

void GaussFitErrorFn::setParameters(const double* p)
{
    // The minimizer works on ln sigma, so whatever value it tries, the width cannot become
    // negative.
    sigma = std::exp(p[0]);
    // Reflected at the floor so the minimizer cannot shrink the curve to a
    // spike of zero width.
    if (sigma < 2e-6)
        sigma = 2e-6 - sigma + 2e-6;
    mean = p[1];
    // The sign is dropped here, so the curve cannot turn upside down; fitModel has to drop it
    // again when it reads the raw parameter.
    amplitude = std::fabs(p[2]);
}

void GaussFitErrorFn::evaluate(double* residuals) const
{
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double z = (x[i] - mean) / sigma;
        sum += std::fabs(amplitude * std::exp(-0.5 * z * z) - y[i]);
    }
    // The penalty is a constant step without a slope, so it does not guide the mean back; it only
    // makes such a fit expensive.
    if (mean < lo || mean > hi)
        sum += 1000.0;
    residuals[0] = sum;
}

HistogramModelPtr NormalDistribAdjustmentMethod::fitModel(const KELMIRO::utils::Histogram& histogram) const
{
    const auto& bins = histogram.bins();
    const float lo = histogram.minimum();
    const float hi = histogram.maximum();
    // The error function keeps references to both vectors, so they must outlive it and the
    // minimizer.
    std::vector<double> x(bins.size()), y(bins.size());
    std::uint64_t peak = 0;
    double peakX = 0.0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        x[i] = lo + (static_cast<float>(i) + 0.5f) * histogram.binWidth();
        y[i] = static_cast<double>(bins[i]);
        if (bins[i] > peak) {
            peak = bins[i];
            peakX = x[i];
        }
    }
    // Nothing to fit: the normalisation below would divide by zero and
    // every start would end in NaN.
    if (peak == 0)
        throw std::runtime_error("Histogram without counts");
    // Scales the highest bin to 2, the amplitude every start begins with. A peak of 500 counts
    // gives a scale of 0.004.
    const double scale = 2.0 / static_cast<double>(peak);
    for (double& v : y)
        v *= scale;

    GaussFitErrorFn error(x, y, lo, hi);
    auto minimizer = KELMIRO::minimizer::createNonlinearMinimizer<double>(1, &error, 3, 1, nullptr, 0);
    minimizer->setStepSize((static_cast<double>(hi) - lo) * 1e-6);

    double best[3] = {std::log(1e-5), peakX, 2.0};
    double bestCost = std::numeric_limits<double>::infinity();
    // A single start can end in a poor local minimum, so widths from very narrow to broad are
    // tried and the cheapest result wins.
    for (const double start : {1e-5, 1e-4, 1e-3, 1e-2, 0.1, 0.5}) {
        double p[3] = {std::log(start), peakX, 2.0};
        minimizer->minimize(p, nullptr, nullptr, 1e-8, 200);
        double cost = 0.0;
        // The error function may still hold the last parameters the minimizer tried, so the result
        // is loaded again before it is measured.
        error.setParameters(p);
        error.evaluate(&cost);
        // A NaN cost fails this comparison, so such a run is never chosen; if none succeeds, the
        // initial guess stays.
        if (cost < bestCost) {
            bestCost = cost;
            std::copy_n(p, 3, best);
        }
    }

    // Loads the winner so that curveSigma returns the width after reflection at the floor, which
    // exp(best[0]) would miss.
    error.setParameters(best);
    auto model = std::make_shared<NormalDistribHistogramModel>();
    const auto sigma = static_cast<float>(error.curveSigma());
    // The lower limit keeps invSigma at 10000 or less.
    model->sigma = sigma > 1e-4f ? sigma : 1e-4f;
    model->mean = static_cast<float>(best[1]);
    // Undoes the scaling: a fitted 2.0 with scale 0.004 is 500 counts.
    model->amplitude = std::fabs(best[2]) / scale;
    model->lo = lo;
    model->hi = hi;
    model->invSigma = 1.0f / model->sigma;
    return model;
}

HistogramModelPtr
NormalDistribAdjustmentMethod::interpolateModels(const std::vector<std::pair<HistogramModelPtr, float>>& models) const
{
    double weightSum = 0.0, sigma = 0.0, mean = 0.0, amplitude = 0.0;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (const auto& [model, weight] : models) {
        // A null or non-Gaussian entry is left out together with its weight, so it does not dilute
        // the mean.
        const auto* normal = dynamic_cast<const NormalDistribHistogramModel*>(model.get());
        if (!normal)
            continue;
        weightSum += weight;
        sigma += static_cast<double>(weight) * normal->sigma;
        mean += static_cast<double>(weight) * normal->mean;
        amplitude += static_cast<double>(weight) * normal->amplitude;
        lo = std::min(lo, normal->lo);
        hi = std::max(hi, normal->hi);
    }
    auto result = std::make_shared<NormalDistribHistogramModel>();
    // The weights need not sum to 1: sigma 0.1 with weight 1 and 0.3 with weight 3 give 1.0 / 4 =
    // 0.25.
    if (weightSum > 0.0) {
        result->sigma = static_cast<float>(sigma / weightSum);
        result->mean = static_cast<float>(mean / weightSum);
        result->amplitude = amplitude / weightSum;
    } else {
        result->sigma = 0.0f;
        result->mean = 0.0f;
        result->amplitude = 0.0;
    }
    result->lo = lo;
    result->hi = hi;
    result->invSigma = 1.0f / result->sigma;
    return result;
}

void NormalDistribAdjustmentMethod::adjustValues(const HistogramModel& source, const HistogramModel& target,
                                                 float* values, std::size_t count, std::size_t stride) const
{
    const auto* s = dynamic_cast<const NormalDistribHistogramModel*>(&source);
    const auto* t = dynamic_cast<const NormalDistribHistogramModel*>(&target);
    if (!s || !t)
        throw std::runtime_error("Unsupported models");
    const float a = 1.0f / (s->sigma * widthFactor);
    for (std::size_t i = 0; i < count; ++i) {
        float& v = values[i * stride];
        const float d = (s->mean - v) * a;
        const float w = 1.0f - d * d;
        // Example: source mean 0.5 and sigma 0.1, target mean 0.6 and sigma 0.2, widthFactor 2.
        // For v = 0.6, d is -0.5 and w is 0.75; the full mapping gives 0.8, and the blend 0.8 *
        // 0.75 + 0.6 * 0.25 = 0.75. Values at or beyond the edge stay unchanged.
        if (w > 0.0f)
            v = ((v - s->mean) * s->invSigma * t->sigma + t->mean) * w + (1.0f - w) * v;
    }
}

} // namespace KELMIRO::fitting::carpaint::texsynth
