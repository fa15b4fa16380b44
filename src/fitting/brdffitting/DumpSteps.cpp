/*
 * Formats the state of a running fit as one line of text and hands the current error through
 * unchanged. The two stream steps share writeLine, which chooses between colour records with
 * per-channel amplitudes and integral records with a single amplitude pair. Predictions are
 * evaluated afresh from the parameters in the fitting data, so a line shows the state at the
 * moment the step runs.
 */
#include "fitting/brdffitting/DumpSteps.h"

#include <ostream>
#include <vector>

#include "brdf/LambertBasedBrdfModel.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// Σ over the record's lights of the one-channel model value times the
// light's weight.
template <class T>
T predictedValue(const brdf::LambertBasedBrdfModel<T>& model, const SampleRecord& record,
                 const data::FittingData<T>& data, T diffuse, T specular)
{
    // A record without lights is predicted as 0.
    T sum = 0;
    for (std::uint32_t j = 0; j < record.numLights; ++j) {
        const SampleLightEntry& light = record.lights()[j];
        T value = 0;
        model.evaluateSampleBatch(&value, 1, data.normal, data.rotation, &diffuse, &specular, data.lobeParameters,
                                  data.fresnelParameters, light.direction, record.view, T(1), nullptr, nullptr);
        sum += value * light.weight;
    }
    return sum;
}

} // namespace

template <class T>
void StreamDumpStep<T>::writeLine(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                  bool integral) const
{
    // Dereferenced unchecked: both fit() methods return early when there is no usable stream.
    std::ostream& out = *data.stepsStream;
    const std::uint64_t C = integral ? 1 : samples.numChannels();
    // A null parameter array counts as no columns, so the counts written in the line agree with
    // the values that follow and a reader can find its way by them.
    const int nL = data.lobeParameters ? model->getNumberOfLobeParameters() : 0;
    const int nF = data.fresnelParameters ? model->getNumberOfFresnelParameters() : 0;
    // The normal's three components are parted by spaces and form one tab field, which makes seven
    // fields before the amplitudes.
    out << name << '\t' << data.error << '\t' << C << '\t' << nL << '\t' << nF << '\t' << data.normal[0] << ' '
        << data.normal[1] << ' ' << data.normal[2] << '\t' << data.rotation;
    if (integral) {
        out << '\t' << data.diffuseIntegral << '\t' << data.specularIntegral;
    } else {
        for (std::uint64_t i = 0; i < C; ++i)
            out << '\t' << data.diffuseColor[i];
        for (std::uint64_t i = 0; i < C; ++i)
            out << '\t' << data.specularColor[i];
    }
    for (int i = 0; i < nL; ++i)
        out << '\t' << data.lobeParameters[i];
    for (int i = 0; i < nF; ++i)
        out << '\t' << data.fresnelParameters[i];
    const std::uint64_t N = integral ? samples.numIntegralSamples() : samples.numSamples();
    out << '\t' << N;
    const SampleRecord* record = integral ? samples.firstIntegralRecord() : samples.firstColorRecord();
    // Predictions are grouped by record, then by channel: two colour records in three channels
    // give six values, the first three for the first record. Integral records give one value each.
    for (std::uint64_t r = 0; r < N; ++r, record = record->next) {
        if (integral) {
            out << '\t' << predictedValue(*model, *record, data, data.diffuseIntegral, data.specularIntegral);
            continue;
        }
        for (std::uint64_t i = 0; i < C; ++i)
            out << '\t' << predictedValue(*model, *record, data, data.diffuseColor[i], data.specularColor[i]);
    }
    // Flushed per line, so the finished steps can be read while the fit is still running.
    out << '\n' << std::flush;
}

template <class T>
void StreamDumpStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    // Set before the stream test, so the step reports the fit's error whether or not a line is
    // written.
    this->error = data.error;
    // Covers both a missing stream and one that has already failed.
    if (!data.stepsStream || !*data.stepsStream)
        return;
    writeLine(samples, data, false);
}

template <class T>
void StreamDumpIntegralStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    this->error = data.error;
    if (!data.stepsStream || !*data.stepsStream)
        return;
    this->writeLine(samples, data, true);
}

template <class T>
MatlabDataDumpStep<T>::MatlabDataDumpStep(const FittingStep<T>* weightsFrom)
{
    // The weights are shared with the other step, not cloned; the scheme is
    // only read here.
    if (weightsFrom && weightsFrom != this)
        this->stepWeights.weights = const_cast<FittingStep<T>*>(weightsFrom)->getStepWeights().weights;
}

template <class T>
void MatlabDataDumpStep<T>::fit(const BrdfInputSamples&, data::FittingData<T>& data)
{
    this->error = data.error;
}

template class StreamDumpStep<float>;
template class StreamDumpIntegralStep<float>;
template class MatlabDataDumpStep<float>;

} // namespace KELMIRO::fitting::brdffitting
