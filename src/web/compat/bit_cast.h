// Emscripten 3.1.6 (Debian 12) ships libc++ 13, which has no std::bit_cast yet; its clang has
// the built-in that later libraries implement it with. Put in front of every file of the web
// build; a library that has it is left alone.
#pragma once

#include <bit>
#include <type_traits>

#if defined(__cplusplus) && !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
