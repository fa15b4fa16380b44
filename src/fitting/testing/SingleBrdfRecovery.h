#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>
#include <unsupported/Eigen/NonLinearOptimization>

#include "brdf/LambertBasedBrdfModel.h"
#include "brdf/Svbrdf.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/MeasurementTesting.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/MultiAngleDevices.h"

// Single-BRDF recovery from multi-angle readings: a known material, the
// readings the model gives for it on an instrument's spot geometries (the
// specimen turned to a few orientations for anisotropic materials), and a
// plain least-squares fit of the same model to the same readings with
// Eigen's Levenberg-Marquardt, as the reference for the project's fit.

namespace KELMIRO::fitting::testing {

struct Material
{
    const char* name;
    int modelId;
    std::array<float, 3> diffuse;
    std::array<float, 3> specular;
    std::vector<float> lobe;
    float f0 = 0.0f;        // ignored for models without a Fresnel term
    float rotation = 0.0f;  // radians, anisotropic models only
};

struct Reading
{
    std::array<float, 3> light, view;
    std::array<float, 3> value;
};

// The instrument's spot geometries in the specimen's frame, the specimen
// turned by each azimuth (degrees) about its normal; those that see or light
// it from the horizon (the DVT44's r75as-15) carry no reflectance and are
// left out, as the fit leaves them out.
inline std::vector<Reading> instrumentGeometries(const vk::measurement::FixedGeometryDeviceDescription& instrument,
                                                 const std::vector<float>& azimuths)
{
    std::vector<Reading> out;
    for (float azimuth : azimuths) {
        const double a = azimuth * std::numbers::pi / 180.0;
        const Eigen::Matrix3d turn = Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        for (const auto& geometry : instrument.getGeometries()) {
            const auto* spot = dynamic_cast<const vk::measurement::BidirectionalSpotGeometry*>(geometry.get());
            if (spot == nullptr)
                continue;
            const Eigen::Vector3d l = turn * spot->getLightDirection().normalized();
            const Eigen::Vector3d v = turn * spot->getViewDirection().normalized();
            if (float(l.z()) <= 1e-6f || float(v.z()) <= 1e-6f)
                continue;
            Reading r{};
            r.light = {float(l.x()), float(l.y()), float(l.z())};
            r.view = {float(v.x()), float(v.y()), float(v.z())};
            out.push_back(r);
        }
    }
    return out;
}

// The readings' geometries of testing::coveringHemisphereGeometries.
inline std::vector<Reading> hemisphereReadings()
{
    std::vector<Reading> out;
    for (const auto& [view, light] : coveringHemisphereGeometries()) {
        Reading r{};
        r.light = light;
        r.view = view;
        out.push_back(r);
    }
    return out;
}

// The model's parameters as one vector: diffuse (3), specular (3), lobe,
// then the rotation (anisotropic models) and F0 (when fitted).
struct ParameterLayout
{
    ParameterLayout(const brdf::LambertBasedBrdfModel<float>& model, bool fitF0)
        : numLobe(model.getNumberOfLobeParameters()), anisotropic(model.isAnisotropic()),
          hasFresnel(model.hasFresnel() && model.getNumberOfFresnelParameters() >= 1),
          fitF0(fitF0 && model.hasFresnel() && model.getNumberOfFresnelParameters() >= 1)
    {
    }
    int size() const { return 6 + numLobe + (anisotropic ? 1 : 0) + (fitF0 ? 1 : 0); }
    int rotationIndex() const { return 6 + numLobe; }
    int f0Index() const { return 6 + numLobe + (anisotropic ? 1 : 0); }

    int numLobe;
    bool anisotropic;
    bool hasFresnel;
    bool fitF0;
};

inline Eigen::VectorXd parametersOf(const Material& m, const ParameterLayout& layout)
{
    Eigen::VectorXd p(layout.size());
    for (int c = 0; c < 3; ++c) {
        p[c] = m.diffuse[c];
        p[3 + c] = m.specular[c];
    }
    for (int i = 0; i < layout.numLobe; ++i)
        p[6 + i] = m.lobe[i];
    if (layout.anisotropic)
        p[layout.rotationIndex()] = m.rotation;
    if (layout.fitF0)
        p[layout.f0Index()] = m.f0;
    return p;
}

// The model's three channel values of every reading for the parameters p;
// `fixedF0` serves when F0 is not among them.
inline void predict(const brdf::LambertBasedBrdfModel<float>& model, const ParameterLayout& layout,
                    const double* p, float fixedF0, const std::vector<Reading>& readings, double* out)
{
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    float diffuse[3], specular[3];
    for (int c = 0; c < 3; ++c) {
        diffuse[c] = float(p[c]);
        specular[c] = float(p[3 + c]);
    }
    std::vector<float> lobe(std::max(layout.numLobe, 1));
    for (int i = 0; i < layout.numLobe; ++i)
        lobe[i] = std::abs(float(p[6 + i]));  // a width's sign does not matter to the model
    const float rotation = layout.anisotropic ? float(p[layout.rotationIndex()]) : 0.0f;
    float fresnel[4] = {layout.fitF0 ? float(p[layout.f0Index()]) : fixedF0, 0.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < readings.size(); ++i) {
        float value[3];
        model.evaluateSampleBatch(value, 3, normal, rotation, diffuse, specular, lobe.data(),
                                  layout.hasFresnel ? fresnel : nullptr, readings[i].light.data(),
                                  readings[i].view.data(), 1.0f, nullptr, nullptr);
        for (int c = 0; c < 3; ++c)
            out[3 * i + c] = value[c];
    }
}

// Readings of the material; with a noise level, each value is multiplied by
// 1 + level × a standard normal draw of a generator seeded with `seed`.
inline std::vector<Reading> synthesize(const brdf::LambertBasedBrdfModel<float>& model, const Material& m,
                                       std::vector<Reading> readings, double noise = 0.0, unsigned seed = 1)
{
    const ParameterLayout layout(model, false);
    const Eigen::VectorXd p = parametersOf(m, layout);
    std::vector<double> values(3 * readings.size());
    predict(model, layout, p.data(), m.f0, readings, values.data());
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    for (std::size_t i = 0; i < readings.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double factor = noise > 0.0 ? 1.0 + noise * normal(generator) : 1.0;
            readings[i].value[c] = float(values[3 * i + c] * factor);
        }
    return readings;
}

inline vk::measurement::Measurement measurementOfReadings(
    std::shared_ptr<const vk::measurement::DeviceDescription> instrument, const std::vector<Reading>& readings)
{
    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
    for (const Reading& r : readings)
        samples.push_back(spotSample(r.light, r.view, {r.value[0], r.value[1], r.value[2]}));
    return measurementOf(std::move(instrument), samples);
}

// Plain residuals (prediction − reading) of every channel, and their RMS.
inline double residualRms(const brdf::LambertBasedBrdfModel<float>& model, const ParameterLayout& layout,
                          const Eigen::VectorXd& p, float fixedF0, const std::vector<Reading>& readings)
{
    std::vector<double> values(3 * readings.size());
    predict(model, layout, p.data(), fixedF0, readings, values.data());
    double sum = 0.0;
    for (std::size_t i = 0; i < readings.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = values[3 * i + c] - readings[i].value[c];
            sum += d * d;
        }
    return std::sqrt(sum / double(values.size()));
}

// Central differences scaled to the parameter (the model evaluates in
// single precision, so Eigen's default forward step would drown in rounding).
template <class Functor>
int centralDifferences(const Functor& f, const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian)
{
    Eigen::VectorXd probe = x, up(f.values()), down(f.values());
    for (int k = 0; k < f.inputs(); ++k) {
        const double h = 1e-3 * std::max(std::abs(x[k]), 1e-2);
        probe[k] = x[k] + h;
        f(probe, up);
        probe[k] = x[k] - h;
        f(probe, down);
        probe[k] = x[k];
        jacobian.col(k) = (up - down) / (2.0 * h);
    }
    return 0;
}

// The plain least-squares problem: residuals prediction − reading.
struct DirectFitFunctor
{
    using Scalar = double;
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };

    const brdf::LambertBasedBrdfModel<float>* model;
    ParameterLayout layout;
    float fixedF0;
    const std::vector<Reading>* readings;

    int inputs() const { return layout.size(); }
    int values() const { return int(3 * readings->size()); }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        predict(*model, layout, x.data(), fixedF0, *readings, r.data());
        for (std::size_t i = 0; i < readings->size(); ++i)
            for (int c = 0; c < 3; ++c)
                r[3 * i + c] -= (*readings)[i].value[c];
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const { return centralDifferences(*this, x, jacobian); }
};

// The direct fit from the start vector p (left with the result).
inline int directFit(const brdf::LambertBasedBrdfModel<float>& model, const ParameterLayout& layout, float fixedF0,
                     const std::vector<Reading>& readings, Eigen::VectorXd& p)
{
    DirectFitFunctor functor{&model, layout, fixedF0, &readings};
    Eigen::LevenbergMarquardt<DirectFitFunctor, double> lm(functor);
    lm.parameters.maxfev = 5000;
    lm.parameters.ftol = 1e-12;
    lm.parameters.xtol = 1e-10;
    lm.minimize(p);
    for (int i = 0; i < layout.numLobe; ++i)
        p[6 + i] = std::abs(p[6 + i]);
    return int(lm.nfev);
}

// The standard deviation of each parameter of the direct fit under the
// multiplicative noise: the sandwich covariance (JᵀJ)⁻¹ JᵀΣJ (JᵀJ)⁻¹ of
// plain least squares at the truth, Σ = diag((level × reading)²). Enough
// to judge a fit of one noisy draw: 2 % noise on a dozen readings leaves
// far more freedom to a weakly determined parameter (F0 of a rough
// material) than 2 %.
inline Eigen::VectorXd noiseSpread(const brdf::LambertBasedBrdfModel<float>& model, const ParameterLayout& layout,
                                   const Material& truth, const std::vector<Reading>& clean, double level)
{
    DirectFitFunctor functor{&model, layout, truth.f0, &clean};
    Eigen::MatrixXd j(functor.values(), functor.inputs());
    functor.df(parametersOf(truth, layout), j);
    Eigen::VectorXd sigma2(functor.values());
    for (std::size_t i = 0; i < clean.size(); ++i)
        for (int c = 0; c < 3; ++c)
            sigma2[3 * i + c] = std::pow(level * clean[i].value[c], 2);
    const Eigen::MatrixXd inverse = (j.transpose() * j).inverse();
    const Eigen::MatrixXd covariance = inverse * (j.transpose() * sigma2.asDiagonal() * j) * inverse;
    return covariance.diagonal().cwiseSqrt();
}

// CIELAB of an XYZ colour under the equal-energy white (X = Y = Z = 1).
inline double labLightness(double t)
{
    return t > 0.008856 ? 116.0 * std::cbrt(t) - 16.0 : 903.292 * t;
}

// Residuals of a colour-difference fit: per reading (Δa, ΔL, Δb) between the
// model's XYZ and the reading's, so the squared norm is the sum of ΔE*ab².
// The entry fits non-spectral targets by this measure, whose noise spread
// and attainable plain RMS differ from those of plain least squares.
struct DeltaEFitFunctor : DirectFitFunctor
{
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        Eigen::VectorXd v(values());
        predict(*model, layout, x.data(), fixedF0, *readings, v.data());
        for (std::size_t i = 0; i < readings->size(); ++i) {
            const auto& m = (*readings)[i].value;
            const double lx = labLightness(v[3 * i]), ly = labLightness(v[3 * i + 1]), lz = labLightness(v[3 * i + 2]);
            const double mx = labLightness(m[0]), my = labLightness(m[1]), mz = labLightness(m[2]);
            r[3 * i] = 500.0 / 116.0 * ((lx - ly) - (mx - my));
            r[3 * i + 1] = ly - my;
            r[3 * i + 2] = 200.0 / 116.0 * ((ly - lz) - (my - mz));
        }
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const { return centralDifferences(*this, x, jacobian); }
};

// The same sandwich covariance for the colour-difference fit: the reading
// noise carried into the Lab residuals by their derivative G with respect to
// the readings, (JᵀJ)⁻¹ JᵀGΣGᵀJ (JᵀJ)⁻¹. A reading moves only its own three
// residuals, so JᵀG is built from those.
inline Eigen::VectorXd deltaENoiseSpread(const brdf::LambertBasedBrdfModel<float>& model, const ParameterLayout& layout,
                                         const Material& truth, const std::vector<Reading>& clean, double level)
{
    const Eigen::VectorXd p = parametersOf(truth, layout);
    std::vector<Reading> probe = clean;
    DeltaEFitFunctor functor{{&model, layout, truth.f0, &probe}};
    const int n = functor.values();
    Eigen::MatrixXd j(n, functor.inputs());
    functor.df(p, j);
    Eigen::MatrixXd jg(functor.inputs(), n);
    Eigen::VectorXd up(n), down(n);
    for (std::size_t i = 0; i < clean.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const float v = clean[i].value[c];
            const float h = 1e-3f * std::max(std::abs(v), 1e-3f);
            probe[i].value[c] = v + h;
            functor(p, up);
            probe[i].value[c] = v - h;
            functor(p, down);
            probe[i].value[c] = v;
            const Eigen::Vector3d g = (up.segment<3>(3 * i) - down.segment<3>(3 * i)) / (2.0 * double(h));
            jg.col(3 * i + c) = j.middleRows<3>(3 * i).transpose() * g * (level * v);
        }
    const Eigen::MatrixXd inverse = (j.transpose() * j).inverse();
    const Eigen::MatrixXd covariance = inverse * (jg * jg.transpose()) * inverse;
    return covariance.diagonal().cwiseSqrt();
}

// The entry's fit in two stages, as its chain does them: grey diffuse and
// specular amplitudes with lobe, rotation and F0 fitted to the lightness of
// each reading's channel mean; then the six colours, the rest held, to the
// colour differences. Both from the start p (the truth, for the optimum of
// the truth's basin). A noise draw that these measures read differently from
// plain least squares leaves this optimum with a plain RMS above the noise's.
struct MeanLightnessFitFunctor : DirectFitFunctor
{
    int inputs() const { return layout.size() - 4; }
    int values() const { return int(readings->size()); }
    Eigen::VectorXd expand(const Eigen::VectorXd& x) const
    {
        Eigen::VectorXd p(layout.size());
        p.head<3>().setConstant(x[0]);
        p.segment<3>(3).setConstant(x[1]);
        p.tail(layout.size() - 6) = x.tail(x.size() - 2);
        return p;
    }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        Eigen::VectorXd v(3 * readings->size());
        predict(*model, layout, expand(x).data(), fixedF0, *readings, v.data());
        for (std::size_t i = 0; i < readings->size(); ++i) {
            const auto& m = (*readings)[i].value;
            r[i] = labLightness(v.segment<3>(3 * i).mean()) - labLightness((double(m[0]) + m[1] + m[2]) / 3.0);
        }
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const { return centralDifferences(*this, x, jacobian); }
};

struct ColourDeltaEFitFunctor : DeltaEFitFunctor
{
    Eigen::VectorXd held;
    int inputs() const { return 6; }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        Eigen::VectorXd p = held;
        p.head<6>() = x;
        return DeltaEFitFunctor::operator()(p, r);
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const { return centralDifferences(*this, x, jacobian); }
};

template <class Functor>
void minimizeFrom(Functor functor, Eigen::VectorXd& x)
{
    Eigen::LevenbergMarquardt<Functor, double> lm(functor);
    lm.parameters.maxfev = 5000;
    lm.parameters.ftol = 1e-12;
    lm.parameters.xtol = 1e-10;
    lm.minimize(x);
}

inline Eigen::VectorXd stagedEntryFit(const brdf::LambertBasedBrdfModel<float>& model, const ParameterLayout& layout,
                                      float fixedF0, const std::vector<Reading>& readings, const Eigen::VectorXd& p)
{
    const MeanLightnessFitFunctor grey{{&model, layout, fixedF0, &readings}};
    Eigen::VectorXd x(grey.inputs());
    x[0] = p.head<3>().mean();
    x[1] = p.segment<3>(3).mean();
    x.tail(x.size() - 2) = p.tail(p.size() - 6);
    minimizeFrom(grey, x);
    Eigen::VectorXd result = grey.expand(x);
    for (int i = 0; i < layout.numLobe; ++i)
        result[6 + i] = std::abs(result[6 + i]);
    const ColourDeltaEFitFunctor colours{{{&model, layout, fixedF0, &readings}}, result};
    Eigen::VectorXd c = p.head<6>();
    minimizeFrom(colours, c);
    result.head<6>() = c;
    return result;
}

// The start values the multi-angle entry uses: the diffuse start from the
// reading furthest from the mirror direction (value × π / cos θ_l, mean of
// the channels), specular 0.1, first lobe value 0.1, F0 0.1 or the given
// one, rotation 0. The entry leaves further lobe values at 0 for its
// roughness sampling to set; the direct fit, which has no such stage, starts
// them at the first.
inline Eigen::VectorXd entryStartValues(const ParameterLayout& layout, const std::vector<Reading>& readings,
                                        float givenF0)
{
    double diffuse = 0.1;
    float lowest = 1.1f;
    for (const Reading& r : readings) {
        Eigen::Vector3f h(r.view[0] + r.light[0], r.view[1] + r.light[1], r.view[2] + r.light[2]);
        const float hz = h.norm() > 0.0f ? h.z() / h.norm() : h.z();
        if (hz < lowest) {
            lowest = hz;
            diffuse = (double(r.value[0]) + r.value[1] + r.value[2]) / 3.0 * std::numbers::pi / double(r.light[2]);
        }
    }
    Eigen::VectorXd p = Eigen::VectorXd::Zero(layout.size());
    p.head<3>().setConstant(diffuse);
    p.segment<3>(3).setConstant(0.1);
    p.segment(6, layout.numLobe).setConstant(0.1);
    if (layout.fitF0)
        p[layout.f0Index()] = givenF0 > 0.0f ? givenF0 : 0.1f;
    return p;
}

// The parameters the fit stored in the svbrdf, in the same layout.
inline Eigen::VectorXd storedParameters(const brdf::svbrdf& s, const ParameterLayout& layout)
{
    Eigen::VectorXd p(layout.size());
    const auto diffuse = mapValues(s, "diffuse"), specular = mapValues(s, "specular"), lobe = mapValues(s, "lobe");
    for (int c = 0; c < 3; ++c) {
        p[c] = diffuse.at(c);
        p[3 + c] = specular.at(c);
    }
    for (int i = 0; i < layout.numLobe; ++i)
        p[6 + i] = lobe.at(i);
    if (layout.anisotropic)
        p[layout.rotationIndex()] = mapValues(s, "anisorot").at(0);
    if (layout.fitF0)
        p[layout.f0Index()] = mapValues(s, "fresnel").at(0);
    return p;
}

} // namespace KELMIRO::fitting::testing
