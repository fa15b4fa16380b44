#pragma once

#include "measurement/ColorSpecificationWriter.h"
#include "measurement/CxFAdaptors.h"

#include <cstdint>
#include <memory>

namespace cc {
class CxF;
class FileInformation;
} // namespace cc

namespace KELMIRO::cxf {

// Assembles a CxF 3 document: file information with creator, creation date,
// description and tags, one Object per measurement (ids m1, m2, ...) and the
// colour specifications its samples need.
class CxF3WriteAdaptor final : public CxFWriteAdaptor
{
public:
    // Creator "KELMIRO CxF3 Adaptor", description "KELMIRO CxF3 File", the
    // current time as creation date.
    CxF3WriteAdaptor();
    ~CxF3WriteAdaptor() override;

    CxFVersion getVersion() const override { return CxF3; }
    void setCreator(const std::wstring& creator) override;
    // The tag "ApplicationVersion", replaced when it exists.
    void setCreatorVersion(const std::wstring& version) override;
    // The file's description: CxF 3 documents have no name of their own.
    void setName(const std::wstring& name) override;
    // A tag named `key`, added also when one of that name exists.
    void addComment(const std::wstring& key, const std::wstring& text) override;
    // A measurement that cannot be written leaves the document as it was.
    void addMeasurement(const vk::measurement::Measurement& measurement) override;
    bool canWriteSample(const vk::measurement::Sample& sample) const override;
    // Through a temporary file renamed over `path`: a failed write leaves no
    // partial file.
    void writeFile(const std::wstring& path) const override;

private:
    void setTag(const std::wstring& name, const std::wstring& value);
    void addTag(const std::wstring& name, const std::wstring& value);

    std::unique_ptr<cc::CxF> document;
    cc::FileInformation* fileInformation;
    ColorSpecificationWriter specifications;
    std::uint64_t objectCounter = 0;
};

} // namespace KELMIRO::cxf
