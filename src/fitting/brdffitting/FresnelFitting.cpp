/*
 * Fits one Fresnel F0 shared by a set of reflectance records, optionally together with common
 * factors on the records' other parameters. The step fills the cost function with samples and
 * parameter blocks, resets the factors, picks a start F0 and hands a flat vector to a nonlinear
 * minimizer, which works on the cost function's residuals. That vector holds F0 in a bounded
 * encoding, so the methods that write and read it must agree on order and form. The cost
 * function's init has to run before residuals are requested, and it keeps pointers to the samples
 * and blocks it is given.
 */
#include "fitting/brdffitting/FresnelFitting.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "minimizer/NonlinearMinimizer.h"
#include "utils/ThrowCollectedErrors.h"
#include "vk/base/CrashHandling.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// Must stay equal to the groupBits entry at index Fresnel (4). Bits outside the table are ignored:
// a mask of 1 scales nothing and leaves a pure F0 fit.
constexpr int fresnelBit = 128;
// Mask bits of the scaled groups, in the order of the groups.
constexpr int groupBits[] = {16, 32, 64, 8, 128, 256, 512};

// The steps of parallel fits share standard output.
std::mutex& fresnelPrintMutex()
{
    // A function-local static is constructed on first use, and the language makes that
    // initialization thread-safe, so parallel fits may race to get here.
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Turns the mask into per-group flags and sizes the parameter vector. F0 is free whatever the mask
// says, so with one Fresnel value mask 0 gives 1 parameter and 16 | 32 gives 3: two amplitude
// factors plus F0.
template <class T>
FresnelFitCostFunction<T>::FresnelFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model,
                                                  metrics::FitMetric<T>* metric, int scaledMask)
    : FittingCostFunction<T>(model, metric)
{
    if (scaledMask & fresnelBit)
        throw std::runtime_error("Invalid Fresnel fit configuration!");
    bounded[Fresnel] = true;
    bool anyScaled = false;
    for (int g = 0; g < GroupCount; ++g) {
        scaled[g] = (scaledMask & groupBits[g]) != 0;
        anyScaled = anyScaled || scaled[g];
    }
    for (int g = 0; g < GroupCount; ++g)
        if (bounded[g] || scaled[g])
            parameterCount += groupSize(g);
    // Without factors the parameter vector is nothing but the Fresnel block, so getAllResiduals
    // can decode it once and share it between threads.
    fresnelOnly = !anyScaled;
    // The weight is the first lobe value. If the lobe factors were free too, the minimizer could
    // lower the cost simply by shrinking that weight, so the default is off in that case. The
    // member is public and callers may still change it.
    weightByLobe = !(bounded[Lobe] || scaled[Lobe]);
}

// A size of 0, as for a model without Fresnel parameters, means that the group takes no room in
// the vector. Amplitudes and rotation are single values and use the default.
template <class T>
int FresnelFitCostFunction<T>::groupSize(int group) const
{
    switch (group) {
    case Lobe:
        return this->model->getNumberOfLobeParameters();
    case Fresnel:
        return this->model->getNumberOfFresnelParameters();
    case SheenLobe:
        return this->model->getNumberOfSheenLobeParameters();
    default:
        return 1;
    }
}

// Binds the cost function to one data set. The normal is copied, but the samples and the parameter
// blocks are kept by pointer and must outlive every later residual call. Calling it again replaces
// the earlier binding.
template <class T>
void FresnelFitCostFunction<T>::init(const BrdfInputSamples& samples, const BrdfInputParameters<T>* parametersIn,
                                     const T normalIn[3], T diffuseScale, int threads)
{
    this->diffuseScale = diffuseScale;
    this->setSamples(samples);
    std::copy_n(normalIn, 3, normal);
    inputParameters = parametersIn;
    numRecords = samples.numIntegralSamples();
    majorityFlag = samples.hasMajorityFlag() ? 1u : 0u;
    // Placeholder zeros: real values arrive through setParameters, and F0 is stored there in its
    // encoded form.
    parameters.assign(static_cast<std::size_t>(parameterCount), T(0));
    numThreads = std::max(threads, 1);
    recordCache.clear();
    // The records form a linked list. The pointer cache gives access by index, which the parallel
    // loop and getBlockResiduals both need.
    const SampleRecord* record = samples.firstIntegralRecord();
    for (std::uint64_t i = 0; i < numRecords; ++i, record = record->next)
        recordCache.push_back(record);
}

// Sets the data fields of the scaled groups to the neutral factor 1. From here until the caller
// multiplies them back, those fields hold factors and not absolute values, so parameter blocks
// must be built from the data before this call.
template <class T>
void FresnelFitCostFunction<T>::resetScaledParameters(data::FittingData<T>& data) const
{
    if (scaled[Diffuse])
        data.diffuseIntegral = 1;
    if (scaled[Specular])
        data.specularIntegral = 1;
    if (scaled[Lobe])
        std::fill_n(data.lobeParameters, groupSize(Lobe), T(1));
    if (scaled[Fresnel] && data.fresnelParameters)
        std::fill_n(data.fresnelParameters, groupSize(Fresnel), T(1));
    if (scaled[Rotation])
        data.rotation = 1;
}

// Writes the start vector in the order diffuse, specular, lobe, Fresnel, rotation, sheen
// amplitude, sheen lobe, leaving out groups that are not free. Fresnel comes before rotation here
// although the Group enum lists them the other way round; decode relies on the same order.
template <class T>
void FresnelFitCostFunction<T>::dataToParameters(const data::FittingData<T>& data, T* out) const
{
    const auto& model = *this->model;
    if (scaled[Diffuse])
        *out++ = data.diffuseIntegral;
    if (scaled[Specular])
        *out++ = data.specularIntegral;
    if (scaled[Lobe])
        out = std::copy_n(data.lobeParameters, groupSize(Lobe), out);
    if (bounded[Fresnel] && groupSize(Fresnel) > 0) {
        // The minimizer works on an unconstrained number; the model maps F0 to it here and back in
        // decode, so a raw F0 must not be put into the vector.
        model.prepareSpecularParametersForBoundedOptimization(nullptr, data.fresnelParameters, out,
                                                              static_cast<int>(majorityFlag));
        out += groupSize(Fresnel);
    }
    if (scaled[Rotation])
        *out++ = data.rotation;
    // The sheen factors have no value of their own in the data: they start
    // at 1 like the other factors.
    if (scaled[SheenAmplitude])
        *out++ = T(1);
    if (scaled[SheenLobe])
        out = std::fill_n(out, groupSize(SheenLobe), T(1));
}

// Inverse of dataToParameters. It advances p past each free group, so one skipped or reordered
// group would shift all later values. Groups that are not free keep the defaults of Decoded.
template <class T>
void FresnelFitCostFunction<T>::decode(const T* p, Decoded& out) const
{
    const auto& model = *this->model;
    if (scaled[Diffuse])
        out.diffuse = *p++;
    if (scaled[Specular])
        out.specular = *p++;
    if (scaled[Lobe]) {
        out.lobe.assign(p, p + groupSize(Lobe));
        p += groupSize(Lobe);
    }
    if (bounded[Fresnel] && groupSize(Fresnel) > 0) {
        out.fresnel.resize(static_cast<std::size_t>(groupSize(Fresnel)));
        model.restoreFresnelParametersFromBoundedOptimization(p, out.fresnel.data());
        p += groupSize(Fresnel);
    }
    if (scaled[Rotation])
        out.rotation = *p++;
    if (scaled[SheenAmplitude])
        out.sheenAmplitude = *p++;
    if (scaled[SheenLobe])
        out.sheen.assign(p, p + groupSize(SheenLobe));
}

// Stores a fitted vector in the data. Fresnel values come back as real F0, whereas the scaled
// groups come back as factors: a record value of 0.15 that should be 0.3 yields 2, not 0.3.
template <class T>
void FresnelFitCostFunction<T>::parametersToData(const T* p, data::FittingData<T>& data) const
{
    const auto& model = *this->model;
    Decoded d;
    decode(p, d);
    if (scaled[Diffuse])
        data.diffuseIntegral = d.diffuse;
    if (scaled[Specular])
        data.specularIntegral = d.specular;
    if (scaled[Lobe])
        std::copy(d.lobe.begin(), d.lobe.end(), data.lobeParameters);
    if (bounded[Fresnel] && model.hasFresnel() && groupSize(Fresnel) > 0 && data.fresnelParameters)
        std::copy(d.fresnel.begin(), d.fresnel.end(), data.fresnelParameters);
    if (scaled[Rotation])
        data.rotation = d.rotation;
    // The sheen fields are left untouched for a model without a sheen lobe, even if the mask asked
    // for sheen factors.
    if (model.hasSheenLobe() && groupSize(SheenLobe) > 0) {
        if (scaled[SheenAmplitude])
            data.sheenIntegral = d.sheenAmplitude;
        if (scaled[SheenLobe] && data.sheenParameters)
            std::copy(d.sheen.begin(), d.sheen.end(), data.sheenParameters);
    }
}

// Copies parameterCount values, so the caller's buffer may change or vanish afterwards. Residual
// calls read this copy.
template <class T>
void FresnelFitCostFunction<T>::setParameters(const T* p)
{
    std::copy_n(p, parameterCount, parameters.data());
}

template <class T>
void FresnelFitCostFunction<T>::getBlockResiduals(std::int64_t block, T* out) const
{
    // Minimizers that work block by block get the residual that
    // getAllResiduals writes for this record.
    if (block < 0 || static_cast<std::uint64_t>(block) >= numRecords)
        throw std::out_of_range("Fresnel fit: residual block out of range");
    // Decodes the whole vector and allocates scratch for a single record, which makes this much
    // dearer per record than getAllResiduals.
    Decoded d;
    decode(parameters.data(), d);
    Scratch scratch;
    *out = sampleResidual(static_cast<std::uint64_t>(block), d, evaluation(), scratch);
}

// Combines the record's own parameter block with the decoded factors and passes the result to
// recordResidual. The scratch vectors belong to the caller so that a loop over records reuses
// their memory.
template <class T>
T FresnelFitCostFunction<T>::sampleResidual(std::uint64_t i, const Decoded& d, const Evaluation& how,
                                            Scratch& scratch) const
{
    const auto& model = *this->model;
    const int numFresnel = groupSize(Fresnel);
    const int numLobe = groupSize(Lobe);
    const int numSheen = groupSize(SheenLobe);
    const std::uint64_t blockFresnel = inputParameters->fresnelCount();
    const std::uint64_t blockLobe = inputParameters->specularCount();
    const std::uint64_t blockRotation = inputParameters->rotationCount();
    const std::uint64_t blockSheen = inputParameters->sheenCount();
    scratch.lobe.resize(static_cast<std::size_t>(numLobe));
    scratch.fresnel.resize(static_cast<std::size_t>(numFresnel));
    scratch.sheen.resize(static_cast<std::size_t>(numSheen));

    // Block layout: diffuse, specular, Fresnel values, lobe values, rotation if present, sheen
    // lobe values, sheen amplitude. With one Fresnel value, two lobe values and a rotation, the
    // lobe starts at e[3], the rotation is e[5] and the sheen starts at e[6].
    const T* e = inputParameters->parameters(i);
    const T* lobeIn = e + 2 + blockFresnel;
    const T* sheenIn = e + 2 + blockFresnel + blockLobe + blockRotation;
    const T rotationIn = blockRotation > 0 ? e[2 + blockFresnel + blockLobe] : T(0);
    const T sheenAmplitudeIn = blockSheen > 0 ? sheenIn[blockSheen] : T(0);

    const T diffuse = (scaled[Diffuse] ? d.diffuse * e[0] : e[0]) * this->diffuseScale;
    const T specular = scaled[Specular] ? d.specular * e[1] : e[1];
    for (int k = 0; k < numLobe; ++k)
        scratch.lobe[k] = scaled[Lobe] ? d.lobe[k] * lobeIn[k] : lobeIn[k];
    // The shared F0 replaces the one in the record's block; it is not a factor on it.
    for (int k = 0; k < numFresnel; ++k)
        scratch.fresnel[k] = bounded[Fresnel] ? d.fresnel[k] : e[2 + k];
    const T rotation = scaled[Rotation] ? d.rotation * rotationIn : rotationIn;
    T sheenAmplitude = 0;
    if (how.withSheen) {
        sheenAmplitude = scaled[SheenAmplitude] ? d.sheenAmplitude * sheenAmplitudeIn : sheenAmplitudeIn;
        for (int k = 0; k < numSheen; ++k)
            scratch.sheen[k] = scaled[SheenLobe] ? d.sheen[k] * sheenIn[k] : sheenIn[k];
    }
    return recordResidual(how, *recordCache[static_cast<std::size_t>(i)], diffuse, specular, scratch.lobe.data(),
                          rotation, model.hasFresnel() && numFresnel > 0 ? scratch.fresnel.data() : nullptr,
                          sheenAmplitude, how.withSheen ? scratch.sheen.data() : nullptr);
}

// Collects the settings that are the same for all records. Limiting the specular amplitude
// compares it with F0, so it is applied only when the model reports a normalized Fresnel term.
template <class T>
typename FresnelFitCostFunction<T>::Evaluation FresnelFitCostFunction<T>::evaluation() const
{
    const auto& model = *this->model;
    Evaluation how;
    how.withSheen = model.hasSheenLobe() && groupSize(SheenLobe) > 0;
    how.numFresnel = groupSize(Fresnel);
    how.limitSpecular = this->limitSpecular && model.isFresnelNormalized();
    return how;
}

// Predicts the record's value as the weighted sum of the model over its lights, lets the metric
// compare it with the record's first channel, and then applies the optional weights. It changes no
// members, which is why several threads may run it at once on different records.
template <class T>
T FresnelFitCostFunction<T>::recordResidual(const Evaluation& how, const SampleRecord& record, T diffuse, T specular,
                                            const T* lobe, T rotation, const T* fresnel, T sheenAmplitude,
                                            const T* sheen) const
{
    const auto& model = *this->model;
    T prediction = 0;
    for (std::uint32_t j = 0; j < record.numLights; ++j) {
        T v = 0;
        const T* light = record.lights()[j].direction;
        if (!how.withSheen)
            model.evaluate(normal, rotation, &diffuse, &specular, lobe, fresnel, light, record.view, &v, 1);
        else
            model.evaluateSampleBatch(&v, 1, normal, rotation, &diffuse, &specular, lobe, fresnel, light, record.view,
                                      T(1), &sheenAmplitude, sheen);
        prediction += v * record.lights()[j].weight;
    }
    T residual = this->metric->residual(&record.channels()[0].value, prediction, 0, 1, nullptr);
    if (weightByLobe)
        residual *= lobe[0];
    if (how.limitSpecular && fresnel != nullptr && how.numFresnel > 0) {
        // The factor is max(specular / m, 1), a penalty for an amplitude above the largest Fresnel
        // value. Specular 0.1 with m = 0.05 gives 2 and doubles the residual; specular 0.04 gives
        // 1 and leaves it alone.
        const T m = *std::max_element(fresnel, fresnel + how.numFresnel);
        residual *= std::max(specular / m - T(1), T(0)) + T(1);
    }
    return residual;
}

// Writes the residual of record i to out[i * stride] and leaves the elements between untouched. A
// pure F0 fit runs in parallel; with factors, or without Fresnel parameters, the records are
// handled one after another and an exception leaves directly.
template <class T>
void FresnelFitCostFunction<T>::getAllResiduals(T* out, int stride) const
{
    const auto& model = *this->model;
    const int numFresnel = groupSize(Fresnel);
    const int numSheen = groupSize(SheenLobe);
    const bool withSheen = model.hasSheenLobe() && numSheen > 0;
    const std::uint64_t blockFresnel = inputParameters->fresnelCount();
    const std::uint64_t blockLobe = inputParameters->specularCount();
    const std::uint64_t blockRotation = inputParameters->rotationCount();
    const std::uint64_t blockSheen = inputParameters->sheenCount();
    const auto lobeOf = [&](const T* e) { return e + 2 + blockFresnel; };
    const auto rotationOf = [&](const T* e) { return blockRotation > 0 ? e[2 + blockFresnel + blockLobe] : T(0); };
    const auto sheenOf = [&](const T* e) { return e + 2 + blockFresnel + blockLobe + blockRotation; };
    const auto sheenAmplitudeOf = [&](const T* e) { return blockSheen > 0 ? sheenOf(e)[blockSheen] : T(0); };
    const Evaluation how = evaluation();

    if (!fresnelOnly || numFresnel == 0) {
        Decoded d;
        decode(parameters.data(), d);
        Scratch scratch;
        for (std::uint64_t i = 0; i < numRecords; ++i, out += stride)
            *out = sampleResidual(i, d, how, scratch);
        return;
    }

    // Decoded once before the loop: the threads only read it.
    std::vector<T> fresnel(static_cast<std::size_t>(numFresnel));
    model.restoreFresnelParametersFromBoundedOptimization(parameters.data(), fresnel.data());
    const bool anisotropic = model.isAnisotropic();
    const int threads = numThreads;
    // One slot per thread of this loop; the region never has more.
    std::vector<std::string> errors(static_cast<std::size_t>(threads));
    // Only a hint to stop early, hence the relaxed load. An OpenMP loop cannot be left with break,
    // so the remaining iterations are skipped one by one.
    std::atomic<bool> failed{false};
    const auto count = static_cast<std::int64_t>(numRecords);
#pragma omp parallel for num_threads(threads) schedule(static)
    // Each iteration writes just its own element and nothing is summed across threads, so the
    // thread count cannot change the result.
    for (std::int64_t i = 0; i < count; ++i) {
        if (failed.load(std::memory_order_relaxed))
            continue;
        // An exception must not leave an OpenMP region, so it is caught within its iteration and
        // kept as text. A thread that has failed skips its later records, so its slot needs no
        // lock and is written at most once.
        try {
            vk::CrashHandling::SafeCallImpl<vk::CrashHandling::CrashHandlerConsole>("Residual Computation", [&] {
                const T* e = inputParameters->parameters(static_cast<std::uint64_t>(i));
                out[i * stride] = recordResidual(how, *recordCache[static_cast<std::size_t>(i)], e[0] * this->diffuseScale,
                                                 e[1], lobeOf(e), anisotropic ? rotationOf(e) : T(0), fresnel.data(),
                                                 withSheen ? sheenAmplitudeOf(e) : T(0),
                                                 withSheen ? sheenOf(e) : nullptr);
            });
        } catch (const std::exception& error) {
            failed.exchange(true);
            errors[static_cast<std::size_t>(omp_get_thread_num())] = error.what();
        } catch (...) {
            failed.exchange(true);
            errors[static_cast<std::size_t>(omp_get_thread_num())] = "Unreconized exception type";
        }
    }
    // The loop's closing barrier has passed here, so the slots are complete. After a failure the
    // output is only partly written.
    if (failed.load())
        KELMIRO::utils::throwCollectedErrors(std::move(errors), "Residual Computation");
}

template <class T>
FresnelFittingStep<T>::FresnelFittingStep(std::shared_ptr<FresnelFitCostFunction<T>> costFunction,
                                          std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer, T tolerance,
                                          int maxIterations, InitF0Strategy strategy, int verbosity)
    : costFunction(std::move(costFunction)), minimizer(std::move(minimizer)), tolerance(tolerance),
      maxIterations(maxIterations), verbosity(verbosity), initF0Strategy(strategy)
{
    this->needsParameters = true;
}

// Tries five start values and leaves the best one in the data; the F0 found there on entry is not
// considered. The cost function must already be initialized, and its factors keep the values that
// the data holds.
template <class T>
void FresnelFittingStep<T>::searchInitialF0(data::FittingData<T>& data)
{
    FresnelFitCostFunction<T>& cost = *costFunction;
    // A model or a record without F0 has nothing to search.
    if (data.fresnelParameters == nullptr || cost.getModel()->getNumberOfFresnelParameters() == 0)
        return;
    std::vector<T> p(static_cast<std::size_t>(cost.numParameters()));
    std::vector<T> r(static_cast<std::size_t>(cost.getNumBlocks()));
    const double e = 0.8 * (std::pow(39.062565, 1.1111112) - 1.0);
    T bestF0 = 0;
    T bestError = 0;
    for (int k = 0; k <= 4; ++k) {
        // x runs in even steps from 5 to e, about 46.16, and the formula below turns it into F0.
        // This places the candidates more densely at low F0: 0.1907, 0.0712, 0.0419, 0.0284 and
        // 0.0206.
        const double x = 5.0 * (1.0 - k / 4.0) + e * k / 4.0;
        const T f0 = static_cast<T>(1.0108784 / std::pow(x + 1.0, 0.9) - 0.010878444);
        data.fresnelParameters[0] = f0;
        cost.dataToParameters(data, p.data());
        cost.setParameters(p.data());
        cost.getAllResiduals(r.data(), 1);
        double sum = 0.0;
        for (const T v : r)
            sum += double(v) * v;
        // Root mean square of the residuals, summed in double so that many small squares are not
        // lost in float.
        const T error = static_cast<T>(std::sqrt(sum) / std::sqrt(static_cast<double>(r.size())));
        if (verbosity > 1)
            std::printf("  Fit F0=%6.4f error=%12.8f\n", double(f0), double(error));
        // The first candidate is taken whatever its error, so bestF0 is set even if the error is
        // not a number. The strict comparison keeps the earlier candidate on a tie.
        if (k == 0 || error < bestError) {
            bestF0 = f0;
            bestError = error;
        }
    }
    // The loop left the last candidate in the data, so the winner has to be written back.
    data.fresnelParameters[0] = bestF0;
    if (verbosity > 1)
        std::printf("  Fresnel init. best F0=%5.4f, diff=%4.3f, spec=%4.3f with error %12.8f\n", double(bestF0),
                    double(data.diffuseIntegral), double(data.specularIntegral), double(bestError));
}

// Runs one complete fit and leaves F0 and any factors in the data. The order matters: blocks are
// taken from the data first, then the factors are reset to 1, then F0 is chosen, and only then is
// the start vector built.
template <class T>
void FresnelFittingStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    FresnelFitCostFunction<T>& cost = *costFunction;
    const auto& model = *cost.getModel();
    // Declared at function scope because the cost function keeps a pointer to it during the
    // minimization. It serves as the block when the caller has set no per-record parameters.
    BrdfInputParameters<T> uniform;
    const BrdfInputParameters<T>* parameters = this->inputParameters;
    if (parameters == nullptr) {
        uniform.setFromFittingData(data, model.getNumberOfLobeParameters(), model.getNumberOfFresnelParameters(),
                                   model.getNumberOfSheenLobeParameters());
        parameters = &uniform;
    }
    cost.init(samples, parameters, data.normal, data.diffuseScale, this->option);
    residuals.resize(static_cast<std::size_t>(cost.getNumBlocks()), T(0));
    std::vector<T> p(static_cast<std::size_t>(cost.numParameters()));
    cost.resetScaledParameters(data);
    // Guards each direct access to fresnelParameters[0] below; searchInitialF0 makes its own
    // check.
    const bool withF0 = data.fresnelParameters != nullptr && model.getNumberOfFresnelParameters() > 0;
    if (initF0Strategy == ModelF0 && withF0)
        model.initFresnelParameters(data.fresnelParameters, 1);
    else if (initF0Strategy == SearchF0)
        searchInitialF0(data);
    if (verbosity > 1 && withF0)
        std::printf("  Initial F0=%6.4f\n", double(data.fresnelParameters[0]));
    cost.dataToParameters(data, p.data());
    T finalCost = 0;
    const int iterations = minimizer->minimize(p.data(), &finalCost, residuals.data(), tolerance, maxIterations);
    // The reported error is this normalized cost at the solution, not the finalCost value filled
    // in by minimize.
    const T error = minimizer->computeNormalizedCost(p.data(), nullptr);
    // The member is unsigned: a negative return value such as -1 would become 4294967295, so it is
    // stored as 0. The printed line shows the raw value.
    this->iterations = static_cast<std::uint32_t>(std::max(iterations, 0));
    this->error = error;
    cost.parametersToData(p.data(), data);
    if (verbosity > 0) {
        const std::lock_guard<std::mutex> lock(fresnelPrintMutex());
        std::printf("  Fresnel fit result F0=%5.4f, diff=%4.3f, spec=%4.3f with error %12.8f, itcount=%d\n",
                    withF0 ? double(data.fresnelParameters[0]) : 1.0, double(data.diffuseIntegral), double(data.specularIntegral),
                    double(error), iterations);
    }
}

// The member definitions live in this source file, so only the types instantiated here can be
// linked. Another type needs a line here and a matching extern declaration in the header.
template class FresnelFitCostFunction<float>;
template class FresnelFittingStep<float>;

} // namespace KELMIRO::fitting::brdffitting
