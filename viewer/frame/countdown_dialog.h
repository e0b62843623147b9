// The countdown dialog of the idle shutdown (dialog resource 193): "しばらく操作がないので終了します。",
// "終了まで" n "秒" and the button "キャンセル"; the count goes down once a second.
#pragma once

class QWidget;

namespace frame {

inline constexpr int kIdleCountdownResource = 193;
inline constexpr int kIdCancel = 2;

// Runs the dialog modally over parent (centred on it, the product name as caption) with the
// count starting at seconds: 0 when the count ran out, kIdCancel when it was cancelled.
int RunCountdownDialog(QWidget* parent, int seconds);

// The count's text: "終了まで" n "秒".
const char* CountdownPrefix();
const char* CountdownSuffix();

}  // namespace frame
