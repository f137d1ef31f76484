#pragma once
// A tool's options as one table that both the parser and --help read: each
// entry names the option, the value it takes (none for a flag), what it does
// with the value (the check and the field it sets) and its lines of help.
//
//   const OptionEntry<Parse> kOptions[] = {
//       {.names = {"--rate"}, .value = "HZ", .apply = rate_apply,
//        .help = "output rate, 8000 to 192000 (default 44100)"},
//   };
//   option_table_parse(kOptions, argc, argv, &parse, input_add, &error);

#include <cstddef>
#include <string>

#include "tools/common/option_parse.h"

// What an option's apply function tells the parser.
enum class OptionStep {
  next,  // go on with the next word
  fail,  // the command line is wrong; the reason is in *error
  done,  // stop here: nothing after matters (--help, --version)
};

template <typename Parse>
struct OptionEntry {
  const char* names[3] = {};    // the spellings, as "-o", "--output"; unused ones null
  const char* value = nullptr;  // the value's name in the help ("OUT"); null: a flag
  // Checks the value (null when the command line ended before it) and sets
  // the field; `name` is the spelling used, for messages.
  OptionStep (*apply)(Parse* parse, const std::string& name, const char* value, std::string* error);
  const char* help;     // lines of help, '\n' between them
  const char* heading;  // a heading printed before the entry; null for none
};

// The help of the options: each entry's names and value, its help lines
// beside them from `column` on, headings where entries have them.
std::string option_table_help_line(const char* const names[3], const char* value, const char* help,
                                   const char* heading, size_t column);

// Parses argv[1..argc-1] against the table: options by any of their
// spellings ("--name value" or "--name=value"), every other word to
// `positional` (false with the reason when the tool takes none there).
// False with the reason in *error.
template <typename Parse, size_t N>
bool option_table_parse(const OptionEntry<Parse> (&table)[N], int argc, const char* const* argv,
                        Parse* parse, bool (*positional)(Parse*, const char*, std::string*),
                        std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const OptionArg option = option_arg_split(argv[i]);
    const OptionEntry<Parse>* entry = nullptr;
    for (const OptionEntry<Parse>& e : table)
      for (const char* spelling : e.names)
        if (entry == nullptr && spelling != nullptr && option.name == spelling) entry = &e;
    if (entry == nullptr) {
      if (option.name.size() > 1 && option.name[0] == '-') {
        *error = "unknown option " + option.name;
        return false;
      }
      if (!positional(parse, argv[i], error)) return false;
      continue;
    }
    if (entry->value == nullptr && option.inline_value) {
      *error = option.name + " takes no value";
      return false;
    }
    const char* value =
        entry->value == nullptr ? nullptr : option_arg_take_value(option, argc, argv, &i);
    const OptionStep step = entry->apply(parse, option.name, value, error);
    if (step == OptionStep::fail) return false;
    if (step == OptionStep::done) return true;
  }
  return true;
}

// The help of every entry of the table, in its order, the help lines from
// `column` on.
template <typename Parse, size_t N>
std::string option_table_help(const OptionEntry<Parse> (&table)[N], size_t column) {
  std::string text;
  for (const OptionEntry<Parse>& e : table)
    text += option_table_help_line(e.names, e.value, e.help, e.heading, column);
  return text;
}
