// The viewer's messages and questions on the screen. With a display a person sees, a
// message (ShowViewerMessage) is a message box and a countdown question (LockCapture's
// dialog 194) is its dialog, owned by the main window; on a machine without one (no
// application with a screen, or the offscreen and minimal platforms) a message is logged
// and a question is left to run out its count.
#pragma once

#include <string>

class QWidget;

namespace frame {

enum class MessageIcon { Information, Exclamation, Stop };

bool HasScreen();
// A modal message box over parent (or centred on the screen): the caption, the text, the
// icon and "OK".
void ShowScreenMessageBox(QWidget* parent, const std::string& caption, const std::string& text, MessageIcon icon);
// Installs the message sink and the countdown prompt of the program when HasScreen().
// Their owner is the main window while it exists.
void InstallScreenMessages();

}  // namespace frame
