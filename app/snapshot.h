// A snapshot for test reports: the state the program holds (panel settings,
// jitter, temperature, PLL, DACs, switches, divider, the run under way) as
// one JSON document,
// without asking the chips. docs/snapshot.schema.json describes it.
#pragma once

#include <string>

// The snapshot as JSON text, as File > "Save Snapshot..." writes it; with
// oneLine, the same document without line breaks (a remote response).
std::string snapshotJson(bool oneLine = false);
// Writes the snapshot to path; 1, or 0 when it could not be written whole.
int saveSnapshot(const char* path);
// File > "Save Snapshot...": asks for a file name and writes the snapshot.
void FileSaveSnapshot(int menuBar, int menuItem, void* data, int panel);
