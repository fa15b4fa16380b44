/*
 * Runs a chain of fitting steps on one sample set. fit gathers the caller's scalars and array
 * pointers in one FittingData record, the steps work on that record in turn, and the scalars are
 * copied back at the end. Afterwards the counters of the named steps are collected into the
 * statistics. CopyDataBrdfFitter replaces fit altogether and only copies a measured colour.
 */
#include "fitting/brdffitting/BrdfFitter.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <optional>

#include "utils/Stopwatch.h"
#include "vk/base/Utf8.h"

namespace KELMIRO::fitting::brdffitting {

template <class T>
BrdfFitter<T>::BrdfFitter(metrics::FitMetric<T>* metric, const brdf::LambertBasedBrdfModel<T>* model,
                          int writeStepsFile)
    : metric(metric), model(model), writeStepsFile(writeStepsFile)
{
}

// A step with an empty name still runs in the chain but gets no statistics child.
template <class T>
void BrdfFitter<T>::addStep(std::shared_ptr<FittingStep<T>> step, const std::string& name)
{
    steps.addStep(step);
    if (!name.empty())
        registerStepName(name, step);
}

// The map is keyed by the step, so registering it again replaces the name. The child made for the
// old name stays in the statistics and receives no more runs.
template <class T>
void BrdfFitter<T>::registerStepName(const std::string& name, std::shared_ptr<FittingStep<T>> step)
{
    stepNames[step] = name;
    stats.child(name).reset();
}

template <class T>
T BrdfFitter<T>::fit(const BrdfInputSamples& samples, T& diffuseIntegral, T& specularIntegral, T initialError,
                     T diffuseScale, T normal[3], T& rotation, T* diffuseColor, T* specularColor, T* lobeParameters,
                     T* fresnelParameters, T* extraParametersA, T* extraParametersB, T secondaryNormal[3],
                     T& secondaryValue, const std::wstring& debugPath, T& sheenIntegral, T* sheenColor,
                     T* sheenParameters)
{
    // Runs from construction: a clock read costs tens of nanoseconds on
    // virtual machines, several per pixel in the per-pixel refits.
    KELMIRO::utils::Stopwatch stopwatch(true);

    // Scalars and normals are copied into the record, while arrays are held by pointer. Array
    // writes made before a step throws therefore remain visible to the caller.
    data::FittingData<T> data;
    std::copy_n(normal, 3, data.normal);
    data.rotation = rotation;
    data.diffuseColor = diffuseColor;
    data.specularColor = specularColor;
    data.lobeParameters = lobeParameters;
    data.fresnelParameters = fresnelParameters;
    data.extraParametersA = extraParametersA;
    data.extraParametersB = extraParametersB;
    std::copy_n(secondaryNormal, 3, data.secondaryNormal);
    data.secondaryValue = secondaryValue;
    data.diffuseScale = diffuseScale;
    data.iteration = 0;
    data.error = initialError;
    data.diffuseIntegral = diffuseIntegral;
    data.specularIntegral = specularIntegral;
    data.sheenIntegral = sheenIntegral;
    data.sheenColor = sheenColor;
    data.sheenParameters = sheenParameters;

    stats.reset();

    // Made only when asked for: a stream's locale set-up costs more than a
    // small colour fit.
    std::optional<std::ofstream> stepsFile;
    if (writeStepsFile != 0 && !debugPath.empty()) {
        const std::string path = vk::toUtf8(debugPath);
        stepsFile.emplace();
        // The classic locale keeps the decimal point a dot and leaves out digit grouping, whatever
        // the global locale is.
        stepsFile->imbue(std::locale::classic());
        stepsFile->open(path + ".steps.txt", std::ios::out | std::ios::trunc);
        // The stream belongs to this call and closes when fit returns, so a step must not keep the
        // pointer. A debug path "texel" gives the file "texel.steps.txt", which a later fit with
        // the same path overwrites.
        data.stepsStream = &*stepsFile;
        data.debugPath = path;
    }

    if (inputParameters)
        steps.setInputParameters(inputParameters.get());
    steps.setOption(option);
    const T e = steps.exec(samples, data);

    std::copy_n(data.normal, 3, normal);
    rotation = data.rotation;
    std::copy_n(data.secondaryNormal, 3, secondaryNormal);
    secondaryValue = data.secondaryValue;
    diffuseIntegral = data.diffuseIntegral;
    specularIntegral = data.specularIntegral;
    sheenIntegral = data.sheenIntegral;

    // A step appended twice is a single entry here, so its counters are collected once.
    for (const auto& [step, name] : stepNames) {
        utils::FittingStatistics& child = stats.child(name);
        child.addRun(step->getElapsed(), 0.0, step->getError(), step->getIterations(), 1);
        for (const auto& [timerName, timer] : step->getTimers()) {
            auto& mine = child.timer(timerName);
            mine.total += timer.total;
            mine.count += timer.count;
        }
        // Replaces the run just counted by addRun with the step's own count, which carries on
        // across fits: a step appended twice shows 4 after two fits.
        child.runs = step->getRuns();
    }
    stats.addRun(stopwatch.elapsed(), 0.0, e, 0, 1);
    return e;
}

template <class T>
T CopyDataBrdfFitter<T>::fit(const BrdfInputSamples& samples, T&, T&, T, T, T*, T&, T* diffuseColor, T*, T*, T*, T*,
                             T*, T*, T&, const std::wstring&, T&, T*, T*)
{
    // Sample records come first and integral records are the fallback. With neither, diffuseColor
    // is left untouched. Otherwise it needs room for all channels of the record.
    const SampleRecord* record = nullptr;
    if (samples.numSamples() > 0)
        record = samples.firstColorRecord();
    else if (samples.numIntegralSamples() > 0)
        record = samples.firstIntegralRecord();
    if (record != nullptr)
        for (std::uint16_t c = 0; c < record->numChannels; ++c)
            diffuseColor[c] = record->channels()[c].value;
    return 0;
}

template class BrdfFitter<float>;
template class CopyDataBrdfFitter<float>;

} // namespace KELMIRO::fitting::brdffitting
