#pragma once

#include <string>

#include "fitting/brdffitting/FittingStep.h"

namespace KELMIRO::fitting::brdffitting {

// Steps that change no parameter: placed between the working steps of a
// chain, they write the state of the fit to the fitter's steps file, one
// tab-separated line per run, so that a fit's progress can be plotted.

// Parameters and the model's prediction of every colour record in every
// channel.
template <class T>
class StreamDumpStep : public FittingStep<T>
{
public:
    StreamDumpStep(const std::string& name, const brdf::LambertBasedBrdfModel<T>* model) : name(name), model(model) {}
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

protected:
    void writeLine(const BrdfInputSamples& samples, const data::FittingData<T>& data, bool integral) const;

    std::string name;
    const brdf::LambertBasedBrdfModel<T>* model;
};

// The same for the integral records with the integral amplitudes.
template <class T>
class StreamDumpIntegralStep : public StreamDumpStep<T>
{
public:
    using StreamDumpStep<T>::StreamDumpStep;
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;
};

// Reports the current error only; sees the samples weighted as `weightsFrom`
// does when given.
template <class T>
class MatlabDataDumpStep : public FittingStep<T>
{
public:
    explicit MatlabDataDumpStep(const FittingStep<T>* weightsFrom = nullptr);
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;
};

extern template class StreamDumpStep<float>;
extern template class StreamDumpIntegralStep<float>;
extern template class MatlabDataDumpStep<float>;

} // namespace KELMIRO::fitting::brdffitting
