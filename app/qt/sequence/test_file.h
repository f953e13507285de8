// The tolerance test's file as the Sequence window keeps it: opened into
// the settings and peers parts, the test their fields give (with the files
// it names read), and saved back. Names inside a test file are relative to
// its folder; saved elsewhere they stay relative, now to the new folder.
#pragma once

#include <QString>

#include "app/tolerance_file.h"

class PeersPart;
class ToleranceSettings;

struct TestFile {
  QString path;    // as opened or saved, "" none yet
  QString folder;  // its folder, absolute; "" none yet
};

// Each answers true, or false with *why.
bool openTestFile(const QString& path, ToleranceSettings* settings, PeersPart* peers,
                  TestFile* file, TolTest* test, QString* why);
bool testFromFields(const ToleranceSettings& settings, const PeersPart& peers, const TestFile& file,
                    TolTest* test, QString* why);
bool saveTestFile(const QString& path, ToleranceSettings* settings, PeersPart* peers,
                  TestFile* file, QString* why);
// A file the user picked, as the test names it: relative to the test's
// folder, or whole while the test has none.
QString testFileName(const TestFile& file, const QString& picked);
// Where a run's log goes: the settings' log folder, else the test's folder
// ("" the working folder), ending in '/'.
QString testLogFolder(const ToleranceSettings& settings, const TestFile& file);
