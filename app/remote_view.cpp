#include "app/remote_view.h"

#include <cstdio>

#include "app/shell.h"
#include "ui/runtime.h"

void showRemoteClients(int clients) {
  if (panelMain < 0) return;
  char title[160];
  if (clients > 0)
    std::snprintf(title, sizeof title, "%s   [Remote: %d client%s]", kWindowTitle, clients,
                  clients == 1 ? "" : "s");
  else
    std::snprintf(title, sizeof title, "%s", kWindowTitle);
  ui::setPanelTitle(panelMain, title);
}
