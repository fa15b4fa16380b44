#include "ymf/nodes/YmfResourceOperatorNode.h"

#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ymf;

TEST(YmfArithmeticResourceOperatorNode, OperatorTypeIsTheStoredOperation)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* op = file.root().createChild<YmfArithmeticResourceOperatorNode>("op", false);
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->operatorType().empty());

    op->writeNarrowString("Operation", "");
    EXPECT_TRUE(op->operatorType().empty());

    const char* const operations[] = {"mul", "add", "div", "sub"};
    for (const char* operation : operations) {
        op->writeNarrowString("Operation", operation);
        EXPECT_EQ(op->operatorType().wstring(), std::wstring(operation, operation + std::strlen(operation)));
    }
    EXPECT_TRUE(op->operatorType() == resource::ResourceOperatorType::sub);

    op->writeNarrowString("Operation", "pow");
    EXPECT_EQ(op->operatorType().wstring(), L"pow");
    EXPECT_EQ(op->operatorType().entry()->index, 6);
}

} // namespace
