#include "viewer/app/message_box.h"

#include <cstdio>

namespace {
MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}
}  // namespace

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

void ShowViewerMessage(const std::string& caption, const std::string& text) {
  if (Sink()) return Sink()(caption, text);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}
