// The three MAX5715 quad DACs: twelve analog outputs numbered 0 to 11
// (chip = index / 4, channel = index % 4). A setting below 100.0 is volts;
// from 100.0 up it is a raw code plus 100.
#pragma once

// Full scale of each chip; must match the reference dac_init selects.
extern const float dacFullScale[3];

inline constexpr unsigned kDacChannels = 12;

// The 12-bit code a setting gives on a channel's chip (a raw code is not
// limited: its low 12 bits reach the chip).
unsigned dacCode(unsigned channel, float setting);
// Sends the setting's code when the instrument is present; an index above
// 11 is ignored.
void dac_write(unsigned channel, float setting);
int dac_init();
// The setting last sent to a channel since the chips were last set up;
// 0 when none was (or the index is above 11), else 1.
int dacLastSetting(unsigned channel, float* setting);
// Back to the start state (tests).
void dacReset();
void DACselfTest();
