// The jitter controls: source, switch gain, internal level with its
// picosecond read-out, the two peaking controls, the skews, the service
// panel's output-2 EF control, and the rate divisor. They act on the switch
// words, the DACs and the divider chip; this file keeps no state.
#pragma once

// Acts on commit and value-changed alike, so one user change reaches the
// hardware twice.
int CB_JitterControls(int panel, int control, int event, void* data, int eventData1,
                      int eventData2);
int CB_RateDivisor(int panel, int control, int event, void* data, int eventData1, int eventData2);

// The inserted jitter read-out in picoseconds for an internal level, in the
// float arithmetic the panel shows it with (about 10 x level).
float insertedJitterPs(float level);
// The switch-2 source bits of a jitter source, interactively and at connection
// (the two tables differ in the mixed sources and the fallback).
unsigned sourceBits(int source);
unsigned startupSourceBits(int source);
// The switch-2 gain bits (2, 3, 6) of a gain ring value.
unsigned gainBits(int gain);
// After a connection: the source and gain from the main panel, the 4K20 on,
// the resets pulsed for 50 ms, then the rate divisor.
void applyJitterAtConnection();

// The inserted jitter pk-pk in ps that the main panel's internal level
// gives: the one figure that the panel's read-outs, JITT:AMPL? and the
// snapshot show. The read-out's float arithmetic leaves a few 1e-7 ps where
// the panel shows 0.0; they are cut off here, so that level 0 is 0 ps.
double insertedJitter();
// The inserted jitter the ends of the internal level's range give, in ps.
void insertedJitterRange(double* lowPs, double* highPs);
// The internal level that gives ps (10 ps per unit of level); false when ps
// lies outside insertedJitterRange by more than tolerancePs (a figure typed
// at a read-out's precision may round past an end; it then takes the end).
bool levelForJitter(double ps, double tolerancePs, double* level);

// Unit intervals: one UI is one bit of the data rate (control/data_rate.h),
// the panel's output frequency unless the user chose another rate. Every UI
// figure converts here. The rate in Gbit/s.
double unitIntervalRateGhz();
// Peak-to-peak jitter in unit intervals of a rate: ps x GHz / 1000.
double jitterUi(double ps, double ghz);
double psToUi(double ps);
double uiToPs(double ui);
// insertedJitter in unit intervals.
double insertedJitterUi();
// Shows insertedJitter on both read-outs (ps and UI); called wherever the
// internal level or the rate changes.
void showInsertedJitter();
// The two read-outs take a typed figure: the internal level that gives it is
// set as the user would set it, or a box says why none can (out of reach:
// the reachable range); the read-out then shows what the level gives.
int CB_InsertedJitter(int panel, int control, int event, void* data, int eventData1,
                      int eventData2);
