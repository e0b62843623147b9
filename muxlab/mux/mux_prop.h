// The multiplexer's property page "Setting": the kind of stream, the pack size and the
// CBR wish, edited through IMpegMuxSettings, and the mux rate and streams as they were
// when the page connected. The controls carry the numbers of the page's layout as their
// object names ("1001" ... "1009").
#pragma once

#include "muxlab/mux/mux_filter.h"
#include "platform/dshow/qt/property_pages.h"

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace mpg2mux {

class CMpegMuxProp final : public CBasePropertyPage {
 public:
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object);
  CMpegMuxProp();
  ~CMpegMuxProp() override;
  // Pages alive in this process (the module stays loaded while there are any).
  static LONG LivePages();

  // A control's notification (the page's message handling): id 1001-1009, code as below.
  enum Notification { kClicked = 0, kKillFocus = 0x200 };
  void OnControl(int id, int notification);
  bool IsReadOnly() const { return readOnly_; }
  const MPEGMUX_SETTINGS& Edited() const { return edited_; }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;

 private:
  void InsertColumns();
  void RefreshControls(MPEGMUX_SETTINGS* settings);
  void UpdateEnables();
  void MarkDirty();

  IMpegMuxSettings* settings_ = nullptr;
  IBaseFilter* filter_ = nullptr;
  bool readOnly_ = false;
  MPEGMUX_SETTINGS current_;
  MPEGMUX_SETTINGS edited_;
  ULONGLONG muxRate_ = 0;
  std::vector<MPEGMUX_STREAMINFO> streams_;

  QRadioButton* radios_[5] = {};
  QLineEdit* packSize_ = nullptr;
  QLabel* muxRateLabel_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QCheckBox* cbr_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace mpg2mux
