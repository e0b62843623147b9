#include "viewer/frame/window_place.h"

#include "foundation/log/log_reg_key.h"
#include "interface/app_controller.h"
#include "interface/settings.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

PEL_TRACE_CHANNEL(frame);

namespace {

constexpr const char* kPlaceValues[4] = {"LastWindowPlaceTV", "LastWindowPlaceMini", "LastWindowPlaceClipShelf",
                                         "LastWindowPlaceEPG"};

void ViewModeAndSlot(int& viewMode, int& slot) {
  viewMode = kViewModeSingle;
  slot = 0;
  if (IAppController* c = GetAppController()) {
    viewMode = c->GetViewMode() == kViewModeSeveral ? kViewModeSeveral : kViewModeSingle;
    slot = c->GetSharedStateSlot();
  }
}

std::string ThisGeneralKey() {
  int viewMode = 0, slot = 0;
  ViewModeAndSlot(viewMode, slot);
  return GeneralKeyPath(viewMode, slot);
}

std::unique_ptr<WindowPlaceTable>& ProcessTable() {
  static std::unique_ptr<WindowPlaceTable> table;
  return table;
}

}  // namespace

RECT DefaultPlaceRect(PlaceIndex index) {
  switch (index) {
    case PI_TV: return RECT{0, 0, 648, 598};
    case PI_Mini: return RECT{0, 0, 328, 269};
    case PI_ClipShelf:
    case PI_EPG: return RECT{0, 0, 995, 600};
  }
  return RECT{0, 0, 0, 0};
}

std::string GeneralKeyPath(int viewMode, int slot) {
  std::string key = kGeneralKey;
  if (viewMode == kViewModeSeveral) key += std::to_string(slot);
  return key;
}

RECT CenterRect(const RECT& rect, const RECT& area) {
  const LONG width = rect.right - rect.left;
  const LONG height = rect.bottom - rect.top;
  RECT r;
  r.left = (area.left + area.right) / 2 - width / 2;
  r.top = (area.top + area.bottom) / 2 - height / 2;
  r.right = r.left + width;
  r.bottom = r.top + height;
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

RECT PrimaryMonitorWorkspaceRect() {
  QRect monitor(0, 0, 1024, 768), work = monitor;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      monitor = screen->geometry();
      work = screen->availableGeometry();
    }
  const int dx = monitor.x() - work.x(), dy = monitor.y() - work.y();
  return RECT{monitor.x() + dx, monitor.y() + dy, monitor.x() + monitor.width() + dx,
              monitor.y() + monitor.height() + dy};
}

WindowPlaceTable LoadWindowPlaceTable(int viewMode, int slot, const RECT& area) {
  WindowPlaceTable t;
  t.viewMode = viewMode;
  t.slot = slot;
  for (int i = 0; i < 4; ++i) {
    t.rects[i] = DefaultPlaceRect(static_cast<PlaceIndex>(i));
    t.usesDefault[i] = true;
  }
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  const std::string path = GeneralKeyPath(viewMode, slot);
  if (SUCCEEDED(key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ))) {
    for (int i = 0; i < 4; ++i) {
      BYTE bytes[16] = {};
      DWORD size = sizeof bytes;
      if (FAILED(key.QueryBinaryValue(kPlaceValues[i], bytes, &size))) continue;
      if (size != sizeof bytes) {
        PEL_TRACE(frame, "%s has %u bytes, not 16: the default rectangle is used", kPlaceValues[i],
                  static_cast<unsigned>(size));
        continue;
      }
      std::int32_t v[4];
      std::memcpy(v, bytes, sizeof v);
      const RECT r{v[0], v[1], v[2], v[3]};
      if (r.right - r.left != 0 && r.bottom - r.top != 0) {
        t.rects[i] = r;
        t.usesDefault[i] = false;
      }
    }
    DWORD v = 0;
    if (SUCCEEDED(key.QueryDWORD(pel::reg::kShowCaptionBar.prefix, &v))) t.captionBar = v != 0;
    if (SUCCEEDED(key.QueryDWORD(pel::reg::kLastShowModeClipShelf.prefix, &v)))
      t.clipShelfMaximized = v != 0;
    if (SUCCEEDED(key.QueryDWORD(pel::reg::kLastShowModeEpg.prefix, &v))) t.epgMaximized = v != 0;
  }
  for (int i = 0; i < 4; ++i)
    if (t.usesDefault[i]) t.rects[i] = CenterRect(t.rects[i], area);
  return t;
}

LONG SaveWindowPlaceTable(const WindowPlaceTable& t) {
  const std::string path = GeneralKeyPath(t.viewMode, t.slot);
  HKEY key = nullptr;
  LONG e = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) {
    PEL_TRACE(frame, "window placement not saved: %s cannot be opened (%ld)", path.c_str(), static_cast<long>(e));
    return e;
  }
  LONG first = ERROR_SUCCESS;
  auto keep = [&](LONG r, const char* name) {
    if (r != ERROR_SUCCESS) {
      PEL_TRACE(frame, "window placement value %s not written (%ld)", name, static_cast<long>(r));
      if (first == ERROR_SUCCESS) first = r;
    }
  };
  auto writeDword = [&](const char* name, DWORD v) {
    keep(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), name);
  };
  for (int i = 0; i < 4; ++i) {
    if (!t.changed[i]) continue;
    const std::int32_t v[4] = {t.rects[i].left, t.rects[i].top, t.rects[i].right, t.rects[i].bottom};
    keep(RegSetValueExA(key, kPlaceValues[i], 0, REG_BINARY, reinterpret_cast<const BYTE*>(v), sizeof v),
         kPlaceValues[i]);
    if (i == PI_ClipShelf)
      writeDword(pel::reg::kLastShowModeClipShelf.prefix, t.clipShelfMaximized ? 1 : 0);
    if (i == PI_EPG) writeDword(pel::reg::kLastShowModeEpg.prefix, t.epgMaximized ? 1 : 0);
  }
  writeDword(pel::reg::kShowCaptionBar.prefix, t.captionBar ? 1 : 0);
  RegCloseKey(key);
  return first;
}

WindowPlaceTable& GetWindowPlaceTable() {
  auto& table = ProcessTable();
  if (!table) {
    int viewMode = 0, slot = 0;
    ViewModeAndSlot(viewMode, slot);
    table = std::make_unique<WindowPlaceTable>(LoadWindowPlaceTable(viewMode, slot, PrimaryMonitorWorkspaceRect()));
    static const bool registered = [] {
      std::atexit(&SaveProcessWindowPlaceTable);
      return true;
    }();
    (void)registered;
  }
  return *table;
}

void SaveProcessWindowPlaceTable() {
  if (auto& table = ProcessTable()) SaveWindowPlaceTable(*table);
}

void ResetProcessWindowPlaceTable() { ProcessTable().reset(); }

void TakeModePlacement(WindowPlaceTable& t, int displayMode, const RECT& normal, bool maximized) {
  int i = -1;
  switch (displayMode) {
    case DM_TV: i = PI_TV; break;
    case DM_MiniTV: i = PI_Mini; break;
    case DM_Recordings:
      i = PI_ClipShelf;
      t.clipShelfMaximized = maximized;
      break;
    case DM_Guide:
      i = PI_EPG;
      t.epgMaximized = maximized;
      break;
    default: return;
  }
  t.rects[i] = normal;
  t.changed[i] = true;
}

RECT ModeRect(const WindowPlaceTable& t, int displayMode) {
  switch (displayMode) {
    case DM_TV: return t.rects[PI_TV];
    case DM_MiniTV: return t.rects[PI_Mini];
    case DM_Recordings: return t.rects[PI_ClipShelf];
    case DM_Guide: return t.rects[PI_EPG];
    default: return t.fullScreen;
  }
}

int NormalizeWindowMode(DWORD stored) {
  switch (stored) {
    case DM_TV:
    case DM_MiniTV:
    case DM_FullScreen:
    case DM_Recordings:
    case DM_Guide: return static_cast<int>(stored);
    default: return DM_TV;
  }
}

bool ReadGeneralDWORD(const char* name, DWORD& value) {
  return ReadRegDWORD(HKEY_CURRENT_USER, ThisGeneralKey().c_str(), name, value);
}

LONG WriteGeneralDWORD(const char* name, DWORD value) {
  HKEY key = nullptr;
  const std::string path = ThisGeneralKey();
  LONG e = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                           &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  e = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) PEL_TRACE(frame, "%s not written to %s (%ld)", name, path.c_str(), static_cast<long>(e));
  return e;
}

int ReadLastWindowMode() {
  DWORD v = DM_TV;
  ReadGeneralDWORD(pel::reg::kLastWindowMode.prefix, v);
  return NormalizeWindowMode(v);
}

void WriteLastWindowMode(int mode) {
  WriteGeneralDWORD(pel::reg::kLastWindowMode.prefix, static_cast<DWORD>(mode));
}

DWORD QueryUserSetting(const char* name, DWORD defaultValue) {
  DWORD v = defaultValue;
  ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, name, v);
  return v;
}

int GetAspectRatioIndex() {
  DWORD v = 0x403;
  ReadRegDWORD(HKEY_CURRENT_USER, kRendererKey, pel::reg::kAspectRatio.name, v);
  return v == 0x1009 ? 1 : 0;
}
