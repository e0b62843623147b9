// An input pin that hands the bytes of each sample to where its filter puts them (a file,
// a connection, a buffer). A sample whose payload does not fit its buffer is refused; a
// hand-off that fails is an error of the stream (EC_ERRORABORT), never silently lost data.
#pragma once

#include "platform/dshow/filter.h"

class CByteSinkPin : public CRenderedInputPin {
 public:
  using CRenderedInputPin::CRenderedInputPin;

  HRESULT Receive(IMediaSample* sample) override;

 protected:
  // Puts n bytes away; S_OK or the error that ends the stream.
  virtual HRESULT Consume(const BYTE* p, LONG n) = 0;
  // Told of the error before the stream is ended (to say why).
  virtual void OnConsumeFailed(HRESULT) {}
};
