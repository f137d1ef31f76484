/*
 * Splits command-line words into option name and inline value, fetches a value from the following
 * word, and checks numeric values against a range; the table parser uses the first two and the
 * apply functions the checks.
 */
#include "tools/common/option_parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

OptionArg option_arg_split(const char* arg) {
  OptionArg option{arg, nullptr, false};
  // Only a word starting with "--" is split: "--rate=48000" gives "--rate" and a value pointing
  // into arg itself, while "-o=x" stays whole.
  if (option.name.rfind("--", 0) == 0) {
    const size_t eq = option.name.find('=');
    if (eq != std::string::npos) {
      option.value = arg + eq + 1;
      option.name.resize(eq);
      option.inline_value = true;
    }
  }
  return option;
}

const char* option_arg_take_value(const OptionArg& option, int argc, const char* const* argv,
                                  int* i) {
  if (option.inline_value) return option.value;
  if (*i + 1 >= argc) return nullptr;
  return argv[++*i];
}

bool option_parse_int(const char* text, int64_t low, int64_t high, int64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // The end must reach the terminator, so "12x" fails, and ERANGE rejects numbers beyond long
  // long.
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool option_parse_int32(const char* text, int32_t low, int32_t high, int32_t* out) {
  int64_t value = 0;
  if (!option_parse_int(text, low, high, &value)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool option_parse_seconds(const char* text, double* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 86400.0)
    return false;
  *out = value;
  return true;
}
