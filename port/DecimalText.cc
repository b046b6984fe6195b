#include "port/DecimalText.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#if !defined(__cpp_lib_to_chars) && defined(__APPLE__)
#include <xlocale.h>
#endif

namespace vocora::port {

double nearestDouble(const std::string& text) {
#if defined(__cpp_lib_to_chars)
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
#else
  // strtod is as exact; the "C" locale keeps "." the decimal point.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return cLocale != nullptr ? ::strtod_l(text.c_str(), nullptr, cLocale) : std::strtod(text.c_str(), nullptr);
#endif
}

}  // namespace vocora::port
