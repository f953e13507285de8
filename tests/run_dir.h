// A folder of the test's own, made the working folder and the runtime
// folder for the test's length: the single-instance lock and "settings.cfg"
// land there, so test processes running side by side never meet.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

class PrivateRunDir {
 public:
  PrivateRunDir() {
    char tmpl[] = "/tmp/qt4410-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
  }
  ~PrivateRunDir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror("chdir");
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, previous_;
};
