/*
 * Takes the vector by value and moves it in, so the pointers are not copied here.
 */
#include "basics/ExceptionList.h"

#include <utility>

namespace Libraries::Basics::Exceptions {

ExceptionList::ExceptionList(std::vector<std::exception_ptr> exceptions) : exceptions_(std::move(exceptions)) {}

} // namespace Libraries::Basics::Exceptions
