// A runtime folder of the test's own, where the single-instance lock lives,
// so test processes running side by side never see each other's lock.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class PrivateRunDir {
 public:
  PrivateRunDir() {
    char tmpl[] = "/tmp/qt4410-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~PrivateRunDir() {
    std::remove((path_ + "/com_korvelix_apps_QS4410-QT.lock").c_str());
    std::remove((path_ + "/trace.txt").c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
