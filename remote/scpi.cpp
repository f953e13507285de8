#include "remote/scpi.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace remote {
namespace {

constexpr size_t kMnemonicMax = 12;
constexpr int kSuffixCap = 1000000;
// An exponent past what a long holds, kept far from the long's own limits.
constexpr long kHugeExponent = 1L << 40;  // larger suffixes are out of every range anyway

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// Bytes that may stand only inside a string.
bool isInvalid(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && !isWhite(c)) || u >= 0x7F;
}
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Reader {
  std::string_view s;
  size_t p;
  bool end() const { return p >= s.size(); }
  char peek() const { return end() ? '\0' : s[p]; }
  void skipWhite() {
    while (!end() && isWhite(s[p])) ++p;
  }
  // The error for an unexpected byte at p.
  int unexpected() const { return !end() && isInvalid(s[p]) ? -101 : -102; }
};

// A program mnemonic: a letter, then letters, digits and '_'.
int readMnemonic(Reader& r, std::string* out) {
  if (!isAlpha(r.peek())) return r.unexpected();
  out->clear();
  while (!r.end() && (isAlpha(r.peek()) || isDigit(r.peek()) || r.peek() == '_'))
    *out += upper(r.s[r.p++]);
  // The numeric suffix does not count towards the length.
  size_t alpha = out->size();
  while (alpha > 0 && isDigit((*out)[alpha - 1])) --alpha;
  return alpha > kMnemonicMax ? -112 : 0;
}

int readHeader(Reader& r, Unit* u) {
  if (r.peek() == '*') {
    ++r.p;
    u->common = true;
    std::string m;
    if (int e = readMnemonic(r, &m)) return e;
    u->nodes.push_back("*" + m);
  } else {
    if (r.peek() == ':') {
      u->absolute = true;
      ++r.p;
    }
    for (;;) {
      std::string m;
      if (int e = readMnemonic(r, &m)) return e;
      u->nodes.push_back(std::move(m));
      if (r.peek() != ':') break;
      ++r.p;
    }
  }
  if (r.peek() == '?') {
    u->query = true;
    ++r.p;
  }
  return 0;
}

int readString(Reader& r, Param* out) {
  char quote = r.s[r.p++];
  out->kind = Param::String;
  for (;;) {
    if (r.end()) return -151;
    char c = r.s[r.p++];
    if (c == quote) {
      if (r.peek() != quote) return 0;
      ++r.p;
    }
    out->text += c;
  }
}

// #H, #Q and #B numbers.
int readBased(Reader& r, Param* out) {
  ++r.p;
  int base = 0;
  switch (upper(r.peek())) {
    case 'H':
      base = 16;
      break;
    case 'Q':
      base = 8;
      break;
    case 'B':
      base = 2;
      break;
    default:
      return r.unexpected();
  }
  ++r.p;
  size_t start = r.p;
  while (!r.end() && (isAlpha(r.peek()) || isDigit(r.peek()))) ++r.p;
  unsigned long long v = 0;
  std::string_view digits = r.s.substr(start, r.p - start);
  auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (digits.empty() || stop != digits.data() + digits.size()) return -102;
  if (ec != std::errc{}) return -120;
  out->kind = Param::Number;
  out->number = static_cast<double>(v);
  return 0;
}

// The decimal order of magnitude of digits (with at most one '.') times
// 10^exponent: 0 for 1..9.99, -1 for 0.1..0.999; false when all are zero.
bool orderOf(std::string_view digits, long exponent, long* order) {
  const size_t point = std::min(digits.find('.'), digits.size());
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '.' || digits[i] == '0') continue;
    const long place = i < point ? static_cast<long>(point - i - 1)  // before the point
                                 : -static_cast<long>(i - point);    // after it
    *order = exponent + place;
    return true;
  }
  return false;
}

int readDecimal(Reader& r, Param* out) {
  bool negative = false;
  if (r.peek() == '+' || r.peek() == '-') negative = r.s[r.p++] == '-';
  const size_t mantissaStart = r.p;
  size_t digits = 0;
  while (isDigit(r.peek())) ++r.p, ++digits;
  if (r.peek() == '.') {
    ++r.p;
    while (isDigit(r.peek())) ++r.p, ++digits;
  }
  if (digits == 0) return -102;
  const std::string_view mantissa = r.s.substr(mantissaStart, r.p - mantissaStart);
  // An exponent only when digits follow, so that "1 EX..." stays a suffix;
  // white space may stand on either side of the E.
  std::string_view exponent;
  {
    Reader e = r;
    e.skipWhite();
    if (upper(e.peek()) == 'E') {
      ++e.p;
      e.skipWhite();
      const size_t expStart = e.p;
      if (e.peek() == '+' || e.peek() == '-') ++e.p;
      if (isDigit(e.peek())) {
        while (isDigit(e.peek())) ++e.p;
        exponent = r.s.substr(expStart, e.p - expStart);
        r.p = e.p;
      }
    }
  }
  std::string text = negative ? "-" : "";
  text += mantissa;
  if (!exponent.empty())
    text += "e" + std::string(exponent[0] == '+' ? exponent.substr(1) : exponent);
  double v = 0;
  auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (stop != text.data() + text.size()) return -102;
  if (ec == std::errc::result_out_of_range) {
    // Too small to tell from zero is zero; too large does not fit.
    long exp = 0;
    if (!exponent.empty()) {
      const bool plus = exponent[0] == '+';
      auto got = std::from_chars(exponent.data() + plus, exponent.data() + exponent.size(), exp);
      if (got.ec != std::errc{}) exp = exponent[0] == '-' ? -kHugeExponent : kHugeExponent;
    }
    long order = 0;
    if (orderOf(mantissa, exp, &order) && order < 0)
      v = 0;
    else
      return -120;
  } else if (ec != std::errc{} || !std::isfinite(v)) {
    return -120;
  }
  out->kind = Param::Number;
  out->number = v;
  size_t before = r.p;
  r.skipWhite();
  if (isAlpha(r.peek())) {
    while (isAlpha(r.peek())) out->suffix += upper(r.s[r.p++]);
    if (out->suffix.size() > kMnemonicMax) return -131;
  } else {
    r.p = before;
  }
  return 0;
}

int readParam(Reader& r, Param* out) {
  char c = r.peek();
  if (c == '"' || c == '\'') return readString(r, out);
  if (c == '#') return readBased(r, out);
  if (isDigit(c) || c == '+' || c == '-' || c == '.') return readDecimal(r, out);
  if (isAlpha(c)) {
    out->kind = Param::Chars;
    while (!r.end() && (isAlpha(r.peek()) || isDigit(r.peek()) || r.peek() == '_'))
      out->text += upper(r.s[r.p++]);
    return out->text.size() > kMnemonicMax ? -141 : 0;
  }
  return r.unexpected();
}

}  // namespace

int parseUnit(std::string_view msg, size_t* pos, Unit* out) {
  *out = Unit{};
  Reader r{msg, *pos};
  int e = 0;
  r.skipWhite();
  if (r.end() || r.peek() == ';') {
    if (!r.end()) ++r.p;
    *pos = r.p;
    return 0;
  }
  out->empty = false;
  if ((e = readHeader(r, out))) return e;
  // The header ends at white space, a ';' or the end of the message.
  if (!r.end() && r.peek() != ';' && !isWhite(r.peek())) return r.unexpected();
  r.skipWhite();
  if (!r.end() && r.peek() != ';') {
    for (;;) {
      Param p;
      if ((e = readParam(r, &p))) return e;
      out->params.push_back(std::move(p));
      r.skipWhite();
      if (r.end() || r.peek() == ';') break;
      if (r.peek() != ',') return isInvalid(r.peek()) ? -101 : -103;
      ++r.p;
      r.skipWhite();
    }
  }
  if (!r.end()) ++r.p;  // the ';'
  *pos = r.p;
  return 0;
}

std::vector<PatternNode> compilePattern(std::string_view pattern) {
  std::vector<PatternNode> nodes;
  bool optional = false;
  PatternNode n;
  auto finish = [&] {
    if (n.longForm.empty()) return;
    n.optional = optional;
    nodes.push_back(n);
    n = PatternNode{};
  };
  for (char c : pattern) {
    if (c == '[') {
      finish();
      optional = true;
    } else if (c == ']') {
      finish();
      optional = false;
    } else if (c == ':') {
      finish();
    } else if (c == '#') {
      n.suffix = true;
    } else {
      n.longForm += upper(c);
      if (!(c >= 'a' && c <= 'z')) n.shortForm += c;
    }
  }
  finish();
  return nodes;
}

namespace {

bool nodeMatches(const PatternNode& p, const std::string& m, int* suffix) {
  size_t alpha = m.size();
  while (alpha > 0 && isDigit(m[alpha - 1])) --alpha;
  std::string_view base(m.data(), alpha);
  if (alpha < m.size()) {
    if (!p.suffix) return false;
    long long v = 0;
    for (size_t i = alpha; i < m.size(); ++i)
      v = std::min<long long>(v * 10 + (m[i] - '0'), kSuffixCap);
    *suffix = static_cast<int>(v);
  } else {
    *suffix = 1;
  }
  return base == p.longForm || base == p.shortForm;
}

bool matchFrom(const std::vector<PatternNode>& pat, size_t i, const std::vector<std::string>& in,
               size_t j, int* suffixes, int k) {
  if (i == pat.size()) return j == in.size();
  const PatternNode& p = pat[i];
  int next = k + (p.suffix ? 1 : 0);
  if (j < in.size()) {
    int s = 1;
    if (nodeMatches(p, in[j], &s)) {
      if (p.suffix && k < kMaxSuffixes) suffixes[k] = s;
      if (matchFrom(pat, i + 1, in, j + 1, suffixes, next)) return true;
    }
  }
  if (p.optional) {
    if (p.suffix && k < kMaxSuffixes) suffixes[k] = 1;
    return matchFrom(pat, i + 1, in, j, suffixes, next);
  }
  return false;
}

}  // namespace

bool matchPattern(const std::vector<PatternNode>& pattern, const std::vector<std::string>& nodes,
                  int suffixes[kMaxSuffixes]) {
  for (int k = 0; k < kMaxSuffixes; ++k) suffixes[k] = 1;
  return matchFrom(pattern, 0, nodes, 0, suffixes, 0);
}

}  // namespace remote
