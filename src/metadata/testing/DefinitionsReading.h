#pragma once

#include "basics/Exception.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "metadata/xml/XmlDocWrapper.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData::testing {

// A definitions document around the given content of the root element.
inline std::string
definitionsDocument(const std::string& content,
                    const std::string& rootAttributes = R"(ID="Set" DisplayName="Set" YmfNode="com.set")") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<YmfMetaDataDefinitions " + rootAttributes + ">" + content +
         "</YmfMetaDataDefinitions>";
}

inline std::shared_ptr<YmfMetaDataDefinitions> readText(YmfMetaDataDefinitionsReader& reader, const std::string& xml) {
  const auto document = KELMIRO::xmlParseString(xml);
  return reader.readDefinitions(*document);
}

// The definition that the reader registered under the ID, if of type T.
template <typename T>
std::shared_ptr<T> lookUp(const YmfMetaDataDefinitionsReader& reader, const std::wstring& id) {
  const auto found = reader.idTable.find(id);
  return found != reader.idTable.end() ? std::dynamic_pointer_cast<T>(found->second) : nullptr;
}

// The details of each recorded error (the message for errors without details).
inline std::vector<std::wstring> errorDetails(const YmfMetaDataDefinitionsReader& reader) {
  std::vector<std::wstring> texts;
  for (const std::exception_ptr& error : reader.errors) {
    try {
      std::rethrow_exception(error);
    } catch (const Basics::Exceptions::Exception& exception) {
      texts.push_back(exception.details().empty() ? exception.message() : exception.details());
    }
  }
  return texts;
}

} // namespace Libraries::Materials::MetaData::testing
