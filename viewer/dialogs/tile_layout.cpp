#include "viewer/dialogs/tile_layout.h"

#include "coordination/StateBoard/state_board.h"
#include "foundation/content/content_host.h"
#include "platform/win/trace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

PEL_TRACE_CHANNEL(tile);

QRect TileRect(int count, int index, int W, int H) {
  if (count < 1 || count > 6 || index < 0 || index >= count) return {};
  const int hw = W / 2, hh = H / 2, tw = W / 3, th = H / 3;
  struct Edges {
    int l, t, r, b;
  };
  // One row per grid; the six-viewer grid's middle tiles end one pixel apart on purpose.
  const Edges table[6][6] = {
      {{0, 0, W, H}},
      {{0, 0, hw + 1, H}, {hw + 1, 0, W, H}},
      {{0, 0, hw + 1, H}, {hw + 1, 0, W, hh}, {hw + 1, hh, W, H}},
      {{0, 0, hw + 1, hh}, {hw + 1, 0, W, hh}, {0, hh, hw + 1, H}, {hw + 1, hh, W, H}},
      {{0, 0, hw + 1, hh}, {hw + 1, 0, W, th}, {0, hh, hw + 1, H}, {hw + 1, th, W, 2 * th}, {hw + 1, 2 * th, W, H}},
      {{0, 0, tw + 1, hh},
       {tw + 1, 0, 2 * tw + 1, hh},
       {2 * tw, 0, W, hh},
       {0, hh, tw + 1, H},
       {tw + 1, hh, 2 * tw, H},
       {2 * tw + 1, hh, W, H}},
  };
  const Edges e = table[count - 1][index];
  return QRect(QPoint(e.l, e.t), QSize(e.r - e.l, e.b - e.t));
}

bool FindTilePosition(const unsigned long* mainWindows, int slotCount, int slot, int& index, int& count) {
  index = -1, count = -1;
  bool own = false;
  int n = 0;
  for (int i = 0; i < slotCount; ++i) {
    if (!mainWindows[i]) continue;
    if (i == slot) index = n, own = true;
    ++n;
  }
  count = n;
  return own;
}

bool FindTilePosition(int slot, int& index, int& count) {
  ULONG windows[DllSh::kStateBoardSlots] = {};
  if (FAILED(GetStateBoard().GetDataAll(DllSh::DI_MainWindow, windows, DllSh::kStateBoardSlots))) {
    index = -1, count = -1;
    PEL_TRACE(tile, "the shared state cannot be read: nothing is tiled");
    return false;
  }
  unsigned long values[DllSh::kStateBoardSlots];
  for (int i = 0; i < DllSh::kStateBoardSlots; ++i) values[i] = windows[i];
  return FindTilePosition(values, DllSh::kStateBoardSlots, slot, index, count);
}

int CountAttachedViewers() {
  ULONG threads[DllSh::kStateBoardSlots] = {};
  if (FAILED(GetStateBoard().GetDataAll(DllSh::DI_ThreadId, threads, DllSh::kStateBoardSlots))) return 0;
  int n = 0;
  for (ULONG t : threads) n += t != 0;
  return n;
}

bool PlaceTile(QWidget* window, int count, int index, const QRect& workArea) {
  if (!window) return false;
  const QRect tile = TileRect(count, index, workArea.width(), workArea.height());
  if (tile.isEmpty()) return false;
  QRect target = tile.translated(workArea.topLeft());
  // Shown first, so that the window system has told the frame's size.
  if (!window->isVisible()) {
    const bool was = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, was);
  }
  // The tile takes the whole window, frame included; Qt places the client area.
  const QRect frame = window->frameGeometry(), client = window->geometry();
  target.adjust(client.left() - frame.left(), client.top() - frame.top(), client.right() - frame.right(),
                client.bottom() - frame.bottom());
  window->setGeometry(target);
  window->raise();
  return true;
}

bool TileViewerWindow(QWidget* window, int slot) {
  if (!window) return false;
  int index = -1, count = -1;
  if (!FindTilePosition(slot, index, count)) return false;
  if (count > 6) {
    PEL_TRACE(tile, "%d viewers show a main window, more than the grid holds: nothing moves", count);
    return false;
  }
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::screenAt(window->frameGeometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    PEL_TRACE(tile, "no screen: nothing is tiled");
    return false;
  }
  return PlaceTile(window, count, index, screen->availableGeometry());
}
