#pragma once
// Pieces of command-line parsing that both tools share.

#include <cstdint>
#include <string>

// One word of the command line. Options that take a value accept both
// "--name value" and "--name=value": a "--" word with '=' is split there.
struct OptionArg {
  std::string name;             // the word, or what comes before '='
  const char* value = nullptr;  // what follows '='; null when none
  bool inline_value = false;    // the value came after '='
};

OptionArg option_arg_split(const char* arg);

// The option's value: what follows '=', else the next word (*i moves on to
// it), else null when the command line ends.
const char* option_arg_take_value(const OptionArg& option, int argc, const char* const* argv,
                                  int* i);

// A whole decimal number in [low, high], nothing else on the line.
bool option_parse_int(const char* text, int64_t low, int64_t high, int64_t* out);
bool option_parse_int32(const char* text, int32_t low, int32_t high, int32_t* out);

// A positive, finite number of seconds (fractions allowed), at most a day.
bool option_parse_seconds(const char* text, double* out);
