// A graph that notifies a real window of the Qt loop: the application's usual way of
// learning that playback has ended. The graph posts through the platform's window
// messages by itself; the program installs nothing.
#include "platform/dshow/graph.h"
#include "platform/win/loop/message_queue.h"
#include "test_filters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

using namespace testf;

TEST(NotifyWindow, GraphEventsReachAWindowOnTheQtLoop) {
  int argc = 1;
  char name[] = "notify_window_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  auto control = CComPtr<IMediaControl>::From(graph.Get());
  auto events = CComPtr<IMediaEventEx>::From(graph.Get());
  CNumberSource* source = CNumberSource::Create(5);
  CRecordingRenderer* renderer = CRecordingRenderer::Create();
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer, u"Renderer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Out(), renderer->In(), nullptr), S_OK);

  constexpr UINT kGraphNotify = WM_APP + 1;
  bool complete = false;
  int notifications = 0;
  HWND window = pel::CreateMessageWindow("GraphWindow", "", [&](HWND, UINT msg, WPARAM, LPARAM lp) -> LRESULT {
    if (msg != kGraphNotify) return 0;
    ++notifications;
    EXPECT_EQ(lp, 42);
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_COMPLETE) {
        complete = true;
        QCoreApplication::quit();
      }
      events->FreeEventParams(code, p1, p2);
    }
    return 0;
  });
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphNotify, 42), S_OK);
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  ASSERT_EQ(CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  QTimer::singleShot(10000, &app, &QCoreApplication::quit);  // a lost notification fails, not hangs
  app.exec();

  EXPECT_TRUE(complete);
  EXPECT_GE(notifications, 1);
  control->Stop();
  events->SetNotifyWindow(0, 0, 0);
  DestroyWindow(window);
  source->Release();  // the references Create gave the test
  renderer->Release();
}
