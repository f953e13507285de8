#include "ui/host.h"
#include "ui/runtime.h"
#include "ui/runtime_model.h"

namespace ui {

using namespace model;

namespace {
void (*boxObserver)(const char* title, const char* text) = nullptr;
}

void setBoxObserver(void (*fn)(const char* title, const char* text)) { boxObserver = fn; }

int messageBox(const char* title, const char* text) {
  if (boxObserver) boxObserver(title ? title : "", text ? text : "");
  if (!host) return UI_ERR_NO_HOST;
  if (quitAsked) return UI_OK;  // nobody is left to read it
  ++popupDepth;
  host->messageBox(title ? title : "", text ? text : "");
  --popupDepth;
  return UI_OK;
}

int fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save, char* path,
               size_t size) {
  copyText("", path, size);
  if (!host || !path || size == 0 || quitAsked) return VAL_NO_FILE_SELECTED;
  ++popupDepth;
  int r = host->fileDialog(dir ? dir : "", nameOrPattern ? nameOrPattern : "", title ? title : "",
                           save, path, size);
  --popupDepth;
  path[size - 1] = '\0';
  if (r != VAL_EXISTING_FILE_SELECTED && r != VAL_NEW_FILE_SELECTED) {
    path[0] = '\0';
    return VAL_NO_FILE_SELECTED;
  }
  return r;
}

}  // namespace ui
