#include "net/announce.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <QNetworkInterface>
#include <cstdio>
#include <map>

namespace net {

namespace {

struct Service {
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
  quint16 port = 0;
  std::vector<std::string> txt;
};

// Guarded by the poll's lock once the poll runs.
std::map<std::string, Service> services;
AvahiThreadedPoll* poll = nullptr;
AvahiClient* client = nullptr;
AvahiEntryGroup* group = nullptr;
char* name = nullptr;  // the instance name; avahi_free()

void say(const char* format, const char* detail) {
  std::fprintf(stderr, format, detail);
  std::fflush(stderr);
}

void publish(AvahiClient* c);

void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void*) {
  if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
  // Another host has the name: take the next one and announce again.
  char* next = avahi_alternative_service_name(name);
  avahi_free(name);
  name = next;
  avahi_entry_group_reset(g);
  publish(avahi_entry_group_get_client(g));
}

// (Re)announces every service; runs with the poll's lock held.
void publish(AvahiClient* c) {
  if (!c || avahi_client_get_state(c) != AVAHI_CLIENT_S_RUNNING) return;
  if (!group) group = avahi_entry_group_new(c, groupChanged, nullptr);
  if (!group) return;
  avahi_entry_group_reset(group);
  if (services.empty()) return;
  for (const auto& [type, s] : services) {
    AvahiStringList* txt = nullptr;
    for (const std::string& entry : s.txt) txt = avahi_string_list_add(txt, entry.c_str());
    const int st =
        avahi_entry_group_add_service_strlst(group, s.interface, s.protocol, AvahiPublishFlags(0),
                                             name, type.c_str(), nullptr, nullptr, s.port, txt);
    avahi_string_list_free(txt);
    if (st < 0) say("DNS-SD: cannot announce a service: %s\n", avahi_strerror(st));
  }
  const int st = avahi_entry_group_commit(group);
  if (st < 0) say("DNS-SD: cannot announce the services: %s\n", avahi_strerror(st));
}

void clientChanged(AvahiClient* c, AvahiClientState state, void*) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      publish(c);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name changes: announce again once it runs.
      if (group) avahi_entry_group_reset(group);
      break;
    case AVAHI_CLIENT_CONNECTING:
      say("%s\n", "DNS-SD announcement waits for an Avahi daemon: none runs");
      break;
    default:
      break;
  }
}

void start() {
  poll = avahi_threaded_poll_new();
  if (!poll) return;
  name = avahi_strdup("QT4410");
  int error = 0;
  // NO_FAIL: without a daemon the client waits for one instead of failing.
  client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, clientChanged,
                            nullptr, &error);
  if (!client) {
    say("DNS-SD announcement is off: %s\n", avahi_strerror(error));
    avahi_threaded_poll_free(poll);
    poll = nullptr;
    return;
  }
  avahi_threaded_poll_start(poll);
}

// Where a service on address is to be announced: the interface that has the
// address, or every one for the any-address.
bool placeOf(const QHostAddress& address, Service* s) {
  if (address.isLoopback()) return false;
  if (address == QHostAddress::Any) return true;
  const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6) {
    s->protocol = v6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
    return true;
  }
  s->protocol = v6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    for (const QNetworkAddressEntry& e : i.addressEntries())
      if (e.ip().isEqual(address)) s->interface = i.index();
  return true;
}

template <class Fn>
void changeServices(Fn fn) {
  if (poll) avahi_threaded_poll_lock(poll);
  fn();
  if (client) publish(client);
  if (poll) avahi_threaded_poll_unlock(poll);
}

}  // namespace

void announce(const std::string& type, const QHostAddress& address, quint16 port,
              const std::vector<std::string>& txt) {
  Service s;
  if (!placeOf(address, &s)) return;
  s.port = port;
  s.txt = txt;
  if (!poll) start();
  changeServices([&] { services[type] = s; });
}

void withdraw(const std::string& type) {
  changeServices([&] { services.erase(type); });
}

void stopAnnouncing() {
  if (poll) avahi_threaded_poll_stop(poll);
  // Freeing the client withdraws its groups from the daemon.
  if (client) avahi_client_free(client);
  if (poll) avahi_threaded_poll_free(poll);
  client = nullptr;
  group = nullptr;
  poll = nullptr;
  avahi_free(name);
  name = nullptr;
  services.clear();
}

}  // namespace net
