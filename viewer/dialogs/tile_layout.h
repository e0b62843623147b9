// Several viewers side by side: each viewer places its own main window as one tile of a
// grid over the work area, computed from the shared instance state, so the viewers agree on
// the grid without talking to each other.
#pragma once

#include <QRect>

class QWidget;

// Tile `index` of the grid for `count` viewers over a work area of the given size, relative
// to the work area's top-left corner. Empty when count is not 1..6 or index not 0..count-1.
QRect TileRect(int count, int index, int workWidth, int workHeight);

// index: the position of `slot` among the slots whose main-window value is non-zero, in
// slot order from 0; count: the number of those slots (both -1 before the scan). Answers
// whether the own slot has a main window. mainWindows holds slotCount values.
bool FindTilePosition(const unsigned long* mainWindows, int slotCount, int slot, int& index, int& count);
// The same over the shared instance state; false (index and count -1) when it cannot be read.
bool FindTilePosition(int slot, int& index, int& count);

// Slots in use: those whose user-interface thread value is non-zero; 0 when the shared
// state cannot be read.
int CountAttachedViewers();

// Places the window, raised and shown without activation, on its tile of the work area of
// the screen nearest to it; the window's frame (when it has one) is what fills the tile.
// Nothing moves when the own slot shows no main window, more than six do, or the state
// cannot be read. Answers whether the window was placed.
bool TileViewerWindow(QWidget* window, int slot);
// The placing step alone, for a known grid position and work area.
bool PlaceTile(QWidget* window, int count, int index, const QRect& workArea);
