// The SCPI program-message parser: no knowledge of any command.
//  - parseUnit() reads one message unit at pos and leaves pos after its ';'
//    (or at the end): a header (common "*XXX", or mnemonics joined by ':',
//    with an optional leading ':'), an optional '?', then after white space
//    the parameters separated by ','.
//  - Parameters: decimal numbers (NR1, NR2, NR3; white space may stand on
//    either side of the exponent's E) with an optional suffix (white space
//    between them allowed), #H/#Q/#B numbers, character data, and strings
//    in "" or '' with the quote doubled inside. A number too small to tell
//    from zero is zero.
//  - White space is space, tab, CR, vertical tab and form feed.
//  - Errors are SCPI error numbers: -101 a control or non-ASCII byte outside
//    a string, -102 a malformed header or parameter list, -103 a missing
//    ',' between parameters, -112 a mnemonic over 12 characters, -120 a
//    number too large for a double, -141 overlong character data, -151 an
//    unterminated string.
//  - A pattern such as "[SOURce:]PEAKing#[:LEVel]" gives each node's long
//    form with its short form in upper case, [ ] around optional nodes, and
//    '#' where a numeric suffix may follow (1 when it is absent).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace remote {

struct Param {
  enum Kind { Number, Chars, String } kind = Number;
  double number = 0;
  std::string suffix;  // Number: upper case, "" when none
  std::string text;    // Chars: upper case; String: the contents
};

struct Unit {
  bool empty = true;  // nothing but white space
  bool common = false;
  bool absolute = false;  // the header began with ':'
  bool query = false;
  std::vector<std::string> nodes;  // upper case, suffixes included ("PEAK2")
  std::vector<Param> params;
};

// 0, or a negative error number (the unit is then unusable and the rest of
// the message must be skipped).
int parseUnit(std::string_view msg, size_t* pos, Unit* out);

struct PatternNode {
  std::string longForm, shortForm;
  bool optional = false;
  bool suffix = false;
};
std::vector<PatternNode> compilePattern(std::string_view pattern);

inline constexpr int kMaxSuffixes = 4;
// True when the nodes are the pattern's; suffixes[k] then holds the k-th
// suffixed node's number (1 when absent or skipped). A suffix where the
// node takes none never matches.
bool matchPattern(const std::vector<PatternNode>& pattern, const std::vector<std::string>& nodes,
                  int suffixes[kMaxSuffixes]);

}  // namespace remote
