// The two MAX14662 signal switches, the 4K50 rate-divider chip and the
// LM71 temperature sensor. The state words are the only record of what the
// switches hold: change a word, then send it.
#pragma once

// Switch 1: bits 0-1 4K20 phase, 2 CML, 3 4K20 enable, 5 PRBS reset,
// 6 4K30 reset. Switch 2: bit 0 digital select P, 1 analog select N, 2-3
// and 6 the 4K70 gain code, 4-5 the external-source select.
extern unsigned switchState1, switchState2;
extern int rateDivisor;

// 1 sends switchState1's low byte to switch 1; any other value switchState2's to switch 2.
void writeSwitch(int which);
void switchMax14662Dump();
// Stores the divisor and sends its low byte; no presence test.
void setRateDivisor(int divisor);
void rateDivDump();
// Degrees C; 3.14159 without any traffic while channel A is closed.
float measureTemp();
// The same read for a display that must not show a wrong value: 1 with
// *celsius set when the sensor's two bytes came back whole, else 0 (the
// failure is logged by the SPI engine).
int readTemp(float* celsius);
// The temperature of an LM71 word: bits 15..2 two's complement, 1/32 degree.
float lm71Celsius(unsigned word);
void tempBIST();
// Back to the start state (tests).
void switchesReset();
