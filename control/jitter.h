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

// Peak-to-peak jitter in unit intervals of the data rate (control/data_rate.h)
// at a clock of ghz: ps x 1e-12 x rate; at the clock's own rate ps x GHz / 1000.
double jitterUi(double ps, double ghz);
// The inserted jitter as the main panel shows it, in unit intervals at the
// panel's frequency.
double insertedJitterUi();
// Shows insertedJitterUi beside the ps read-out; called wherever the ps
// read-out or the frequency changes.
void showJitterUi();
