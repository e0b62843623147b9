// What the skinned bars need of the main window, and the process-wide button-state
// provider. The main window implements IToolbarHost (a pressed button, a chosen channel
// item and a held repeat button arrive as commands) and IButtonStateProvider (the looks of
// every button), and publishes the provider while it lives.
#pragma once

#include <QImage>

#include <functional>
#include <string>

// The main window, as the bars see it.
class IToolbarHost {
 public:
  virtual ~IToolbarHost() = default;
  // WM_COMMAND with the id, sent (handled before the call returns).
  virtual void SendCommand(int id) = 0;
  // The tooltip of a button; empty for none.
  virtual std::string GetToolTipText(int id) = 0;
};

// How a toolbar asks for its buttons' looks.
class IButtonStateProvider {
 public:
  virtual ~IButtonStateProvider() = default;
  // The image group of the button (0 for buttons with one group).
  virtual int GetButtonImageGroup(int id) = 0;
  // 0 normal, 2 active (drawn pressed), 3 disabled.
  virtual int GetButtonState(int id) = 0;
};

inline constexpr int kToolButtonNormal = 0;
inline constexpr int kToolButtonHot = 1;
inline constexpr int kToolButtonActive = 2;
inline constexpr int kToolButtonDisabled = 3;

// The provider that toolbars without one of their own ask (null: none, every button then
// draws by the pointer alone).
inline IButtonStateProvider*& ButtonStateProviderSlot() {
  static IButtonStateProvider* provider = nullptr;
  return provider;
}
inline IButtonStateProvider* GetButtonStateProvider() { return ButtonStateProviderSlot(); }
inline void SetButtonStateProvider(IButtonStateProvider* provider) { ButtonStateProviderSlot() = provider; }

// The skin library's bitmap by resource id; a null image when the skin has none.
using SkinImageLoader = std::function<QImage(int resourceId)>;
