// What the main window shows of remote control: while clients are
// connected, the title says how many. The title is the one place that shows
// it without moving any of the panel's controls.
#pragma once

void showRemoteClients(int clients);
// The clients connected as last shown; 0 before any.
int remoteClientCount();
