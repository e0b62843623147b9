// The modal HTML dialog: a page of a module's own resources in Qt WebEngine, with an
// argument object the page reaches only through a narrow bridge of checked calls.
//
// The pages are Qt resources below one folder (the stand-in for a module's resource
// protocol: "res://<module>/<name>" is "qrc:<folder>/<name>"); the page, its frames and
// everything they load must stay in that folder. In the page, the script "pelorin" offers:
//   pelorin.ready               a promise of the argument object (null without a host)
//   obj.call(member, ...args)   a method; obj.get / obj.put for a property's get and put
//   pelorin.onClose(fn)         fn runs (and is waited for) before the dialog closes
//   pelorin.close()             asks the dialog to close (window.close() does the same)
// Every call is a promise; a failing member rejects it with an Error whose hr is the
// HRESULT. The host checks each call before it reaches the object: a known object handle,
// a member name of letters, digits and underscores, at most eight arguments of JSON kinds
// (null, true/false, numbers, strings of at most 4096 bytes, objects handed out before),
// and for the argument object a member the owner allows. Objects that members answer
// become new handles, released when the dialog ends.
//
// Controls: an element with a data-clsid attribute of a class the owner offers becomes that
// control, its window laid over the element (pelorin.control(element) answers the control
// as an object); pelorin.onEvent(object, dispid, fn) runs fn when the control raises that
// event; pelorin.showControl(object, visible) shows or hides its window. A frame's controls
// go when the frame's page goes.
//
// The dialog has a window handle titled like its page (FindWindowA finds it); WM_CLOSE
// posted to it closes the dialog as its close box does.
#pragma once

#include "platform/com/dispatch.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace pel::ui {

// A control class the pages may create, with the events interface the page hears.
struct HtmlControlClass {
  CLSID clsid;
  IID events;
};

struct HtmlDialogRequest {
  QString resourceFolder;  // ":/peloptions": the pages' folder among the resources
  QString page;            // the first page, a file of that folder
  IDispatch* arguments = nullptr;
  // The members of the argument object the page may call (by name as the page spells it).
  std::function<bool(std::string_view member)> allowMember;
  std::vector<HtmlControlClass> controls;
  int width = 568;
  int height = 545;
};

// The browser engine's switches for this process, before its first page: no sandbox for
// root, no GPU on the offscreen and minimal platforms (whose OpenGL stays off the X display
// too); before the application object.
void PrepareWebEngine();
// Adds one switch to the browser engine's (QTWEBENGINE_CHROMIUM_FLAGS) unless it is there;
// it counts for the engine's first page in the process.
void AddWebEngineSwitch(const char* flag);

// The application's global OpenGL share context, which the browser engine needs, made
// when the application has none (a host that did not set Qt::AA_ShareOpenGLContexts before
// its application existed). Called by every dialog before its first page.
void ShareOpenGLContexts();

// The <title> of an HTML text (entities left as they stand), empty when it has none.
QString HtmlTitle(const QByteArray& html);

class CHtmlDialog;

// The bridge object behind the page's "pelorin" script.
class CHtmlBridge final : public QObject {
  Q_OBJECT
 public:
  CHtmlBridge(CHtmlDialog* dialog, IDispatch* arguments,
              std::function<bool(std::string_view)> allowMember);
  ~CHtmlBridge() override;

  // {ok: true, value} or {ok: false, hr, error}; value objects are {object: true, handle}.
  Q_INVOKABLE QJsonObject Invoke(const QJsonValue& handle, const QJsonValue& member,
                                 const QJsonValue& kind, const QJsonValue& args);
  Q_INVOKABLE void RequestClose();
  Q_INVOKABLE void CloseNow();
  // A control of an offered class over the rectangle (view coordinates) of an element of
  // the frame named by token; {ok, value} as Invoke answers.
  Q_INVOKABLE QJsonObject CreateControl(const QJsonValue& token, const QJsonValue& clsid, const QJsonValue& x,
                                        const QJsonValue& y, const QJsonValue& width, const QJsonValue& height);
  // The frame's page went: its controls go.
  Q_INVOKABLE void ReleaseFrame(const QJsonValue& token);
  // Shows or hides a control's window (as its element is shown or hidden).
  Q_INVOKABLE void ShowControl(const QJsonValue& handle, const QJsonValue& visible);

  void SetControlClasses(std::vector<HtmlControlClass> classes) { controlClasses_ = std::move(classes); }
  int Refused() const { return refused_; }
  std::size_t HandleCount() const { return objects_.size(); }
  std::size_t ControlCount() const { return controls_.size(); }
  // The control windows laid over the page (tests drive them).
  std::vector<QWidget*> ControlWindows() const;
  void ReleaseAll();
  // An event of a control, to the page.
  void DeliverEvent(int handle, DISPID id);

 private:
  struct Control;
  QJsonObject Refuse(const char* why);
  void DestroyControl(Control& control);
  int AddObject(IDispatch* object);

  CHtmlDialog* dialog_;
  std::function<bool(std::string_view)> allowMember_;
  std::map<int, IDispatch*> objects_;  // one reference each
  std::vector<HtmlControlClass> controlClasses_;
  std::vector<std::unique_ptr<Control>> controls_;
  int nextHandle_ = 1;
  int refused_ = 0;
};

class CHtmlDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit CHtmlDialog(const HtmlDialogRequest& request, QWidget* parent = nullptr);
  ~CHtmlDialog() override;

  // Runs the dialog until it closes. S_OK; HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)
  // when the first page is not among the resources (nothing is shown).
  HRESULT RunModal();
  // Starts the close: the page's onClose handlers run, then the dialog ends. A second
  // request while they run ends it at once.
  void BeginClose();
  void FinishClose();

  HWND WindowHandle() const { return hwnd_; }
  QWebEnginePage* Page() const;
  QWebEngineView* View() const { return view_; }
  CHtmlBridge& Bridge() const { return *bridge_; }
  bool Loaded() const { return loaded_; }

  // Called with every dialog once its page has loaded (tests drive the dialog from here).
  static void SetObserver(std::function<void(CHtmlDialog&)> observer);

 signals:
  void pageLoaded(bool ok);
  void navigationRefused(const QUrl& url);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  bool Allowed(const QUrl& url) const;

  HtmlDialogRequest request_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
  CHtmlBridge* bridge_ = nullptr;
  HWND hwnd_ = nullptr;
  bool closing_ = false;
  bool finished_ = false;
  bool loaded_ = false;
  friend class CHtmlPage;
  friend class CHtmlRequestFilter;
};

// Shows the dialog modally over the resources of the request. E_UNEXPECTED without a
// QApplication; else as CHtmlDialog::RunModal.
HRESULT ShowHtmlDialog(HWND owner, const HtmlDialogRequest& request);

}  // namespace pel::ui
