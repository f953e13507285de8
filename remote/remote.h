// Remote control of the program by SCPI program messages: the face that the
// hosts' transports (sockets, a console) and the tests drive.
//  - execute() runs one program message on the caller's thread and returns
//    its response message without the terminator, or "" when it has none.
//    The caller must be the user-interface thread, outside every callback
//    and box, as for a tick; device work is done before execute() returns,
//    so "*OPC?" can answer at once.
//  - The responses of a message's queries are joined by ';'. A command
//    error (-1xx) ends the message there: the units after it do not run.
//    Execution errors (-2xx) leave the following units running.
//  - A box that a command raises is queued as -200 with the box's text.
//  - Device errors raised beneath this layer (diag/device_errors.h), by a
//    command or by a tick, enter the queue of the session that reads next,
//    with QUES event bit 4: after every program message, and before
//    SYST:ERR?, *ESR?, *STB? and STAT:QUES? answer (drainDeviceErrors).
//  - Each session (one client) has its own error queue and Standard Event
//    Status Register with its enable masks; the questionable and operation
//    registers are the instrument's and shared by all sessions.
//  - The SIMulate subsystem exists only once a SimFace is set (the program
//    sets one with --virtual); without it its headers are undefined (-113).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace remote {

// What the virtual instrument lets a script do and read. Every entry is
// set; each returns false when there is nothing to act on or read (no
// instrument plugged, an argument it does not take).
struct SimFace {
  enum FaultKind { FAIL, SHORT_READ, STRAY, UNPLUG };

  bool (*plugged)();
  bool (*plug)(bool on);  // plug in a new instrument, or unplug the one there is
  bool (*setTemperature)(double celsius);
  // Arms one fault on the nth call (1 = the next) of the named driver call,
  // e.g. "FT_Read".
  bool (*injectFault)(FaultKind kind, const char* call, int nth);
  void (*clearFaults)();
  bool (*pllRegister)(int reg, uint32_t* value);       // 0..31, as a read would give it
  bool (*pllFrequency)(double* hz);                    // front-panel frequency: 16 x PLL output
  bool (*dac)(int channel, double* volts, int* code);  // 0..11
  bool (*switchByte)(int which, int* byte);            // 1 or 2, as latched
  bool (*divisor)(int* divisor);                       // the divider chip's latch
};

int openSession();  // a client connected; returns its id (> 0)
void closeSession(int session);
int sessionCount();

// Executes one program message (the line without its LF / CR LF).
std::string execute(int session, std::string_view message);
// The transport discarded an input line that was too long (-363).
void inputOverrun(int session);

void reset();  // back to the start state (tests)

void setSimFace(const SimFace* face);  // nullptr: no SIMulate subsystem

}  // namespace remote
