// While a run goes, the main-panel controls it drives are the run's: a
// change of one by the user (typed, dragged, stepped, or sent by a remote
// command) is refused, so the panel, the run's log and its plot keep saying
// what the unit does. Only a running run locks; a paused one leaves the
// panel free and applies its point again when it resumes.
//  - A tolerance test drives the inserted jitter: the jitter source, the
//    switch gain, the internal level (and the two read-outs, which set it)
//    and the frequency, which the jitter of a level depends on.
//  - A step list drives the controls of its columns: the frequency, the
//    jitter source, the rate divisor, the internal level (and its
//    read-outs) for a level column; an amplitude column drives the inserted
//    jitter, as a tolerance test does.
// The run's own changes go through runSetAsUser; everything else that sets
// a control as a user would meets the run-time's guard (runLockGuard).
#pragma once

#include <string>

// Sets a main-panel control as a user would (its callback sends it to the
// unit), as the run's own change: the lock lets it through.
void runSetAsUser(int ctrl, double v);

// Why a change of that main-panel control is refused now ("a step list
// drives the frequency: pause or stop it first"), "" when it is free.
std::string runLockReason(int ctrl);
// The same for a change of the whole panel (a configuration file), "" when
// nothing runs.
std::string runLockPanelReason();

// The run-time's guard (ui::setUserGuard): true refuses a user's change of
// a control a run drives, and keeps the reason for the status line.
bool runLockGuard(int panel, int ctrl);
// The last refusal, for the status line, while the run that refused still
// goes on and for kRunNoticeSeconds at most; "" otherwise.
std::string runLockNotice();
inline constexpr double kRunNoticeSeconds = 10;

// True while every setting the run in progress drives still holds what it
// held after the run's last change of the panel; false once the user
// changed one while the run was paused.
bool runValuesStand();

// File > "Open Configuration", refused while a run goes (a line on the
// status line says why); otherwise as the settings module opens one.
void runLockFileOpen(int menuBar, int menuItem, void* data, int panel);

void runLockReset();  // back to the start state (tests, shellReset)
