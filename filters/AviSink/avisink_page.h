// "Basic Settings": the AVI writer's property page. Every change goes to the filter at
// once through IAviSinkConfig (the page has nothing left to apply) and the controls are
// filled again from the filter. The controls carry their dialog ids as object names
// ("1001" rate, "1003" scale, "1005" the frame rate shown, "1008" capture mode, "1009"
// first pass, "1011" audio preload, "1014" buffer size in MB, "1017" splitting, "1019"
// file part size in MB, "1024" a stream chunk file, "1025" its Add button); edits act
// when they lose the focus.
#pragma once

#include "filters/AviSink/avisink_config.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/qt/property_pages.h"

class QWidget;

class CAviSinkPropertyPage final : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  ~CAviSinkPropertyPage() override;

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;

 private:
  explicit CAviSinkPropertyPage(IUnknown* outer);
  void Fill();
  void Changed();
  IAviSinkConfig* config_ = nullptr;  // referenced while connected
};

namespace avisink {
const CFactoryTemplate& PageTemplate();
}  // namespace avisink
