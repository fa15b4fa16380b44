/*
 * Checks that a list hands back the exceptions it was given, in their order and with their types,
 * while its own texts stay empty.
 */
#include "basics/ExceptionList.h"

#include "basics/InternalException.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using Libraries::Basics::Exceptions::ExceptionList;
using Libraries::Basics::Exceptions::InternalException;

// Throws a copy and catches it at once, because std::current_exception() needs an active handler.
// E is the argument's static type, so a plain int works too.
template <typename E>
std::exception_ptr caught(const E& exception)
{
    try {
        throw exception;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(ExceptionList, CarriesTheCaughtExceptionsAndNoText)
{
    std::vector<std::exception_ptr> exceptions = {caught(std::runtime_error("first")),
                                                  caught(InternalException(L"second")), caught(42)};
    const ExceptionList list(std::move(exceptions));

    ASSERT_EQ(list.exceptions().size(), 3u);
    EXPECT_STREQ(list.what(), "");
    EXPECT_EQ(list.message(), L"");
    EXPECT_EQ(list.details(), L"");
    // Rethrowing brings back the type that an exception_ptr hides.
    EXPECT_THROW(std::rethrow_exception(list.exceptions()[0]), std::runtime_error);
    EXPECT_THROW(std::rethrow_exception(list.exceptions()[1]), InternalException);
    EXPECT_THROW(std::rethrow_exception(list.exceptions()[2]), int);
}

} // namespace
