// The viewer's message boxes. The window layer shows them as dialogs; until then (and in
// offscreen runs) a message goes to standard error, and a sink set by the program's host
// (a test, the main window later) sees each caption and text.
#pragma once

#include <functional>
#include <string>

using MessageSink = std::function<void(const std::string& caption, const std::string& text)>;
// Replaces the sink; an empty one restores standard error.
void SetMessageSink(MessageSink sink);
void ShowViewerMessage(const std::string& caption, const std::string& text);
