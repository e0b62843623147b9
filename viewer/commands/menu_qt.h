// Menus of the commands on Qt: a CMenuModel becomes a QMenu (popups, separators, checks,
// radio marks, greyed and bold items), shown below a button.
#pragma once

#include "viewer/commands/command_host.h"

#include <QPoint>

class QMenu;
class QWidget;

// Fills menu with the model's items; each command action carries its id as data (int).
void FillMenu(QMenu& menu, const CMenuModel& model);
// Shows the model at a global position (the left bottom corner of the button, x clamped
// at 0) and answers the chosen id, 0 when nothing was chosen.
WORD ShowMenuBelow(const CMenuModel& model, QWidget* owner, QPoint globalBottomLeft);
