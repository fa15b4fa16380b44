/*
 * Splits text by alternately seeking the next non-delimiter, where a piece starts, and the next
 * delimiter, where it ends, so a run of delimiters yields no empty piece.
 */
#include "utils/Tokenize.h"

namespace KELMIRO::utils {

std::vector<std::string> tokenize(std::string_view text, std::string_view delimiters)
{
    std::vector<std::string> pieces;
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string_view::npos) {
        const std::size_t end = text.find_first_of(delimiters, start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? text.size() - start : end - start));
        start = end == std::string_view::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

} // namespace KELMIRO::utils
