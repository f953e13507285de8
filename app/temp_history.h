// The board temperature since start, as the tick reads it, for the history
// window and its CSV file.
//  - One reading per tick goes in. While there is room each reading is one
//    point; when kTempHistoryMax points are full, neighbours are merged in
//    pairs (mean temperature, the earlier time) and each point from then on
//    takes twice as many readings. Memory is fixed whatever the run's length:
//    a week at two readings a second ends near 512 readings (4 min) a point.
//  - A point's time is that of its first reading, so the first point keeps
//    the start of the run; the latest reading is kept apart, unmerged.
//  - Times are the run-time clock's seconds (ui::clockSeconds).
//  - Readings closer than kTempSameMoment are one moment: a tick that fell
//    due while the start's own tick connected the unit comes right after
//    it. The later reading replaces the earlier, so no point repeats.
#pragma once

struct TempPoint {
  double seconds;
  float celsius;
};

inline constexpr int kTempHistoryMax = 4096;     // even: points merge in pairs
inline constexpr double kTempSameMoment = 0.25;  // seconds: half a tick

void tempHistoryAdd(double seconds, float celsius);
int tempHistorySize();
// Point i, oldest first; {0, 0} outside 0..size-1.
TempPoint tempHistoryAt(int i);
// The latest reading as it came; false before the first.
bool tempHistoryLatest(TempPoint* latest);
// The temperature axis of a plot of the history, in whole tens of degrees:
// every point and the latest reading inside with room to spare, so the line
// never runs along the frame, and both thresholds (50 and 70 C) always in
// view, so the bands say how far off they are.
void tempHistoryAxis(float* lo, float* hi);
// Readings per point at present (1 until the first merge).
int tempHistoryStride();
// Writes "time,seconds,celsius" and one line per point: the wall-clock time
// (ISO 8601 with zone), seconds since the first reading, degrees C. 1 when
// the whole file was written, else 0.
int tempHistoryWriteCsv(const char* path);
// Empty, as at start.
void tempHistoryReset();
