// The real program as a benchmark runs it (QT4410_EXE, set by the build), in
// a folder of its own: settings.cfg and the single-instance lock go there.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

inline void startProgram(QProcess* program, const QTemporaryDir& dir, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", dir.path());
  program->setProcessEnvironment(env);
  program->setWorkingDirectory(dir.path());
  program->start(QT4410_EXE, args);
}

// SIGTERM, which ends it as Exit does: 0 when it ended so in time, else 1.
inline int stopProgram(QProcess* program, int timeoutMs) {
  program->terminate();
  if (!program->waitForFinished(timeoutMs)) program->kill();
  return program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0 ? 0 : 1;
}
