/*
 * Builds a CxF 3 document in memory and writes it to a file on request. The constructor fills the
 * file information with defaults that the setters later replace, and each added measurement
 * becomes one Object whose samples refer to colour specifications stored in the same document.
 * Binding result codes are turned into exceptions throughout. Adding a measurement either
 * completes or takes its additions to the document back.
 */
#include "measurement/CxF3WriteAdaptor.h"

#include "cxf/CxF3.h"
#include "measurement/CxFCommon.h"
#include "vk/base/StringConversions.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"

#include <boost/format.hpp>

#include <chrono>
#include <locale>
#include <stdexcept>

namespace KELMIRO::cxf {
namespace {

// The format needs exactly two %s, filled with name and value in that order; the classic locale
// keeps the text independent of the user's settings. The description of the binding's error code
// follows after a colon.
std::string tagError(const char* format, const std::wstring& name, const std::wstring& value, int code)
{
    return (boost::format(format, std::locale::classic()) % vk::wstring_to_latin1_strict(name)
            % vk::wstring_to_latin1_strict(value))
               .str()
        + ": " + cxfrt::describeError(code);
}

} // namespace

// fileInformation points into the document and specifications is built on it, so the document must
// exist first and must not be replaced during the adaptor's life.
CxF3WriteAdaptor::CxF3WriteAdaptor()
    : document(std::make_unique<cc::CxF>())
    , fileInformation(&document->get_FileInformation())
    , specifications(*document)
{
    // Starts with no tags, so the file carries only those added through setTag and addTag.
    fileInformation->unset_Tag();
    const auto now
        = std::chrono::time_point_cast<vk::measurement::DateTime::duration>(std::chrono::system_clock::now());
    checkCxFResult(fileInformation->set_CreationDate(toCxFDateTime(now)));
    checkCxFResult(fileInformation->set_Creator(L"KELMIRO CxF3 Adaptor"));
    checkCxFResult(fileInformation->set_Description(L"KELMIRO CxF3 File"));
}

CxF3WriteAdaptor::~CxF3WriteAdaptor() = default;

void CxF3WriteAdaptor::setCreator(const std::wstring& creator)
{
    checkCxFResult(fileInformation->set_Creator(creator));
}

void CxF3WriteAdaptor::setCreatorVersion(const std::wstring& version)
{
    setTag(L"ApplicationVersion", version);
}

void CxF3WriteAdaptor::setName(const std::wstring& name)
{
    checkCxFResult(fileInformation->set_Description(name));
}

// Appends without looking for the key, so two comments with the same key give two tags, unlike
// setTag.
void CxF3WriteAdaptor::addComment(const std::wstring& key, const std::wstring& text)
{
    addTag(key, text);
}

// Overwrites the first tag of that name or adds one if there is none. Setting the creator version
// to "1.0" and then "1.1" therefore leaves a single ApplicationVersion tag holding "1.1".
void CxF3WriteAdaptor::setTag(const std::wstring& name, const std::wstring& value)
{
    for (std::size_t i = 0; i < fileInformation->size_Tag(); ++i) {
        cc::Tag& tag = fileInformation->get_Tag(i);
        if (tag.get_Name() != name)
            continue;
        if (const int code = tag.set_Value(value); code != cxfrt::Success)
            throw std::runtime_error(
                tagError("failed to set existing tag \"%s\" to value\"%s\" to CxF document", name, value, code));
        return;
    }
    addTag(name, value);
}

void CxF3WriteAdaptor::addTag(const std::wstring& name, const std::wstring& value)
{
    // Filled aside, so a refused text adds no half-filled tag.
    cc::Tag tag;
    // Each step runs only if the one before succeeded, so code holds the first failure when the
    // error is built.
    int code = tag.set_Name(name);
    if (code == cxfrt::Success)
        code = tag.set_Value(value);
    if (code == cxfrt::Success)
        code = fileInformation->append_Tag();
    if (code != cxfrt::Success)
        throw std::runtime_error(tagError("failed to add tag \"%s\"=\"%s\" to CxF document", name, value, code));
    fileInformation->back_Tag() = std::move(tag);
}

void CxF3WriteAdaptor::addMeasurement(const vk::measurement::Measurement& measurement)
{
    // What a failure must take back: the colour specifications added for
    // the measurement's earlier samples, and the collections made for them.
    const bool hadResources = document->isset_Resources();
    // Existing sections are looked up through const access, because the mutable getters can bring
    // a section into being and would falsify these flags.
    const bool hadObjects = hadResources && std::as_const(*document).get_Resources().isset_ObjectCollection();
    const bool hadSpecifications
        = hadResources && std::as_const(*document).get_Resources().isset_ColorSpecificationCollection();
    const std::size_t specificationCount
        = std::as_const(*document).get_Resources().get_ColorSpecificationCollection().size_ColorSpecification();
    try {
        // Assembled outside the document and moved in at the end, so a sample that fails halfway
        // leaves no incomplete Object behind.
        cc::Object object;
        checkCxFResult(object.set_ObjectType(L"Measurement"));
        // With objectCounter at 4 the id is "m5". The counter advances only after the object is
        // stored, so a failed measurement does not use up a number.
        checkCxFResult(object.set_Id(L"m" + std::to_wstring(objectCounter + 1)));
        checkCxFResult(object.set_Name(measurement.getName()));
        checkCxFResult(object.set_CreationDate(toCxFDateTime(measurement.getDateTime())));
        for (const auto& sample : measurement) {
            // Only a gloss sample makes PhysicalAttributes exist.
            if (dynamic_cast<const vk::measurement::GlossSample*>(sample.get()) != nullptr
                && addGlossValue(object.get_PhysicalAttributes(), *sample))
                continue;
            // Goes straight into the document, ahead of the object that refers to it; this is what
            // the catch block has to undo. A gloss sample that addGlossValue declines also arrives
            // here.
            const std::wstring id = specifications.findOrAdd(measurement.getInstrument(), *sample);
            if (!addColorValue(object.get_ColorValues(), *sample, id))
                throw std::runtime_error("Unsupported sample");
        }
        cc::ObjectCollection& objects = document->get_Resources().get_ObjectCollection();
        checkCxFResult(objects.append_Object());
        objects.back_Object() = std::move(object);
        ++objectCounter;
    } catch (...) {
        if (document->isset_Resources()) {
            cc::Resources& resources = document->get_Resources();
            if (resources.isset_ColorSpecificationCollection()) {
                cc::ColorSpecificationCollection& collection = resources.get_ColorSpecificationCollection();
                // Removes from the end down to the earlier count: with 2 before and 4 now, two are
                // popped and the specifications used by earlier measurements stay.
                while (collection.size_ColorSpecification() > specificationCount)
                    collection.pop_back_ColorSpecification();
            }
            // Sections that existed before the call are kept, and those it created are removed
            // from the inside out, so a failed first measurement leaves no empty Resources.
            if (!hadSpecifications)
                resources.unset_ColorSpecificationCollection();
            if (!hadObjects)
                resources.unset_ObjectCollection();
            if (!hadResources)
                document->unset_Resources();
        }
        // Passes the original exception on once the document is restored.
        throw;
    }
}

// Gloss samples are accepted without a geometry check; any other sample needs both a writable
// spectral type and a writable geometry.
bool CxF3WriteAdaptor::canWriteSample(const vk::measurement::Sample& sample) const
{
    if (dynamic_cast<const vk::measurement::GlossSample*>(&sample) != nullptr)
        return true;
    return isWritableSpectralSample(sample) && hasWritableGeometry(sample);
}

void CxF3WriteAdaptor::writeFile(const std::wstring& path) const
{
    // Kept as a separate statement so that the error detail is read after the write; as arguments
    // of one call, their order would not be fixed.
    const int result = document->writeFile(path);
    checkCxFWrite(result, document->lastErrorDetail());
}

} // namespace KELMIRO::cxf
