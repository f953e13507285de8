#include "settings/settings.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/shell.h"
#include "control/frequency.h"
#include "control/jitter.h"
#include "devices/dac.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

constexpr const char* kHeader = "KRVX_QT_ConfigData V0.1.2\n";
constexpr const char* kTag = "KRVX_QT_ConfigData";
constexpr const char* kSaveAsName = "KRVX4410_ConfigFile.cfg";
constexpr const char* kOpenPattern = "*.cfg";

// Longer words are neither keys nor numbers; the reader never keeps more.
constexpr size_t kWordMax = 79;

enum class Kind { Int, Double, Float };

struct Item {
  const char* key;
  int ctrl;
  Kind kind;
};

// The order is the file's: every copy of the program reads and writes it so.
constexpr Item kItems[] = {
    {"SOURCE", PANELMAIN_JITTER_SOURCE, Kind::Int},
    {"FREQUENCY", PANELMAIN_FREQUENCY, Kind::Double},
    {"LEVEL_GAIN", PANELMAIN_JITTER_LEVEL, Kind::Int},
    {"LEVEL_INTERNAL", PANELMAIN_JITTER_LEVEL_INTERNAL, Kind::Float},
    {"RATE_DIVISOR", PANELMAIN_RATE_DIVISOR, Kind::Int},
    {"SKEW1", PANELMAIN_SKEW_1, Kind::Float},
    {"SKEW2", PANELMAIN_SKEW_2, Kind::Float},
    {"SKEW3", PANELMAIN_SKEW_3, Kind::Float},
};

// Volts of DAC channels 0 to 11 after every connection: fixed levels, not
// the panel's values for the channels that the jitter controls also drive.
constexpr float kStartupLevels[kDacChannels] = {0.9f, 0.5f, 0.4f, 0.6f, 0.0f, 2.4f,
                                                0.2f, 0.3f, 0.6f, 0.4f, 0.5f, 0.4f};

// ---------------------------------------------------------------------------------------------
// Reading

// Blank-separated words of the file with one word held back: a value that
// does not convert stays unread for the next key, and what follows a
// number inside its word (".5" of "2.5") is the start of the next word.
struct WordReader {
  std::FILE* file;
  char word[kWordMax + 1] = "";
  size_t len = 0;
  bool overlong = false;
  bool held = false;
};

// The blanks of the C locale, whatever locale the toolkit chose.
bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// False at the end of the file.
bool nextWord(WordReader& r) {
  if (r.held) {
    r.held = false;
    return true;
  }
  int c;
  do c = std::getc(r.file);
  while (c != EOF && isBlank(c));
  if (c == EOF) return false;
  r.len = 0;
  r.overlong = false;
  for (; c != EOF && !isBlank(c); c = std::getc(r.file)) {
    if (r.len < kWordMax)
      r.word[r.len++] = static_cast<char>(c);
    else
      r.overlong = true;
  }
  r.word[r.len] = '\0';
  return true;
}

// Case-insensitive, as files written by hand come in any case.
bool wordIs(const WordReader& r, const char* key) {
  if (r.overlong || r.len != std::strlen(key)) return false;
  for (size_t i = 0; i < r.len; ++i)
    if (asciiLower(r.word[i]) != asciiLower(key[i])) return false;
  return true;
}

// The number at p as its longest prefix, with the sign forms a C reader
// takes ("+5" as well as "-5"); the end of the number, or nullptr when
// there is none or the type cannot hold it. Locale-free on purpose: a file
// must read the same under every locale.
template <typename T>
const char* parseNumber(const char* p, const char* end, T* out) {
  const char* digits = p;
  if (digits < end && *digits == '+') {
    ++digits;
    if (digits < end && *digits == '-') return nullptr;
  }
  auto [stop, ec] = std::from_chars(digits, end, *out);
  return ec == std::errc{} ? stop : nullptr;
}

// Converts the number that starts the next word; the rest of the word is
// held. A word that does not start with a number is held whole.
template <typename T>
bool readNumber(WordReader& r, T* out) {
  if (!nextWord(r)) return false;
  const char* stop = r.overlong ? nullptr : parseNumber(r.word, r.word + r.len, out);
  if (!stop) {
    r.held = true;
    return false;
  }
  size_t used = static_cast<size_t>(stop - r.word);
  if (used < r.len) {
    std::memmove(r.word, stop, r.len - used);
    r.len -= used;
    r.word[r.len] = '\0';
    r.held = true;
  }
  return true;
}

// major << 8 | minor << 4 | patch of "V%d.%d.%d"; 0 when the word does not
// have that form, so that nothing indeterminate is ever used.
int headerVersion(const WordReader& r) {
  if (r.overlong || r.len == 0 || r.word[0] != 'V') return 0;
  const char* p = r.word + 1;
  const char* end = r.word + r.len;
  int n[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return 0;
      ++p;
    }
    p = parseNumber(p, end, &n[i]);
    if (!p) return 0;
  }
  // Unsigned, so that no value of the file can make the shift undefined.
  unsigned v = static_cast<unsigned>(n[0]) << 8 | static_cast<unsigned>(n[1]) << 4 |
               static_cast<unsigned>(n[2]);
  return static_cast<int>(v);
}

// A key and a value; both must convert and the key must be this item's.
// The control brings a value into its range; a ring ignores a value that is
// none of its items, and the item still counts as restored.
bool restoreItem(WordReader& r, const Item& item) {
  if (!nextWord(r)) return false;
  bool named = wordIs(r, item.key);
  switch (item.kind) {
    case Kind::Int: {
      int v;
      if (!readNumber(r, &v) || !named) return false;
      ui::setValue(panelMain, item.ctrl, v);
      return true;
    }
    case Kind::Double: {
      double v;
      if (!readNumber(r, &v) || !named) return false;
      ui::setValue(panelMain, item.ctrl, v);
      return true;
    }
    case Kind::Float: {
      float v;
      if (!readNumber(r, &v) || !named) return false;
      ui::setValue(panelMain, item.ctrl, v);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Writing

// Appends "KEY value\n" as "%d" or "%.4f" in the C locale would write it:
// other copies of the program read these files too.
bool appendItem(std::string& text, const Item& item) {
  char value[400];  // "%.4f" of the largest double needs 315
  std::to_chars_result out{};
  if (item.kind == Kind::Int) {
    int v = 0;
    if (ui::getValue(panelMain, item.ctrl, &v) != UI_OK) return false;
    out = std::to_chars(value, value + sizeof value, v);
  } else {
    double v = 0;
    if (item.kind == Kind::Float) {
      float f = 0;
      if (ui::getValue(panelMain, item.ctrl, &f) != UI_OK) return false;
      v = f;
    } else if (ui::getValue(panelMain, item.ctrl, &v) != UI_OK) {
      return false;
    }
    out = std::to_chars(value, value + sizeof value, v, std::chars_format::fixed, 4);
  }
  if (out.ec != std::errc{}) return false;
  text += item.key;
  text += ' ';
  text.append(value, out.ptr);
  text += '\n';
  return true;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A link is followed, so that saving through it replaces the file it names
// and leaves the link in place.
std::string saveTarget(const char* path) {
  struct stat st;
  char resolved[PATH_MAX];
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path, resolved)) return resolved;
  return path;
}

// The folder part of a path with its final slash, or "" for a bare name.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new file in the target's folder (a rename is only atomic within one
// file system), under a name no other save uses: the process id keeps two
// copies apart, O_EXCL a leftover of a crashed save.
int createTemporary(const std::string& folder, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + ".qt4410-save-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
            ".tmp";
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes the rename itself survive a power loss; the file is in place
// whether or not this succeeds.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int SaveSettings(const char* path) {
  if (!path || !*path) return 0;
  std::string text = kHeader;
  for (const Item& item : kItems)
    if (!appendItem(text, item)) return 0;

  const std::string target = saveTarget(path);
  const std::string folder = folderOf(target);
  std::string temporary;
  int fd = createTemporary(folder, &temporary);
  if (fd < 0) return 0;
  // The new file gets the permissions the user gave the one it replaces.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  // Only a file that is whole on the disk may take the old one's place: a
  // full disk or a crash before the rename leaves the old file as it was.
  bool whole = writeAll(fd, text) && ::fsync(fd) == 0;
  whole = ::close(fd) == 0 && whole;
  if (!whole || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return 0;
  }
  syncFolder(folder);
  return 1;
}

int RestoreSettingsFrom(std::FILE* file) {
  if (!file) return -1;
  WordReader r{file};
  // The header's two words are consumed whatever they are; only a negative
  // version of our own tag is worth a remark.
  if (nextWord(r)) {
    bool ours = wordIs(r, kTag);
    int version = 0;
    if (nextWord(r) && ours) version = headerVersion(r);
    if (version < 0) std::fputs("settings.cfg file obsolete version\n", stdout);
  }
  int failures = 0;
  for (const Item& item : kItems)
    if (!restoreItem(r, item)) ++failures;
  return failures;
}

int RestoreSettings(const char* path) {
  std::FILE* file = path ? std::fopen(path, "r") : nullptr;
  if (!file) return -1;
  int failures = RestoreSettingsFrom(file);
  std::fclose(file);
  // A restored frequency changes the jitter in unit intervals.
  showJitterUi();
  return failures;
}

void FileSaveAs(int, int, void*, int) {
  char path[PATH_MAX];
  int chosen =
      ui::fileDialog("", kSaveAsName, "Choose a filename to save as:", true, path, sizeof path);
  if (chosen == VAL_EXISTING_FILE_SELECTED || chosen == VAL_NEW_FILE_SELECTED) SaveSettings(path);
}

void FileOpen(int, int, void*, int) {
  char path[PATH_MAX];
  int chosen = ui::fileDialog("", kOpenPattern, "Choose a file to open", false, path, sizeof path);
  if (chosen == VAL_EXISTING_FILE_SELECTED) RestoreSettings(path);
}

int InitializeConfig() {
  for (unsigned ch = 0; ch < kDacChannels; ++ch) dac_write(ch, kStartupLevels[ch]);
  CB_Frequency(panelMain, PANELMAIN_FREQUENCY, EVENT_VAL_CHANGED, nullptr, 0, 0);
  ui::setFocus(panelMain, PANELMAIN_FREQUENCY);
  applyJitterAtConnection();
  return 0;
}
