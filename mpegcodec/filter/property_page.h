// The decoder's property page: the decoder's name, its version and the optimisation it
// runs with. It has no settings, never talks to the filter and changes nothing on Apply.
#pragma once

#include "platform/dshow/qt/property_pages.h"

namespace mpegcodec {

class CMpeg2DecoderProp final : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  static LONG LivePages();
  ~CMpeg2DecoderProp() override;

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;

 private:
  explicit CMpeg2DecoderProp(IUnknown* outer);
};

}  // namespace mpegcodec
