#pragma once

#include <boost/filesystem/path.hpp>

#include <locale>

namespace KELMIRO::testing {

// While it lives, Boost.Filesystem converts between wide and native path text
// as under LANG=C.UTF-8, the locale of a user's session, whatever locale the
// test machine has: tests of names beyond ASCII then see what users see.
class Utf8PathLocale
{
public:
    Utf8PathLocale()
        : previous(boost::filesystem::path::imbue(std::locale("C.UTF-8")))
    {
    }
    ~Utf8PathLocale() { boost::filesystem::path::imbue(previous); }
    Utf8PathLocale(const Utf8PathLocale&) = delete;
    Utf8PathLocale& operator=(const Utf8PathLocale&) = delete;

private:
    std::locale previous;
};

} // namespace KELMIRO::testing
