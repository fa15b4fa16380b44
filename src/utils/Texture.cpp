#include "utils/Texture.h"

namespace KELMIRO::utils {

template class Texture<float>;
template class Texture<vk::half>;
template class Texture<unsigned char>;
template class Texture<int>;
template class Texture<unsigned long long>;
template class Texture<bool>;
template class Texture<unsigned short>;

} // namespace KELMIRO::utils
