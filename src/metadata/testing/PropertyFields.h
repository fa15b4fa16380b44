#pragma once

#include "metadata/YmfPropertyDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace Libraries::Materials::MetaData::testing {

// Gives every field that all properties share a value other than its
// default, so a copy that drops one shows.
inline void fillSharedPropertyFields(YmfPropertyDefinition& property) {
  property.id = L"Gloss";
  property.displayName = L"Gloss level";
  property.visible = false;
  property.dependencyOverride = true;
  property.description = L"Specular gloss";
  property.setYmfNodePath({"Appearance", "Surface"});
  property.ymfProperty = L"GlossLevel";
  property.required = true;
  property.editable = false;
  property.qlnApproval = true;
  property.searchable = true;
  property.linkedProperty = std::static_pointer_cast<YmfPropertyDefinition>(property.clone());
}

inline void expectSameSharedPropertyFields(const YmfPropertyDefinition& copy,
                                           const YmfPropertyDefinition& source) {
  EXPECT_EQ(copy.id, source.id);
  EXPECT_EQ(copy.displayName, source.displayName);
  EXPECT_EQ(copy.visible, source.visible);
  EXPECT_EQ(copy.dependencyOverride, source.dependencyOverride);
  EXPECT_EQ(copy.description, source.description);
  EXPECT_EQ(&copy.getYmfNodePath(), &source.getYmfNodePath()) << "the path is shared";
  EXPECT_EQ(copy.ymfProperty, source.ymfProperty);
  EXPECT_EQ(copy.getDataType(), source.getDataType());
  EXPECT_EQ(copy.required, source.required);
  EXPECT_EQ(copy.editable, source.editable);
  EXPECT_EQ(copy.qlnApproval, source.qlnApproval);
  EXPECT_EQ(copy.searchable, source.searchable);
  EXPECT_EQ(copy.linkedProperty, source.linkedProperty) << "the linked property is shared";
}

// Clones `source` and checks that the clone is a new object of exactly the
// source's class; null when it is not.
template <class T>
std::shared_ptr<T> cloneAs(const T& source) {
  const std::shared_ptr<YmfBaseDefinition> clone = source.clone();
  if (!clone || clone.get() == &source || typeid(*clone) != typeid(source)) {
    ADD_FAILURE() << "clone is not a new object of the source's class";
    return nullptr;
  }
  return std::dynamic_pointer_cast<T>(clone);
}

} // namespace Libraries::Materials::MetaData::testing
