// What the lists' tests share: a Qt application, a fresh recordings database of the
// instance root (the installer's schema), a channel table over its stations, a player
// that records what it was asked, a context over those, a page that records the
// functions it was called with, and PNG pictures of widgets under the build folder.
#pragma once

#include "foundation/channel_table.h"
#include "interface/app_controller.h"
#include "interface/play_graph.h"
#include "platform/db/database.h"
#include "platform/win/paths.h"
#include "testkit/pump.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"
#include "viewer/lists/lists_context.h"
#include "viewer/lists/osd_video_list.h"

#include <QApplication>
#include <QJsonDocument>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lists_test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "viewer_lists_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// An empty database with the installer's schema.
inline void FreshDatabase() {
  ASSERT_FALSE(pel::InstanceRoot().empty()) << "run through ctest (scripts/test-root)";
  const std::string db = pel::db::DatabasePath().string();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
  ASSERT_TRUE(pel::db::EnsureDatabaseService());
}

inline void Exec(const std::string& sql) { ASSERT_EQ(pel::testkit::Sql(sql), "") << sql; }

// Runs the event loop until done() holds; fails after a minute (a hang, not a speed check).
inline bool WaitFor(const std::function<bool()>& done) { return pel::testkit::PumpUntil(done, 60000); }

class CPageLog : public IOSDPage {
 public:
  bool CallPageFunction(const std::string& name, const QJsonArray& args) override {
    calls.push_back(name + QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString());
    raw.emplace_back(name, args);
    return true;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [n, a] : raw) out.push_back(n);
    return out;
  }
  void Clear() {
    calls.clear();
    raw.clear();
  }
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, QJsonArray>> raw;
};

class CPlayerLog : public IPlayGraph {
 public:
  HRESULT OpenContents(const std::vector<DWORD>& ids, bool fromHead) override {
    std::string line = fromHead ? "open head" : "open resume";
    for (DWORD id : ids) line += " " + std::to_string(id);
    log.push_back(line);
    return S_OK;
  }
  void Start(long mode) override { log.push_back("start " + std::to_string(mode)); }
  void Stop(bool clear) override { log.push_back(clear ? "stop keep" : "stop"); }
  PlayGraphState State() override { return state; }
  std::vector<std::string> log;
  PlayGraphState state = PS_Unknown;
};

class CTunerLog : public ITunerAccess, public IAppCallback {
 public:
  HRESULT SetChannel(DWORD kind, DWORD channel) override {
    log.push_back(std::to_string(kind) + ":" + std::to_string(channel));
    return S_OK;
  }
  void Notify(DWORD) override {}
  std::vector<std::string> log;
};

class CEventSourceLog : public IEventSource {
 public:
  void AddListener(IEventListener* l) override { listeners.push_back(l); }
  void RemoveListener(IEventListener* l) override { std::erase(listeners, l); }
  bool Notify(DWORD code) override {
    for (IEventListener* l : listeners)
      if (!l->OnEvent(code, this)) return false;
    return true;
  }
  std::vector<IEventListener*> listeners;
};

class CContext : public IListsContext {
 public:
  CContext() : table(&tuner, &tuner) {}
  CChannelTable* GetChannelTable() override { return &table; }
  bool IsRecording() override { return recording; }
  IPlayGraph* GetPlayGraph() override { return &player; }
  int GetDeviceNumber() override { return device; }
  IEventSource* GetEventSource() override { return &events; }
  void SetInfoText(const std::string& text) override { info.push_back(text); }

  CTunerLog tuner;
  CChannelTable table;
  CPlayerLog player;
  CEventSourceLog events;
  bool recording = false;
  int device = 2;
  std::vector<std::string> info;
};

// Writes the widget's picture to the build folder's shots/ and answers its path.
inline std::string Shot(QWidget& w, const std::string& name) {
  std::filesystem::create_directories(PEL_SHOT_DIR);
  const std::string path = std::string(PEL_SHOT_DIR) + "/" + name;
  EXPECT_TRUE(w.grab().save(QString::fromStdString(path))) << path;
  return path;
}

}  // namespace lists_test
