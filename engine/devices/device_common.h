// Graph steps the analogue and encoder models share beyond the hardware-encoder base: a
// registered filter added by friendly name or class, the decoder that a recording format
// names, and the tuner-setting modes of the device table.
#pragma once

#include "engine/devices/capture_device_base.h"

#include <string>

// The filter registered under that friendly name (legacy filter category), added under
// the same name; null (logged) when there is none or it could not be added.
IBaseFilter* AddRegisteredFilter(CCaptureDevice& device, const std::u16string& name);
// A filter of the class, added under the name; null (logged) on failure.
IBaseFilter* AddFilterOfClass(CCaptureDevice& device, const CLSID& clsid, const std::u16string& name);

// The four formats the hardware encoders make, compared without case; -1 for any other.
enum class HwFormat { None = -1, DivX = 0, Mpeg2 = 1, Mpeg4 = 2, Mpeg1 = 3 };
HwFormat HardwareFormat(const std::string& formatName);
// The software decoder that shows a hardware format ("VELMORA MPEG-2 Video Decoder" for
// MPEG-2 and for any other name).
const char16_t* HardwareFormatDecoder(HwFormat format);

// TunerSettingMode: 0 (force, stop 2), 1 (force, stop 0), 2 (no force, stop 2), 3 (no
// force, stop 0); another value leaves the device's tuning as it is.
void ApplyTunerSettingMode(CCaptureDevice& device, int mode);

// The pins of a filter in one direction, counted.
int OutputPinCount(IBaseFilter* filter);

// The interface of an object, or null.
template <typename I, typename From>
CComPtr<I> QueryFrom(From* from) {
  CComPtr<I> p;
  if (from) from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

// Drops the sound that piled up in an audio renderer: when its buffer fullness
// (percent) has reached the viewer's AudioDelayThreshold (1..99; other values never
// flush), its first input is flushed. True when it was flushed.
bool FlushAudioRendererAtThreshold(IBaseFilter* audioRenderer);

// The encoder's output format for a recording: through IAMStreamConfig on the pin, the
// first capability (records of 128 bytes) whose input size is width x height and whose
// subtype fits the format (MPEG-2 video, "MP4S", the MPEG-1 payload; DivX takes any
// other subtype) is set. E_NOINTERFACE without the interface or with other records,
// VFW_E_NO_ACCEPTABLE_TYPES when none fits, else the result of SetFormat.
HRESULT SetEncodedFormat(IPin* pin, LONG width, LONG height, HwFormat format);
