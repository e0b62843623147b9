// The countdown dialogs: a dialog resource's texts and buttons with a count that goes down
// once a second and ends the dialog when it runs out.
//  193, the idle shutdown: "しばらく操作がないので終了します。", "終了まで" n "秒", "キャンセル".
//  194, LockCapture during a recording: "予約録画を開始しようとしています。" /
//       "現在行っている録画を継続し、予約を削除しますか？" with "はい(&Y)" (6) and "いいえ(&N)"
//       (7); its count runs invisibly.
//  195, the message dialog: a text and "OK" (1); its count runs invisibly.
#pragma once

#include <string>

class QWidget;

namespace frame {

inline constexpr int kIdleCountdownResource = 193;
inline constexpr int kLockCaptureResource = 194;
inline constexpr int kMessageResource = 195;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Runs the idle shutdown's dialog modally over parent (centred on it, the product name as
// caption) with the count starting at seconds: 0 when the count ran out, kIdCancel when it
// was cancelled.
int RunCountdownDialog(QWidget* parent, int seconds);
// Dialog 194: kIdYes, kIdNo, kIdCancel (closed, Escape) or 0 (the count ran out).
int RunLockCaptureDialog(QWidget* parent, int seconds);
// Dialog 195 with text: kIdOk, kIdCancel (closed, Escape) or 0 (the count ran out).
int RunMessageDialog(QWidget* parent, const std::string& text, int seconds);
// The dialog of a resource (193, 194 or 195; 195 with text): as above, -1 for another one.
int RunResourceDialog(QWidget* parent, int resourceId, int seconds, const std::string& text = {});

// The count's text: "終了まで" n "秒".
const char* CountdownPrefix();
const char* CountdownSuffix();

}  // namespace frame
