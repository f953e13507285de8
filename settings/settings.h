// The settings file: the eight front-panel items in a small text file,
// "settings.cfg" at start and exit, named configuration files from the File
// menu; and the push of the panel's settings to the instrument after every
// connection.
#pragma once

#include <cstdio>

// Writes the file; 1, or 0 when it could not be written whole (the previous
// file at that path is then left as it was).
int SaveSettings(const char* path);
// Reads the file into the main panel's controls; -1 when it cannot be
// opened, else the number (0 to 8) of items not restored.
int RestoreSettings(const char* path);
// The same reading from a stream open for reading (left open); -1 for none.
int RestoreSettingsFrom(std::FILE* file);
void FileSaveAs(int menuBar, int menuItem, void* data, int panel);
void FileOpen(int menuBar, int menuItem, void* data, int panel);
// The start-up DAC levels, the frequency, the focus, the switches with the
// reset pulse, and the divisor. Always 0.
int InitializeConfig();
