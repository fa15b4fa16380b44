#pragma once

#include "mview/testing/HeadlessGLContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace KELMIRO::mview::testing {

// Fixture of tests that need real GL: one headless context per test suite,
// current on the test thread; each test is skipped, with the reason, where no
// such context can be made. GL objects of a test must end before the suite.
class GLContextTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { context = HeadlessGLContext::create(whyNot); }
    static void TearDownTestSuite() { context.reset(); }

    void SetUp() override
    {
        if (!context)
            GTEST_SKIP() << "no headless GL context: " << whyNot;
        // GL may keep one flag per error kind; start each test with none.
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        }
    }

private:
    static inline std::unique_ptr<HeadlessGLContext> context;
    static inline std::string whyNot;
};

} // namespace KELMIRO::mview::testing
