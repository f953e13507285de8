#include "app/qt/sequence/test_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include "app/qt/sequence/peers_part.h"
#include "app/qt/sequence/tolerance_settings.h"
#include "settings/file_io.h"

namespace {

// Reads the files a test names, relative to folder.
TolReader readerAt(const QString& folder) {
  return [folder](const std::string& name, std::string* text, std::string* why) {
    const QString path = QDir(folder.isEmpty() ? QDir::currentPath() : folder)
                             .absoluteFilePath(QFile::decodeName(name.c_str()));
    return readSmallFile(QFile::encodeName(path).constData(), kTolMaxFileBytes, Links::Follow, text,
                         why) == 0
               ? 0
               : -1;
  };
}

bool fillDraft(const ToleranceSettings& settings, const PeersPart& peers, TolTest* draft,
               QString* why) {
  return settings.fill(draft, why) && peers.fill(draft, why);
}

}  // namespace

bool openTestFile(const QString& path, ToleranceSettings* settings, PeersPart* peers,
                  TestFile* file, TolTest* test, QString* why) {
  std::string err;
  if (tolReadLocal(QFile::encodeName(path).toStdString(), test, &err) != 0) {
    *why = QString::fromStdString(err);
    return false;
  }
  settings->show(*test);
  peers->show(*test);
  file->path = path;
  file->folder = QFileInfo(path).absolutePath();
  settings->setFileName(path);
  return true;
}

bool testFromFields(const ToleranceSettings& settings, const PeersPart& peers, const TestFile& file,
                    TolTest* test, QString* why) {
  TolTest draft;
  if (!fillDraft(settings, peers, &draft, why)) return false;
  // The fields go the way a file goes, so they are checked as one is.
  std::string err;
  if (tolParse(tolJson(draft), readerAt(file.folder), test, &err) != 0) {
    *why = QString::fromStdString(err);
    return false;
  }
  test->name = file.path.isEmpty() ? "(not saved)" : QFile::encodeName(file.path).toStdString();
  return true;
}

bool saveTestFile(const QString& path, ToleranceSettings* settings, PeersPart* peers,
                  TestFile* file, QString* why) {
  TolTest draft;
  if (!fillDraft(*settings, *peers, &draft, why)) return false;
  // A name picked while the test had no file becomes relative when it lies
  // under the new folder.
  const QDir from(file->folder.isEmpty() ? QDir::currentPath() : file->folder);
  const QString folder = QFileInfo(path).absolutePath();
  auto rebase = [&](std::string* name) {
    if (name->empty()) return;
    const QString given = QFile::decodeName(name->c_str());
    QString moved = QDir(folder).relativeFilePath(from.absoluteFilePath(given));
    if (QDir::isAbsolutePath(given) && moved.startsWith("..")) moved = given;
    *name = QFile::encodeName(moved).toStdString();
  };
  rebase(&draft.templateName);
  rebase(&draft.sensitivityName);
  const std::string text = tolJson(draft);
  // Only a file that opens again is written.
  TolTest check;
  std::string err;
  if (tolParse(text, readerAt(folder), &check, &err) != 0) {
    *why = QString::fromStdString(err);
    return false;
  }
  if (saveSmallFile(QFile::encodeName(path).constData(), text, Links::Follow, &err) != 1) {
    *why = path + ": " + QString::fromStdString(err);
    return false;
  }
  file->path = path;
  file->folder = folder;
  settings->setFileName(path);
  settings->templateFile()->setText(QFile::decodeName(draft.templateName.c_str()));
  peers->sensitivity()->setText(QFile::decodeName(draft.sensitivityName.c_str()));
  return true;
}

QString testFileName(const TestFile& file, const QString& picked) {
  return file.folder.isEmpty() ? QFileInfo(picked).absoluteFilePath()
                               : QDir(file.folder).relativeFilePath(picked);
}

QString testLogFolder(const ToleranceSettings& settings, const TestFile& file) {
  QString folder = settings.logFolder();
  if (folder.isEmpty()) folder = file.folder;
  if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
  return folder;
}
