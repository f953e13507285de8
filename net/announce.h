// The DNS-SD announcement (mDNS, through the Avahi daemon and
// libavahi-client) of the services the program serves, so that lab tools
// (`lxi discover -m`, a VISA browser) find the unit by name.
//  - Each transport that listens tells its service type and where; the
//    announced set follows what actually listens. A service on a loopback
//    address is not announced: nobody else could reach it.
//  - With no Avahi daemon running, one line says so and the program runs
//    on; the announcement starts if a daemon starts later.
//  - On a name taken by another host, the next free one ("QT4410 #2").
//  - stopAnnouncing() withdraws everything (at exit).
// Avahi's own client loop runs on a thread of the library's (its threaded
// poll); it touches only this file's list of services, under its lock.
#pragma once

#include <QHostAddress>
#include <string>
#include <vector>

namespace net {

void announce(const std::string& type, const QHostAddress& address, quint16 port,
              const std::vector<std::string>& txt = {});
void withdraw(const std::string& type);
void stopAnnouncing();

}  // namespace net
