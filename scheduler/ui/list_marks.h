// The small pictures of the manager's lists and of its tray icon, drawn with QPainter
// when first asked for (no picture files): the reservation list's conflict and
// repetition marks (20 x 16), the keyword results' marks (16 x 16) and the tray icon per
// scheduler state. The same index always gives the same pixels.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace quillon {

// The reservation list's image strip: 0 blank, 1 overridden by a higher priority,
// 2 in the way of the selected one but not overridden, 4 weekly (or any other days
// mask), 5 Monday-Thursday, 6 Monday-Friday, 7 Monday-Saturday, 8 every day.
QPixmap ReservationListMark(int image);
// The keyword results' marks: 0 blank, 1 already reserved by hand, 2 overridden by a
// reservation with priority over it.
QPixmap ResultListMark(int mark);
// The tray icon: 0 and 1 idle, 2 a reservation is prepared, 3 recording.
QIcon TrayStateIcon(int state);
// Which picture a state shows (0, 1 -> 0; 2 -> 2; 3 -> 3).
int TrayPictureOf(int state);

// The lists' date text "MM/DD （曜）" with the Japanese weekday, whatever the locale.
QString ListDateText(int month, int day, int weekday);

// Calls seen with the row under every mouse press on the list (null off the rows)
// before the list itself handles the press.
void WatchPresses(QTreeWidget* list, std::function<void(QTreeWidgetItem*)> seen);

}  // namespace quillon
