// What the settings pages' tests share: a page of the library's resources in Qt WebEngine
// (offscreen) with a stand-in settings object in place of the dialog's argument. The
// stand-in is a script put in before the page's own: its two trees answer from a table of
// keys and values, record every write, and its service members answer from functions the
// test gives, by name without regard to case, as the real dispatch does. Alerts are kept.
#pragma once

#include "testkit/pump.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace pagetest {

// The stand-in settings object. __fake.trees is the table (keys are objects, numbers are
// DWORDs, strings are REG_SZ; the name "" is a key's default value); __fake.services maps a
// member name in lower case to {kind: 'method'|'get', fn}. __fake.writes gets
// [tree\path, name, value] for every put, [tree\path, '*deleteall'] for DeleteAllValues;
// __fake.calls gets [member, args...] for every service call.
inline const char* kFakeScript = R"JS(
(function () {
  var fake = { trees: { HKCU: {}, HKLM: {} }, services: {}, writes: [], calls: [], errors: [] };
  function lower(s) { return String(s).toLowerCase(); }
  function fail(what) { var e = new Error(what); e.hr = 0x80020003; fake.errors.push(what); throw e; }
  function Node(tree, path, data) { this.tree = tree; this.path = path; this.data = data; }
  Node.prototype.where = function () { return this.tree + (this.path ? '\\' + this.path : ''); };
  Node.prototype.names = function (kind) {
    var d = this.data;
    return Object.keys(d).filter(function (k) { return typeof d[k] === kind; }).sort();
  };
  Node.prototype.child = function (name, create) {
    var keys = Object.keys(this.data);
    for (var i = 0; i < keys.length; ++i)
      if (typeof this.data[keys[i]] === 'object' && lower(keys[i]) === lower(name))
        return new Node(this.tree, this.path ? this.path + '\\' + keys[i] : keys[i], this.data[keys[i]]);
    if (!create) return null;
    this.data[name] = {};
    return new Node(this.tree, this.path ? this.path + '\\' + name : name, this.data[name]);
  };
  function Value(name, dw, sz) { this.n = name; this.dw = dw; this.sz = sz; }
  Value.prototype.get = function (m) {
    switch (lower(m)) {
      case 'name': return this.n;
      case 'valuedword': return this.dw;
      case 'valuesz': return this.sz;
    }
    fail('CRegValue has no ' + m);
  };
  Node.prototype.get = function (m, a, b) {
    var d = this.data;
    switch (lower(m)) {
      case 'longprop': return typeof d[a] === 'number' ? d[a] : 0;
      case 'longprop2': return typeof d[a] === 'number' ? d[a] : b;
      case 'strprop': return typeof d[a] === 'string' ? d[a] : '';
      case 'strprop2': return typeof d[a] === 'string' ? d[a] : b;
      case 'existprop': return (typeof d[a] === 'number' || typeof d[a] === 'string') ? 1 : 0;
      case 'value_dword': { var n = this.names('number'); return a < n.length ? new Value(n[a], d[n[a]], '') : null; }
      case 'value_sz': { var s = this.names('string'); return a < s.length ? new Value(s[a], 0, d[s[a]]) : null; }
      case 'subkeycount': return this.names('object').length;
      case 'subkeysat': { var k = this.names('object'); if (a >= k.length) fail('SubKeysAt out of range'); return k[a]; }
      case 'keypath': return this.path;
      case 'keyname': return this.path.split('\\').pop();
    }
    fail('IRegKeys has no property ' + m);
  };
  Node.prototype.put = function (m, name, value) {
    switch (lower(m)) {
      case 'longprop':
        if (typeof value !== 'number' || !Number.isInteger(value)) fail('longProp put of ' + JSON.stringify(value));
        this.data[name] = value; fake.writes.push([this.where(), name, value]); return;
      case 'strprop':
        if (typeof value !== 'string') fail('strProp put of ' + JSON.stringify(value));
        this.data[name] = value; fake.writes.push([this.where(), name, value]); return;
    }
    fail('IRegKeys has no put ' + m);
  };
  Node.prototype.call = function (m, a) {
    switch (lower(m)) {
      case 'subkey': return this.child(a, true);
      case 'findsubkey': return this.child(a, false);
      case 'deleteallvalues': {
        var d = this.data;
        Object.keys(d).forEach(function (k) { if (typeof d[k] !== 'object') delete d[k]; });
        fake.writes.push([this.where(), '*deleteall']); return;
      }
      case 'deletevalue': delete this.data[a]; fake.writes.push([this.where(), '*delete', a]); return;
    }
    fail('IRegKeys has no method ' + m);
  };
  function Settings() {}
  function member(m, kind, args) {
    var s = fake.services[lower(m)];
    if (!s || s.kind !== kind) fail('the settings object has no ' + kind + ' ' + m);
    fake.calls.push([m].concat(args));
    return s.fn.apply(null, args);
  }
  Settings.prototype.get = function (m) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (lower(m) === 'reghkcu') return new Node('HKCU', '', fake.trees.HKCU);
    if (lower(m) === 'reghklm') return new Node('HKLM', '', fake.trees.HKLM);
    if (lower(m) === 'viewmode') {
      var st = fake.trees.HKLM.Setting;
      return st && typeof st.ViewMode === 'number' ? st.ViewMode : 0;
    }
    return member(m, 'get', args);
  };
  Settings.prototype.call = function (m) { return member(m, 'method', Array.prototype.slice.call(arguments, 1)); };
  Settings.prototype.put = function (m) { return member(m, 'put', Array.prototype.slice.call(arguments, 1)); };
  fake.settings = new Settings();
  // The last value written under path and name (undefined when none).
  fake.last = function (path, name) {
    for (var i = fake.writes.length - 1; i >= 0; --i)
      if (fake.writes[i][0] === path && fake.writes[i][1] === name) return fake.writes[i][2];
    return undefined;
  };
  fake.alerts = [];
  window.__fake = fake;
  window.pelorin = { ready: Promise.resolve(fake.settings), onClose: function () {}, close: function () {} };
})();
)JS";

class CRecordingPage final : public QWebEnginePage {
 public:
  explicit CRecordingPage(QWebEngineProfile* profile) : QWebEnginePage(profile) {}
  QStringList alerts;
  QStringList consoleErrors;

 protected:
  void javaScriptAlert(const QUrl&, const QString& msg) override { alerts << msg; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (level == ErrorMessageLevel) consoleErrors << QStringLiteral("%1:%2 %3").arg(source).arg(line).arg(message);
  }
};

inline bool WaitFor(const std::function<bool()>& pred, int ms = 20000) { return pel::testkit::LoopUntil(pred, ms); }

// One settings page with the stand-in argument. setup is script run before the page's own,
// after the stand-in is made: it fills __fake.trees and __fake.services.
class CPageUnderTest {
 public:
  CPageUnderTest(const QString& page, const QString& setup, QSize size = QSize(456, 500)) {
    profile_ = std::make_unique<QWebEngineProfile>();
    page_ = new CRecordingPage(profile_.get());
    view_ = std::make_unique<QWebEngineView>();
    view_->setPage(page_);
    QWebEngineScript fake;
    fake.setName(QStringLiteral("fake-settings"));
    fake.setInjectionPoint(QWebEngineScript::DocumentCreation);
    fake.setWorldId(QWebEngineScript::MainWorld);
    fake.setRunsOnSubFrames(false);
    fake.setSourceCode(QString::fromUtf8(kFakeScript) + QStringLiteral("\n(function(){\n") + setup +
                       QStringLiteral("\n})();"));
    page_->scripts().insert(fake);
    bool finished = false;
    QObject::connect(page_, &QWebEnginePage::loadFinished, [&](bool ok) {
      finished = true;
      loaded_ = ok;
    });
    view_->resize(size);
    view_->show();
    page_->load(QUrl(QStringLiteral("qrc:/peloptions/") + page));
    WaitFor([&] { return finished; });
    // The page's start runs on the load event; let what it queued run out.
    Js(QStringLiteral("0"));
  }
  ~CPageUnderTest() {
    view_.reset();
    delete page_;  // the page goes before its profile
    profile_.reset();
  }

  bool Loaded() const { return loaded_; }
  QWebEnginePage* Page() { return page_; }
  QVariant Js(const QString& script) {
    QVariant result;
    bool done = false;
    page_->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    WaitFor([&] { return done; });
    return result;
  }
  // Runs an action (which may return a promise) and waits until it and what it started ran.
  QVariant Act(const QString& script) {
    Js(QStringLiteral("window.__acted = false; (async function(){ %1 })().then("
                      "function(v){ window.__acted = {v: v === undefined ? null : v}; },"
                      "function(e){ window.__acted = {error: String(e && e.message || e)}; });")
           .arg(script));
    QVariant r;
    WaitFor([&] {
      r = Js(QStringLiteral("window.__acted"));
      return r.typeId() == QMetaType::QVariantMap;
    });
    const QVariantMap m = r.toMap();
    if (m.contains(QStringLiteral("error"))) ADD_FAILURE() << "action failed: " << m.value("error").toString().toStdString();
    return m.value(QStringLiteral("v"));
  }
  // The last value the page wrote under path ("HKCU\\Setting") and name; invalid when none.
  QVariant Written(const QString& path, const QString& name) {
    return Js(QStringLiteral("(function(){var v = __fake.last(%1, %2); return v === undefined ? null : v;})()")
                  .arg(Quote(path), Quote(name)));
  }
  QJsonArray Writes() { return Json(QStringLiteral("__fake.writes")); }
  QJsonArray Calls() { return Json(QStringLiteral("__fake.calls")); }
  QJsonArray Json(const QString& expr) {
    return QJsonDocument::fromJson(Js(QStringLiteral("JSON.stringify(%1)").arg(expr)).toString().toUtf8()).array();
  }
  void ClearRecords() { Js(QStringLiteral("__fake.writes = []; __fake.calls = [];")); page_->alerts.clear(); }
  QStringList Alerts() const { return page_->alerts; }
  QStringList Errors() { return page_->consoleErrors + Js(QStringLiteral("__fake.errors")).toStringList(); }
  void Shoot(const QString& name) {
    QDir().mkpath(QStringLiteral(PEL_BINARY_DIR "/screenshots"));
    WaitFor([] { return false; }, 300);  // the last drawing reaches the view
    view_->grab().save(QStringLiteral(PEL_BINARY_DIR "/screenshots/") + name);
  }
  static QString Quote(const QString& s) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
  }

 private:
  std::unique_ptr<QWebEngineProfile> profile_;
  CRecordingPage* page_ = nullptr;
  std::unique_ptr<QWebEngineView> view_;
  bool loaded_ = false;
};

// The browser engine's switches for a test process: no sandbox for root, no GPU offscreen.
inline void PrepareEngine() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  auto add = [&flags](const char* flag) {
    if (!flags.contains(flag)) flags += QByteArray(" ") + flag;
  };
  if (geteuid() == 0) add("--no-sandbox");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform.startsWith("offscreen") || platform.startsWith("minimal")) add("--disable-gpu");
  if (platform.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

}  // namespace pagetest

#define PAGES_TEST_MAIN()                   \
  int main(int argc, char** argv) {         \
    pagetest::PrepareEngine();              \
    QApplication app(argc, argv);           \
    ::testing::InitGoogleTest(&argc, argv); \
    return RUN_ALL_TESTS();                 \
  }

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
