/*
 * Formats one option's help: an optional heading, the indented spellings and value name, then each
 * help line aligned at column.
 */
#include "tools/common/option_table.h"

#include <algorithm>

std::string option_table_help_line(const char* const names[3], const char* value, const char* help,
                                   const char* heading, size_t column) {
  std::string text;
  // An empty heading gives a blank line between groups; any other is indented two spaces.
  if (heading != nullptr) text += *heading == '\0' ? "\n" : std::string("  ") + heading + "\n";
  std::string left = " ";
  for (int k = 0; k < 3 && names[k] != nullptr; ++k)
    left += (k > 0 ? ", " : " ") + std::string(names[k]);
  if (value != nullptr) left += std::string(" ") + value;
  const std::string indent(column, ' ');
  std::string lines = help;
  size_t start = 0;
  bool first = true;
  while (start <= lines.size()) {
    const size_t end = std::min(lines.find('\n', start), lines.size());
    const std::string line = lines.substr(start, end - start);
    if (first) {
      // A left part as wide as column or wider gets two spaces instead, so only the first help
      // line starts past the column.
      text += left.size() < column ? left + std::string(column - left.size(), ' ') : left + "  ";
      first = false;
    } else {
      text += indent;
    }
    text += line + "\n";
    start = end + 1;
  }
  return text;
}
