// The transports' turns at the run-time: a transport whose work found
// another callback under way (ui::runAsCallback refused it) asks to be woken
// when the outermost callback returns. The run-time has one idle hook; this
// shares it among every transport.
#pragma once

namespace net {

void addIdleWaker(void (*wake)());
void removeIdleWaker(void (*wake)());

}  // namespace net
