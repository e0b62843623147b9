#include "mpegcodec/filter/property_page.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <new>

namespace mpegcodec {

namespace {

std::atomic<LONG> gLivePages{0};

// The dialog's static text 1001 as the resource has it, and what the page shows there
// once the dialog is made.
constexpr const char* kOptimizationResource = "Automatically Optimization";
constexpr const char* kOptimizationShown = "Optimized for PentiumII and Athlon";

}  // namespace

CMpeg2DecoderProp::CMpeg2DecoderProp(IUnknown* outer)
    : CBasePropertyPage("MPEG-2 decoder page", outer, u"MPEG-2 Video Decoder") {
  ++gLivePages;
}

CMpeg2DecoderProp::~CMpeg2DecoderProp() { --gLivePages; }

LONG CMpeg2DecoderProp::LivePages() { return gLivePages.load(); }

CUnknown* CMpeg2DecoderProp::CreateInstance(IUnknown* outer, HRESULT* hr) {
  HRESULT local = S_OK;
  if (!hr) hr = &local;
  try {
    *hr = S_OK;
    return new CMpeg2DecoderProp(outer);
  } catch (const std::bad_alloc&) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
}

QWidget* CMpeg2DecoderProp::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel("VELMORA MPEG-2 Video Decoder", page));
  layout->addWidget(new QLabel("Version 1.0", page));
  auto* optimization = new QLabel(kOptimizationResource, page);
  optimization->setObjectName("1001");
  layout->addWidget(optimization);
  layout->addStretch(1);
  // What the dialog does when it is initialised.
  optimization->setText(kOptimizationShown);
  return page;
}

}  // namespace mpegcodec
